// Shared state of the window system: handle tables, the window record and
// the calls one service makes into another. Private to platform/.
#pragma once

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing.h"
#include "text.h"
#include "win16.h"

class QWidget;
class QMenuBar;
class QFont;
class QColor;

namespace platform::detail {

// ---------------------------------------------------------------------------
// Handles. Every handle the window system gives out (windows, menus, device
// contexts, fonts, icons, cursors) is a 16-bit value from one pool, so that a
// window handle fits the low word of a WM_COMMAND lParam as it did on 16-bit
// Windows, and a stale or foreign handle is simply not found.

uint16_t allocateHandle();
void releaseHandle(uint16_t value);

inline uint16_t handleValue(const void* handle) {
    auto v = reinterpret_cast<uintptr_t>(handle);
    return v <= 0xFFFF ? static_cast<uint16_t>(v) : 0;
}

template <class H>
H makeHandle(uint16_t value) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(value));
}

// Objects of one kind, found by handle. Entries keep their creation order.
template <class T>
class HandleTable {
  public:
    uint16_t add(std::unique_ptr<T> object) {
        uint16_t v = allocateHandle();
        entries_[v] = Entry{nextSeq_++, std::move(object)};
        return v;
    }
    T* find(const void* handle) const {
        auto it = entries_.find(handleValue(handle));
        return it == entries_.end() ? nullptr : it->second.object.get();
    }
    std::unique_ptr<T> take(const void* handle) {
        auto it = entries_.find(handleValue(handle));
        if (it == entries_.end()) {
            return nullptr;
        }
        auto object = std::move(it->second.object);
        releaseHandle(it->first);
        entries_.erase(it);
        return object;
    }
    // Handle values in creation order.
    std::vector<uint16_t> values() const;
    bool empty() const { return entries_.empty(); }

  private:
    struct Entry {
        uint64_t seq;
        std::unique_ptr<T> object;
    };
    std::unordered_map<uint16_t, Entry> entries_;
    uint64_t nextSeq_ = 0;
};

template <class T>
std::vector<uint16_t> HandleTable<T>::values() const {
    std::vector<std::pair<uint64_t, uint16_t>> order;
    order.reserve(entries_.size());
    for (const auto& [v, e] : entries_) {
        order.emplace_back(e.seq, v);
    }
    std::sort(order.begin(), order.end());
    std::vector<uint16_t> out;
    out.reserve(order.size());
    for (const auto& p : order) {
        out.push_back(p.second);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Windows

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

struct DialogState {
    DLGPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    std::vector<HWND> controls;  // in template order
    HWND focus = nullptr;        // the control that has the focus
    bool ended = false;
    int result = 0;
    std::string templateName;
    QPointer<QWidget> clientArea;  // parent of the control widgets
};

class FrameWidget;
class ClientWidget;
class ScrollBarWidget;

// The Qt actions that show the items of a window's menu bar.
struct MenuBinding {
    HMENU menu;    // the menu that holds the item
    size_t index;  // its position there
    QPointer<QAction> action;
};
struct MenuBarView {
    std::vector<MenuBinding> bindings;
    std::vector<QPointer<QMenu>> popups;
};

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
    QImage backing;
    QRegion update;
    bool erase = false;
    QSize reportedSize{-1, -1};

    // Dialogs
    std::unique_ptr<DialogState> dialog;

    // Controls
    ControlKind control = ControlKind::Static;
    bool autoCheck = false;

    ~Window();
};

Window* findWindow(HWND hwnd);
HWND hwndOfWidget(const QWidget* widget);  // the window a Qt widget belongs to
Window* topLevelOf(Window* w);             // the frame or dialog of a window
std::vector<HWND> allWindows();            // in creation order
HWND registerWindow(std::unique_ptr<Window> w);
void tagWidget(QWidget* widget, HWND hwnd);
void forgetWindow(HWND hwnd);  // removes the record: widgets are disposed of
void destroyAllWindows();      // silently, for reset
void resetClasses();
void destroyWindowSilently(HWND hwnd);

// Qt set-up done once: application font and palette, input filter.
void ensureInit();
void raiseWindow(QWidget* top);  // to the front, where the platform can

// Runs a procedure call that Qt triggered (a resize, a minimise): widgets are
// not deleted while such a call is on the stack.
LRESULT sendFromQt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void disposeWidget(QWidget* widget);
void flushDisposedWidgets();

// Frames: places menu bar, client area and scroll bars in the frame and
// tells the procedure about a new client size.
void layoutFrame(HWND hwnd);
void createFrameWidgets(Window& w);
void showFrame(Window& w, int cmd);

// ---------------------------------------------------------------------------
// Queue and loop

struct KeySnapshot {
    std::bitset<256> down;
};

void postInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const KeySnapshot& keys,
               char text = 0);
bool takeMessage(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove);
void waitForEvents();  // blocks in Qt until some event was handled
void removeMessagesFor(HWND hwnd);
void killTimersFor(HWND hwnd);
void resetQueue();
LRESULT callProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// Input: Qt events to messages

int virtualKeyOf(int qtKey, Qt::KeyboardModifiers mods);
KeySnapshot currentInputKeys(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
void noteKey(int vk, bool down);
void postMouseInput(HWND hwnd, UINT msg, QPoint clientPos, Qt::KeyboardModifiers mods,
                    Qt::MouseButtons buttons);
void postKeyInput(HWND hwnd, UINT msg, int vk, bool repeat, const KeySnapshot& keys, char text);
void installInputFilter();
bool inputBlocked(HWND topLevel);  // disabled, so it gets no input
WPARAM mouseKeyFlags(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);

// ---------------------------------------------------------------------------
// Cursor, capture, key state

HCURSOR systemCursor(LPCSTR name);  // IDC_ARROW, IDC_WAIT, IDC_IBEAM
Qt::CursorShape cursorShape(HCURSOR cursor);
std::string cursorLabel(HCURSOR cursor);
HWND captureWindow();
void setCurrentKeys(const KeySnapshot& keys);
const KeySnapshot& currentKeys();
void resetCursorAndCapture();

// ---------------------------------------------------------------------------
// Painting

// A device context: where it draws (a window's backing image, or nowhere
// for the screen) and the drawing state selected into it.
struct DeviceContext {
    HWND hwnd = nullptr;
    bool paint = false;  // from BeginPaint: clipped to the update region
    QRegion clip;
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
};
DeviceContext* findDC(HDC hdc);
QImage* dcTarget(const DeviceContext& dc);          // null when it draws nowhere
void dcDrawn(const DeviceContext& dc, QRect area);  // shows what was drawn

void resizeBacking(Window& w, QSize size);
void invalidateRegion(Window& w, const QRegion& region, bool erase);
QColor brushColor(HBRUSH brush);
void showScrollBars(Window& w);  // brings the Qt bars to the stored state
void resetDCs();

// ---------------------------------------------------------------------------
// Drawing

QFont systemFont();
QColor sysColor(int index);
QColor toQColor(COLORREF c);
void baseUnits(int* x, int* y);  // dialog base units from the system font
void applyPalette();
void resetGdi();
HFONT systemFontHandle();

// ---------------------------------------------------------------------------
// Menus

HMENU buildMenu(const MENUITEMDEF* items, int count);
void buildMenuBar(Window& w);  // (re)creates the Qt menu bar from w.menu
void syncMenuBars(HMENU changed);
bool menuPickAllowed(HMENU bar, UINT id);
void destroyMenuTree(HMENU menu);
void resetMenus();
std::string menuText(HMENU menu, UINT id);

// ---------------------------------------------------------------------------
// Resources

const DLGDEF* findDialogTemplate(LPCSTR name);
const QImage* iconImage(HICON icon);
HICON loadProgramIcon(LPCSTR name);      // from the program's resources, whatever the instance
std::string resourceLabel(LPCSTR name);  // "NAME" or "#n"

// ---------------------------------------------------------------------------
// Dialogs and controls

HWND createDialogWindow(HWND owner, const char* caption, DWORD style, QPoint pos, QSize client,
                        DLGPROC proc, HINSTANCE instance);
HWND createControl(HWND dialog, const char* className, const char* text, int id, DWORD style,
                   QRect geometry, HICON icon = nullptr);
int runModalDialog(HWND dialog, const std::function<void()>& onStart);
void setControlText(Window& w, const std::string& text);
std::string controlText(const Window& w);
void postControlClick(HWND control);
void setEditTextAsUser(HWND control, const std::string& text);

// ---------------------------------------------------------------------------
// Test hooks, kept by testing.cpp

using MessageBoxHandler = std::function<int(const testing::MessageBoxCall&)>;
using DialogHandler = std::function<void(HWND, const std::string&)>;
using DispatchHook = std::function<void(const MSG&, bool)>;
const MessageBoxHandler& messageBoxHandler();
const DialogHandler& dialogHandler();
const DispatchHook& dispatchHook();

// Private constants of the platform (not part of the program's interface).
inline constexpr WPARAM kMkLButton = 0x0001;
inline constexpr WPARAM kMkRButton = 0x0002;
inline constexpr WPARAM kMkShift = 0x0004;
inline constexpr WPARAM kMkControl = 0x0008;
inline constexpr WPARAM kMkMButton = 0x0010;
inline constexpr int kGwlStyle = -16;
inline constexpr int kGwlId = -12;
inline constexpr DWORD kSsNoPrefix = 0x80;
inline constexpr UINT kDtNoPrefix = 0x0800;
inline constexpr int kVkLButton = 0x01;
inline constexpr int kVkRButton = 0x02;
inline constexpr int kVkMButton = 0x04;

}  // namespace platform::detail
