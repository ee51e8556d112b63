// Windows and classes: the window record every service works on, the table
// of windows, the focus, and disposing of Qt widgets safely. Private to
// platform/.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handles.h"
#include "win16.h"

class QWidget;
class QMenuBar;

namespace platform::detail {

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    const char* menuName = nullptr;  // a name or MAKEINTRESOURCE value
    std::string menuNameText;        // owns the name when it is one
};

enum class WindowKind { Frame, Dialog, Control };
enum class ControlKind { PushButton, RadioButton, CheckBox, GroupBox, Static, Icon, Edit };

struct ScrollState {
    bool present = false;  // the window was created with the bar
    int min = 0;
    int max = 100;
    int pos = 0;
    bool shown() const { return present && max > min; }
};

struct DialogState;  // dialog.h
struct MenuBarView;  // menu.h
class ClientWidget;  // frame.h
class ScrollBarWidget;

struct Window {
    HWND handle = nullptr;
    WindowKind kind = WindowKind::Frame;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    int id = 0;
    HWND parent = nullptr;  // the dialog a control belongs to
    HWND owner = nullptr;
    std::string text;
    bool enabled = true;
    bool visible = false;
    bool everShown = false;
    bool iconic = false;

    // The top-level Qt widget (frame or dialog) or the control's widget.
    QPointer<QWidget> widget;

    // Frames: client area, menu bar, scroll bars, backing image.
    QPointer<ClientWidget> client;
    QPointer<QMenuBar> menuBar;
    QPointer<ScrollBarWidget> bars[2];  // SB_HORZ, SB_VERT
    ScrollState scroll[2];
    HMENU menu = nullptr;
    std::unique_ptr<MenuBarView> menuView;
    // The backing holds the client area at the screen's pixel ratio: it is
    // backingSize (the program's pixels) times the ratio in pixels.
    QImage backing;
    QSize backingSize{0, 0};
    QRegion update;
    bool erase = false;
    QSize reportedSize{-1, -1};

    // Dialogs
    std::unique_ptr<DialogState> dialog;

    // Controls
    ControlKind control = ControlKind::Static;
    bool autoCheck = false;

    Window();
    ~Window();
};

// The service's state, owned by the window system.
struct WindowState {
    HandleTable<Window> windows;
    std::map<std::string, std::shared_ptr<WindowClass>> classes;  // by lower-case name
    HWND focus = nullptr;
    int qtCallDepth = 0;
    bool disposedPending = false;
};

Window* findWindow(HWND hwnd);
HWND hwndOfWidget(const QWidget* widget);  // the window a Qt widget belongs to
Window* topLevelOf(Window* w);             // the frame or dialog of a window
QPoint clientOrigin(const Window& w);      // of its client area, on the screen
std::vector<HWND> allWindows();            // in creation order
HWND registerWindow(std::unique_ptr<Window> w);
void tagWidget(QWidget* widget, HWND hwnd);
void forgetWindow(HWND hwnd);  // removes the record: widgets are disposed of
void destroyAllWindows();      // silently, for reset
void destroyWindowSilently(HWND hwnd);
void noteQtFocus(QWidget* now);  // Qt moved the focus to this widget

void raiseWindow(QWidget* top);  // to the front, where the platform can

// Runs a procedure call that Qt triggered (a resize, a minimise): widgets are
// not deleted while such a call is on the stack.
LRESULT sendFromQt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void disposeWidget(QWidget* widget);
void flushDisposedWidgets();

}  // namespace platform::detail
