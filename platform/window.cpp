// Window classes and windows: registration, creation and destruction, size
// and position, procedures, text, enabling and the focus.
#include "window.h"

#include <QApplication>
#include <QIcon>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <cstring>
#include <map>

#include "controls.h"
#include "cursor.h"
#include "dialog.h"
#include "frame.h"
#include "menu.h"
#include "queue.h"
#include "rect.h"
#include "resource.h"
#include "system.h"
#include "text.h"

namespace platform::detail {

namespace {

// Keeps window records and the Qt widgets behind them in step, so that calls made by handle act on
// both. CreateWindow builds a record from a registered class, registers it to get a handle, gives
// it widgets and only then calls its procedure. Procedures can destroy windows, so code that has
// called one looks the handle up again instead of trusting an old pointer. Destruction takes the
// record out first and disposes of the widget after, deferring the delete while a Qt-triggered
// call is running. The focus is recorded in the shared window state, which is updated both by
// SetFocus and by Qt's own reports.
WindowState& ws() {
    return windowSystem().windows();
}

constexpr int kDefaultX = 40;
constexpr int kDefaultY = 40;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 440;
constexpr int kGwlStyle = -16;  // GWL_STYLE
constexpr int kGwlId = -12;     // GWL_ID

// Expects a name already in lower case, as lowerCase gives it. RegisterClass refuses these names
// and CreateWindow tests for them before the class table, so a registered class can't shadow a
// control.
bool isControlClass(const std::string& lower) {
    return lower == "button" || lower == "edit" || lower == "static";
}

// Moves the focus in our own record of it. An edit of a dialog that loses
// the focus tells its dialog with EN_KILLFOCUS, queued like the input that
// moved the focus.
void moveFocus(HWND to) {
    HWND from = ws().focus;
    if (from == to) {
        return;
    }
    // The record changes before anything is posted, so a later call with the same target returns
    // early and sends no second EN_KILLFOCUS.
    ws().focus = to;
    // The window losing the focus may be gone already; the lookup then gives null and nothing is
    // posted.
    if (Window* old = findWindow(from);
        old && old->kind == WindowKind::Control && old->control == ControlKind::Edit) {
        // The id goes in wParam; lParam holds the edit's handle in the low word and the code in
        // the high word. An edit with id 5 and handle 0x0012 posts wParam 5 and a low word of
        // 0x0012.
        postInput(old->parent, WM_COMMAND, static_cast<WPARAM>(old->id),
                  MAKELONG(handleValue(from), EN_KILLFOCUS), currentKeys());
    }
    // The dialog remembers the control that got the focus last. Moving the focus to null or to
    // another top-level window leaves that memory alone.
    if (Window* now = findWindow(to); now && now->kind == WindowKind::Control) {
        if (Window* dlg = findWindow(now->parent); dlg && dlg->dialog) {
            dlg->dialog->focus = to;
        }
    }
}

}  // namespace

Window::Window() = default;
Window::~Window() = default;

// The widget may lie deep inside a window: hwndOfWidget climbs the parents to the nearest tag. A
// widget with no live window behind it leaves the record as it was.
void noteQtFocus(QWidget* now) {
    if (now == nullptr) {
        return;  // another application has the focus; ours is kept
    }
    HWND h = hwndOfWidget(now);
    if (h != nullptr) {
        moveFocus(h);
    }
}

void raiseWindow(QWidget* top) {
    // Qt's offscreen platform has no stacking and says so on every raise.
    if (top != nullptr && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        top->raise();
    }
}

// A frame or dialog without a client widget falls back to its outer widget, and a window with no
// widget gives (0, 0).
QPoint clientOrigin(const Window& w) {
    if (w.kind == WindowKind::Frame && w.client) {
        return w.client->mapToGlobal(QPoint(0, 0));
    }
    if (w.kind == WindowKind::Dialog && w.dialog && w.dialog->clientArea) {
        return w.dialog->clientArea->mapToGlobal(QPoint(0, 0));
    }
    if (w.widget) {
        return w.widget->mapToGlobal(QPoint(0, 0));
    }
    return QPoint();
}

void forgetWindow(HWND hwnd) {
    // Cleared directly and not through moveFocus, so a dying edit posts no EN_KILLFOCUS to its
    // dialog.
    if (ws().focus == hwnd) {
        ws().focus = nullptr;
    }
    // Once the record is out of the table, lookups by this handle fail, so events raised while the
    // widget is hidden or deleted find no window. The local pointer keeps the record alive until
    // the function ends.
    std::unique_ptr<Window> w = takeWindow(hwnd);
    if (!w) {
        return;
    }
    if (Window* dlg = findWindow(w->parent); dlg && dlg->dialog) {
        std::erase(dlg->dialog->controls, hwnd);
    }
    disposeWidget(w->widget);
}

LRESULT sendFromQt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A depth and not a flag, because these calls can nest: a resize inside a resize gives 2, and
    // widgets may be deleted at once only when it is back at 0.
    ++ws().qtCallDepth;
    LRESULT r = callProc(hwnd, msg, wParam, lParam);
    --ws().qtCallDepth;
    return r;
}

void disposeWidget(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    // Hiding and untagging come first because the delete may be deferred: until then the widget
    // must neither show nor map to a window.
    widget->hide();
    untagWidget(widget);
    if (ws().qtCallDepth == 0) {
        delete widget;
    } else {
        // A Qt event handler of this widget may be on the stack.
        widget->deleteLater();
        ws().disposedPending = true;
    }
}

void flushDisposedWidgets() {
    if (ws().disposedPending && ws().qtCallDepth == 0) {
        // Cleared before the deletes run, so a widget disposed of during them can set it again for
        // the next flush.
        ws().disposedPending = false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Sends no WM_DESTROY; DestroyWindow does that before coming here. The handle list is a copy, and
// each handle is looked up again, since the recursion removes records while the loop runs.
void destroyWindowSilently(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    // Owned windows and the controls of a dialog go first.
    for (HWND other : allWindows()) {
        Window* o = findWindow(other);
        if (o != nullptr && other != hwnd && (o->owner == hwnd || o->parent == hwnd)) {
            destroyWindowSilently(other);
        }
    }
    w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    // Timers, queued messages and the capture are dropped while the handle is still known, so
    // nothing is delivered later to a window that is gone.
    killTimersFor(hwnd);
    removeMessagesFor(hwnd);
    if (captureWindow() == hwnd) {
        ReleaseCapture();
    }
    if (w->kind == WindowKind::Frame && w->menu != nullptr) {
        // A frame owns its menu, including one passed to CreateWindow. The record lets go of it
        // first, so it doesn't point at a menu being destroyed.
        HMENU menu = w->menu;
        w->menu = nullptr;
        destroyMenuTree(menu);
    }
    forgetWindow(hwnd);
}

void destroyAllWindows() {
    for (HWND h : allWindows()) {
        destroyWindowSilently(h);
    }
    ws().focus = nullptr;
    flushDisposedWidgets();
}

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------
// Classes

BOOL RegisterClass(const WNDCLASS* wc) {
    if (wc == nullptr || wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName) ||
        wc->lpfnWndProc == nullptr) {
        return FALSE;
    }
    std::string key = lowerCase(wc->lpszClassName);
    // Names are compared without case: after "MyWnd", registering "MYWND" gives the same key
    // "mywnd" and fails.
    if (key.empty() || isControlClass(key) || ws().classes.count(key) != 0) {
        return FALSE;
    }
    ensureInit();
    // Shared, because each frame keeps a pointer to its class next to the one in the table.
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc->lpszClassName;
    cls->style = wc->style;
    cls->proc = wc->lpfnWndProc;
    cls->instance = wc->hInstance;
    cls->icon = wc->hIcon;
    cls->cursor = wc->hCursor;
    cls->background = wc->hbrBackground;
    // A text name is copied, so the caller's buffer may go away. An integer resource id is only a
    // number in a pointer and must not be read as text; it is kept as it is, and null means no
    // class menu.
    if (wc->lpszMenuName != nullptr && !IS_INTRESOURCE(wc->lpszMenuName)) {
        cls->menuNameText = wc->lpszMenuName;
    } else {
        cls->menuName = wc->lpszMenuName;
    }
    ws().classes[key] = std::move(cls);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Creation and destruction

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* /*param*/) {
    // Widgets can't be made without a QApplication, so creation fails until one exists.
    if (className == nullptr || IS_INTRESOURCE(className) || qApp == nullptr) {
        return nullptr;
    }
    ensureInit();
    std::string key = lowerCase(className);
    if (isControlClass(key)) {
        // Controls live in a dialog (or in a window's client area).
        if (findWindow(parent) == nullptr || (style & WS_CHILD) == 0) {
            return nullptr;
        }
        // For a control the menu argument carries its id: a handle cast from 101 makes a control
        // with id 101.
        return createControl(parent, className, windowName,
                             static_cast<int>(reinterpret_cast<uintptr_t>(menu)), style,
                             QRect(x, y, width, height));
    }
    auto found = ws().classes.find(key);
    // Registered classes make top-level frames here, so WS_CHILD is refused for them.
    if (found == ws().classes.end() || (style & WS_CHILD) != 0) {
        return nullptr;
    }

    auto rec = std::make_unique<Window>();
    rec->kind = WindowKind::Frame;
    rec->cls = found->second;
    // Copied from the class, so SetWindowLong can replace the procedure of one window without
    // touching others of its class.
    rec->proc = found->second->proc;
    rec->style = style;
    // A parent makes the new frame an owned window, destroyed along with its owner. An unknown
    // handle counts as no owner.
    rec->owner = findWindow(parent) ? parent : nullptr;
    rec->text = windowName ? windowName : "";
    rec->scroll[SB_HORZ].present = (style & WS_HSCROLL) != 0;
    rec->scroll[SB_VERT].present = (style & WS_VSCROLL) != 0;
    rec->enabled = (style & WS_DISABLED) == 0;
    // Registered before the widgets exist, because tagging, layout and the procedure all need the
    // handle.
    HWND hwnd = registerWindow(std::move(rec));
    if (hwnd == nullptr) {
        return nullptr;  // no handle left
    }
    Window& w = *findWindow(hwnd);

    createFrameWidgets(w);
    tagWidget(w.widget, hwnd);
    w.widget->setWindowTitle(fromAnsi(w.text.c_str()));
    if (QIcon icon = iconPictures(w.cls->icon); !icon.isNull()) {
        w.widget->setWindowIcon(icon);
    }

    // The caller's menu wins over the class menu, which is loaded by text name or else by id.
    if (menu != nullptr) {
        w.menu = menu;
    } else if (!w.cls->menuNameText.empty()) {
        w.menu = LoadMenu(w.cls->instance, w.cls->menuNameText.c_str());
    } else if (w.cls->menuName != nullptr) {
        w.menu = LoadMenu(w.cls->instance, w.cls->menuName);
    }
    buildMenuBar(w);

    // x alone decides: with CW_USEDEFAULT the given y is ignored, and likewise the height when
    // width is the default.
    if (x == CW_USEDEFAULT) {
        x = kDefaultX;
        y = kDefaultY;
    }
    if (width == CW_USEDEFAULT) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    w.widget->move(x, y);
    w.widget->resize(std::max(width, 1), std::max(height, 1));
    layoutFrame(hwnd);

    (void)instance;
    // The procedure can refuse the window with -1. It can also destroy it, so w must not be used
    // from here on.
    if (callProc(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (findWindow(hwnd) == nullptr) {
        return nullptr;  // destroyed while being created
    }
    // Shown only after WM_CREATE, so the procedure has set the window up before it appears.
    if ((style & WS_VISIBLE) != 0) {
        ShowWindow(hwnd, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
    }
    return hwnd;
}

// The destruction that procedures hear about: WM_DESTROY is sent while the handle still works,
// then destroyWindowSilently removes the record. Controls reached through parent alone get no
// WM_DESTROY from here.
BOOL DestroyWindow(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    // Owned windows (a dialog over this window) are destroyed first.
    for (HWND other : allWindows()) {
        Window* o = findWindow(other);
        if (o != nullptr && other != hwnd && o->owner == hwnd) {
            DestroyWindow(other);
        }
    }
    // The WM_DESTROY of an owned window may have destroyed this one as well; the caller's wish is
    // then met, hence TRUE.
    if (findWindow(hwnd) == nullptr) {
        return TRUE;
    }
    findWindow(hwnd)->visible = false;
    if (QWidget* widget = findWindow(hwnd)->widget) {
        widget->hide();
    }
    callProc(hwnd, WM_DESTROY, 0, 0);
    // Does nothing if the procedure has already destroyed the window itself.
    destroyWindowSilently(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return findWindow(hwnd) != nullptr;
}

// Returns whether the window was visible before, not whether the call worked. For dialogs and
// controls any command but SW_HIDE shows the window.
BOOL ShowWindow(HWND hwnd, int nCmdShow) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    BOOL wasVisible = w->visible;
    switch (w->kind) {
        case WindowKind::Frame:
            showFrame(*w, nCmdShow);
            break;
        case WindowKind::Dialog:
        case WindowKind::Control:
            w->visible = nCmdShow != SW_HIDE;
            if (w->widget) {
                w->widget->setVisible(w->visible);
            }
            break;
    }
    return wasVisible;
}

// For a control the position is relative to its parent widget and the size is the widget's own.
// For other windows both include the frame.
void MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->widget == nullptr) {
        return;
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (w->kind == WindowKind::Control) {
        w->widget->setGeometry(x, y, width, height);
        return;
    }
    QWidget* top = w->widget;
    QRect frame = top->frameGeometry();
    QRect inner = top->geometry();
    // Qt's resize takes the size without the frame, so the frame's share is taken off. With a
    // frame adding 10 across and 30 down, a request for 300 by 200 resizes the widget to 290 by
    // 170.
    int extraW = frame.width() - inner.width();
    int extraH = frame.height() - inner.height();
    top->move(x, y);
    top->resize(std::max(width - extraW, 1), std::max(height - extraH, 1));
    if (w->kind == WindowKind::Frame) {
        layoutFrame(hwnd);
        if (repaint && findWindow(hwnd) != nullptr) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
    }
}

BOOL IsIconic(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w != nullptr && w->iconic;
}

// Screen coordinates, with the frame for top-level windows. An unknown window gives an empty
// rectangle.
void GetWindowRect(HWND hwnd, LPRECT rect) {
    if (rect == nullptr) {
        return;
    }
    *rect = RECT{0, 0, 0, 0};
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->widget == nullptr) {
        return;
    }
    *rect = toRECT(w->kind == WindowKind::Control
                       ? QRect(w->widget->mapToGlobal(QPoint(0, 0)), w->widget->size())
                       : w->widget->frameGeometry());
}

// The top left corner is always (0, 0), so right and bottom are the size. A minimised frame has an
// empty client area.
void GetClientRect(HWND hwnd, LPRECT rect) {
    if (rect == nullptr) {
        return;
    }
    *rect = RECT{0, 0, 0, 0};
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    QSize size(0, 0);
    switch (w->kind) {
        case WindowKind::Frame:
            if (!w->iconic && w->client) {
                size = w->client->size();
            }
            break;
        case WindowKind::Dialog:
            if (w->dialog && w->dialog->clientArea) {
                size = w->dialog->clientArea->size();
            }
            break;
        case WindowKind::Control:
            if (w->widget) {
                size = w->widget->size();
            }
            break;
    }
    *rect = RECT{0, 0, size.width(), size.height()};
}

// ---------------------------------------------------------------------------
// Procedures

LONG_PTR GetWindowLong(HWND hwnd, int index) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    switch (index) {
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case kGwlStyle:
            return static_cast<LONG_PTR>(w->style);
        case kGwlId:
            return w->id;
        default:
            return 0;
    }
}

// Returns the value replaced, which a caller needs to chain to the old procedure with
// CallWindowProc. An index not handled here changes nothing and returns 0.
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    LONG_PTR old = GetWindowLong(hwnd, index);
    switch (index) {
        case GWL_WNDPROC:
            // A null procedure is ignored, so the window keeps the one it has.
            if (value != 0) {
                w->proc = reinterpret_cast<WNDPROC>(value);
            }
            break;
        case kGwlStyle:
            // Changes the record only; the widget isn't restyled.
            w->style = static_cast<DWORD>(value);
            break;
        case kGwlId:
            w->id = static_cast<int>(value);
            break;
        default:
            return 0;
    }
    return old;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    switch (msg) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT:
            // Empties the pending update, so the area counts as painted even when the procedure
            // leaves WM_PAINT to the default.
            w->update = QRegion();
            w->erase = false;
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;  // the session may end
        case WM_CANCELMODE:
            // A modal box is about to run: the mouse must reach it.
            if (GetCapture() == hwnd) {
                ReleaseCapture();
            }
            return 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Text

void SetWindowText(HWND hwnd, LPCSTR text) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    std::string t = text ? text : "";
    // A control's text is set and read through the control helpers, not through the record's text
    // field.
    if (w->kind == WindowKind::Control) {
        setControlText(*w, t);
        return;
    }
    w->text = t;
    if (w->widget) {
        w->widget->setWindowTitle(fromAnsi(t.c_str()));
    }
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return copyOut("", buffer, size);
    }
    return copyOut(w->kind == WindowKind::Control ? controlText(*w) : w->text, buffer, size);
}

// ---------------------------------------------------------------------------
// Enabling and focus

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w != nullptr && w->enabled;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    // The result is the earlier state: TRUE when the window was disabled before the call.
    BOOL wasDisabled = !w->enabled;
    bool on = enable != FALSE;
    // No change, so no WM_ENABLE is sent.
    if (w->enabled == on) {
        return wasDisabled;
    }
    w->enabled = on;
    if (w->kind == WindowKind::Control && w->widget) {
        // Only a control's widget is disabled in Qt; frames and dialogs just record the state.
        w->widget->setEnabled(on);
    }
    if (!on && ws().focus != nullptr) {
        // A disabled window cannot keep the focus.
        Window* f = findWindow(ws().focus);
        // Disabling a dialog also takes the focus from a control in it. Going through moveFocus
        // lets an edit report EN_KILLFOCUS.
        if (ws().focus == hwnd || (f != nullptr && f->parent == hwnd)) {
            moveFocus(nullptr);
        }
    }
    callProc(hwnd, WM_ENABLE, on ? TRUE : FALSE, 0);
    return wasDisabled;
}

HWND SetFocus(HWND hwnd) {
    // The recorded handle may belong to a window that is gone, so it is checked before being
    // returned.
    HWND old = findWindow(ws().focus) ? ws().focus : nullptr;
    if (hwnd == nullptr) {
        moveFocus(nullptr);
        return old;
    }
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    // Recorded before Qt is asked, so when Qt reports this same window moveFocus sees no change.
    moveFocus(hwnd);
    switch (w->kind) {
        case WindowKind::Frame:
            if (w->widget) {
                w->widget->activateWindow();
            }
            if (w->client) {
                w->client->setFocus(Qt::OtherFocusReason);
            }
            break;
        case WindowKind::Dialog:
            if (w->dialog) {
                // With the focus on the dialog itself, the control remembered from before no
                // longer counts.
                w->dialog->focus = nullptr;
            }
            if (w->widget) {
                w->widget->activateWindow();
                w->widget->setFocus(Qt::OtherFocusReason);
            }
            break;
        case WindowKind::Control:
            if (w->widget) {
                w->widget->setFocus(Qt::OtherFocusReason);
            }
            break;
    }
    // Qt may have reported the focus of the window's widget on the way.
    ws().focus = hwnd;
    return old;
}

HWND GetFocus() {
    return findWindow(ws().focus) ? ws().focus : nullptr;
}
