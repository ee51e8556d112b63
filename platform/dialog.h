// Dialogs: the dialog window and its widget, and building a dialog from its
// template. Private to platform/.
#pragma once

#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <string>
#include <vector>

#include "win16.h"

namespace platform::detail {

struct DialogState {
    DLGPROC proc = nullptr;
    std::vector<HWND> controls;  // in template order
    HWND focus = nullptr;        // the control that has the focus
    bool ended = false;
    int result = 0;
    std::string templateName;
    QPointer<QWidget> clientArea;  // parent of the control widgets
};

// A dialog or message box: a top-level widget whose client area holds the
// controls, framed by itself as the dialogs of Windows 3.0 are: a modal,
// dialog or plain frame by its style and, with a caption, the caption bar
// with its title centred across the whole width (a dialog has no system
// menu, and no buttons there). A press on the caption moves it. The window
// manager draws no frame of its own; it is told that the window is a
// dialog of its owner's, of a fixed size, moved but never resized,
// minimised or maximised.
class DialogWidget : public QWidget {
  public:
    DialogWidget(HWND hwnd, DWORD style, int frameWidth, int captionHeight, QWidget* parent);
    QWidget* clientArea() const { return client_; }
    QRect captionRect() const;  // empty without a caption

  protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    HWND hwnd_;
    DWORD style_;
    int frame_;
    int caption_;
    QWidget* client_;
    bool dragging_ = false;
    QPoint dragOffset_;
};

// The caption's font (the system font in bold) and the caption bar's height.
QFont captionFont();
int captionHeight();

// A dialog window, not yet shown, with no controls; the dialog procedure
// sees every message first.
HWND createDialogWindow(HWND owner, const char* caption, DWORD style, QPoint pos, QSize client,
                        DLGPROC proc);

}  // namespace platform::detail
