// The window record every service works on and the table of windows: the
// records by handle, the registered classes, the focus, and the tag that
// maps a Qt widget to its window. It needs only the handles (and the window
// system, which owns its state); the calls that make, change and destroy
// windows are in window.h. Private to platform/.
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
    ~Window();  // in window.cpp, where the dialog's and menu's records are whole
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
std::vector<HWND> allWindows();            // in creation order
HWND registerWindow(std::unique_ptr<Window> w);
std::unique_ptr<Window> takeWindow(HWND hwnd);  // out of the table; null if none
void tagWidget(QWidget* widget, HWND hwnd);
void untagWidget(QWidget* widget);

}  // namespace platform::detail
