// The Qt side of a top-level window made by CreateWindow: the frame widget,
// the client area and the scroll bars, how they are placed, shown,
// minimised and restored, and the input they post. They turn what the user
// does into messages on the queue and show what the program drew; they never
// call a window procedure for input. Private to platform/.
#pragma once

#include <QScrollBar>
#include <QWidget>

#include "win16.h"

namespace platform::detail {

struct Window;

// The top-level widget: it holds the menu bar, the client area and the
// scroll bars, placed by layoutFrame.
class FrameWidget : public QWidget {
  public:
    explicit FrameWidget(HWND hwnd);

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

// Places menu bar, client area and scroll bars in the frame and tells the
// procedure about a new client size.
void layoutFrame(HWND hwnd);
void createFrameWidgets(Window& w);
void showFrame(Window& w, int cmd);

}  // namespace platform::detail
