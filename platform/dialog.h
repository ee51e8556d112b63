// Dialogs: the dialog window and its widget, and building a dialog from its
// template. Private to platform/.
#pragma once

#include <QPoint>
#include <QPointer>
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
// controls. Without a caption it draws a dialog frame of its own. The window
// manager is told that it is a dialog of its owner's, of a fixed size, that
// it is neither minimised nor maximised, and (by its style) whether it has a
// title and a system menu.
class DialogWidget : public QWidget {
  public:
    DialogWidget(HWND hwnd, DWORD style, int frameWidth, QWidget* parent);
    QWidget* clientArea() const { return client_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    HWND hwnd_;
    DWORD style_;
    int frame_;
    bool caption_;
    QWidget* client_;
};

// A dialog window, not yet shown, with no controls; the dialog procedure
// sees every message first.
HWND createDialogWindow(HWND owner, const char* caption, DWORD style, QPoint pos, QSize client,
                        DLGPROC proc);

}  // namespace platform::detail
