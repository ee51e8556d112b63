// The Qt widgets behind the program's windows. They turn what the user does
// into messages on the queue and show what the program drew; they never call
// a window procedure for input.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QWidget>

#include "win16.h"

namespace platform::detail {

// The top-level widget of a window made by CreateWindow: it holds the menu
// bar, the client area and the scroll bars, placed by layoutFrame.
class FrameWidget : public QWidget {
  public:
    explicit FrameWidget(HWND hwnd);
    HWND hwnd() const { return hwnd_; }

  protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    HWND hwnd_;
};

// The client area: shows the backing image and posts mouse and key input.
class ClientWidget : public QWidget {
  public:
    ClientWidget(HWND hwnd, QWidget* parent);

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }

  private:
    HWND hwnd_;
};

// A window scroll bar: user actions become WM_VSCROLL / WM_HSCROLL; the
// thumb shows the position the program set (and follows a drag).
class ScrollBarWidget : public QScrollBar {
  public:
    ScrollBarWidget(HWND hwnd, int bar, QWidget* parent);
    void showRange(int min, int max);
    void showPosition(int pos);  // without posting anything

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

  private:
    void onAction(int action);
    void post(int code, int pos = 0);
    int programPosition() const;  // the thumb's place in the program's units
    HWND hwnd_;
    int bar_;
    bool dragging_ = false;
    int lastTrack_ = kNoTrack;
    static constexpr int kNoTrack = -0x7FFFFFFF;
};

// A dialog or message box: a top-level widget whose client area holds the
// controls. Without a caption it draws a dialog frame of its own.
class DialogWidget : public QWidget {
  public:
    DialogWidget(HWND hwnd, int frameWidth, bool caption, QWidget* parent);
    HWND hwnd() const { return hwnd_; }
    QWidget* clientArea() const { return client_; }
    int frameWidth() const { return frame_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    HWND hwnd_;
    int frame_;
    bool caption_;
    QWidget* client_;
};

// Buttons that do not change their own check mark: a click only notifies
// the dialog, which checks them with CheckRadioButton or CheckDlgButton.
class PlainRadioButton : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    void nextCheckState() override {}
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class PlainCheckBox : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

  protected:
    void nextCheckState() override {}
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// An edit field. Without automatic horizontal scrolling the text cannot grow
// past the field's width: a change that would not fit is refused.
class EditWidget : public QLineEdit {
  public:
    EditWidget(bool autoScroll, QWidget* parent);
    bool fits(const QString& text) const;

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

  private:
    template <class F>
    void refuseIfTooWide(F edit);
    bool autoScroll_;
};

}  // namespace platform::detail
