// The fake Windows services: see fake_platform.h.
#include "fake_platform.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "app/x10.h"

namespace fake {

namespace {

// Client area of the main window and the frame around it, in pixels.
constexpr int kFrameX = 8;
constexpr int kFrameY = 46;  // caption, menu bar and borders
// The default size is that of the client area. CreateWindow adds the frame to it, 648 by 526
// outside, and sendSize takes it off again, so the first WM_SIZE tells of 640 by 480.
constexpr int kStartWidth = 640;
constexpr int kStartHeight = 480;

// A destroyed window keeps its entry with alive false. Look windows up through windowOf, which
// hides the dead ones, rather than in the map itself.
struct Window {
    WNDPROC proc = nullptr;
    RECT rect{};  // outer rectangle
    HMENU menu = nullptr;
    // While this is set, retrieve gives a WM_PAINT whenever nothing posted and no quit request
    // comes first. BeginPaint and DefWindowProc clear it.
    bool invalid = false;
    bool alive = true;
    bool shown = false;
};

// The marks hold only what EnableMenuItem has changed. For an item without a mark, enabledCommands
// falls back on the flags of the resource.
struct Menu {
    const MENUDEF* def = nullptr;
    std::map<UINT, bool> greyById;
    std::map<UINT, bool> greyByPosition;
};

// Bytes beyond inSize are dropped by deliver, and errors gather as bits until GetCommError takes
// them.
struct Port {
    bool open = false;
    size_t inSize = 0;
    std::deque<uint8_t> in;
    WORD errors = 0;
};

// The contents of the open dialog, by control id. Machine holds one only while DialogBox runs, so
// calls on controls outside that time find nothing to act on.
struct Dialog {
    std::map<int, std::string> text;
    std::map<int, bool> checked;
    bool ended = false;
    int result = 0;
};

struct WindowClass {
    WNDPROC proc = nullptr;
    std::string menuName;
};

// Everything the fake services remember between calls, kept in one object so that reset can start
// afresh by a single assignment. The hooks and the refusal switches further down live outside it
// and are reset one by one.
struct Machine {
    Input input;
    std::map<std::string, WindowClass> classes;
    std::map<uintptr_t, Window> windows;
    uintptr_t nextWindow = 0x100;
    std::vector<Menu> menus;
    std::deque<MSG> queue;
    bool quit = false;
    int quitCode = 0;
    std::map<UINT, bool> timers;  // id -> due
    HWND timerWindow = nullptr;
    HWND capture = nullptr;
    HWND focus = nullptr;
    HCURSOR cursor = nullptr;
    std::array<Port, 4> ports;
    std::vector<uint8_t> written;
    std::optional<Dialog> dialog;
    // Starts at 1 so that the first font handle is not null, which a caller would take for a
    // failure.
    uintptr_t nextGdi = 1;
    HGDIOBJ selected = nullptr;
    int messageBoxes = 0;
    int beeps = 0;
};

Machine& machine() {
    static Machine m;
    return m;
}

// Dialog windows and their controls have handles of their own ranges.
constexpr uintptr_t kDialogHandle = 0x8000;
// A control's handle is this base plus its 16-bit id: id 5 gives 0x10005, and controlId turns that
// back into 5.
constexpr uintptr_t kControlBase = 0x10000;

HWND handleOf(uintptr_t v) {
    return reinterpret_cast<HWND>(v);
}
uintptr_t valueOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Gives null for a null, unknown or destroyed window. Dialogs and their controls are not entered
// in the map, so they give null here too.
Window* windowOf(HWND hwnd) {
    auto it = machine().windows.find(valueOf(hwnd));
    return it == machine().windows.end() || !it->second.alive ? nullptr : &it->second;
}

bool isControl(HWND hwnd) {
    return valueOf(hwnd) >= kControlBase && valueOf(hwnd) < kControlBase + 0x10000;
}
int controlId(HWND hwnd) {
    return static_cast<int>(valueOf(hwnd) - kControlBase);
}

bool sameNameNoCase(LPCSTR a, LPCSTR b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // The loop stops at the end of the shorter name, so this holds only when both have ended:
    // "COM" against "COMM" compares a NUL with 'M' and fails.
    return *a == *b;
}

// A resource asked for by name or by number.
template <typename T>
const T* findResource(const T* table, int count, LPCSTR name) {
    for (int i = 0; i < count; i++) {
        // The kind of name is settled first, since a resource number passed as a pointer must not
        // be read as text.
        if (IS_INTRESOURCE(name) ? table[i].number == static_cast<WORD>(valueOf(name))
                                 : sameNameNoCase(table[i].name, name)) {
            return &table[i];
        }
    }
    return nullptr;
}

// Handles are the index plus one, so that 0 stays the null menu. The pointer goes into a vector:
// do not keep it across a LoadMenu, which may move the elements.
Menu* menuOf(HMENU menu) {
    size_t i = valueOf(menu);
    return i >= 1 && i <= machine().menus.size() ? &machine().menus[i - 1] : nullptr;
}

// Takes the frame off the stored outer rectangle, stopping at 0 for a window smaller than its
// frame. The caller must therefore store the new rectangle before calling.
void sendSize(HWND hwnd, const Window& w) {
    int cx = std::max(0, w.rect.right - w.rect.left - kFrameX);
    int cy = std::max(0, w.rect.bottom - w.rect.top - kFrameY);
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(cx, cy));
}

// The next message in Windows' order: posted ones, the quit request, a
// paint, a due timer.
bool retrieve(MSG* msg) {
    Machine& m = machine();
    *msg = MSG{};
    if (!m.queue.empty()) {
        *msg = m.queue.front();
        m.queue.pop_front();
        return true;
    }
    // The flag is not cleared, so once the posted messages are gone every further call gives
    // WM_QUIT again.
    if (m.quit) {
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(m.quitCode);
        return true;
    }
    // The window stays invalid here. The paint comes again until the window's procedure validates
    // it, and due timers wait behind it meanwhile.
    for (auto& [value, w] : m.windows) {
        if (w.alive && w.invalid) {
            msg->hwnd = handleOf(value);
            msg->message = WM_PAINT;
            return true;
        }
    }
    for (auto& [id, due] : m.timers) {
        if (due) {
            // Cleared before the message goes out, so one passing of time gives one WM_TIMER for
            // each timer.
            due = false;
            msg->hwnd = m.timerWindow;
            msg->message = WM_TIMER;
            msg->wParam = static_cast<WPARAM>(id);
            return true;
        }
    }
    return false;
}

// Leaves quitCode as it is: 0 unless PostQuitMessage has set another.
void endSession() {
    machine().quit = true;
}

// Gives null for a negative id, one past the four ports, or a port that is not open, so the driver
// calls below need only this one test.
Port* openPort(int cid) {
    if (cid < 0 || cid >= 4 || !machine().ports[static_cast<size_t>(cid)].open) {
        return nullptr;
    }
    return &machine().ports[static_cast<size_t>(cid)];
}

}  // namespace

// Asked when no message is left. It may bring new input, for example by deliver or timePasses, and
// returns true to go on; false, or no hook at all, ends the session.
std::function<bool()> onIdle;
// Run after each message that DispatchMessage has handed to a window, but not after a direct
// SendMessage.
std::function<void()> afterDispatch;
// These three switches make OpenComm, SetCommState and SetTimer fail, in that order, so that the
// program's error paths can be reached.
bool deviceMissing = false;
bool settingsRefused = false;
bool timersRefused = false;

Input& input() {
    return machine().input;
}

void reset() {
    // The input goes with the rest, so it has to be filled after the reset. Handles count from
    // their first values again, which makes each run repeat the same way.
    machine() = Machine{};
    onIdle = nullptr;
    afterDispatch = nullptr;
    deviceMissing = false;
    settingsRefused = false;
    timersRefused = false;
}

bool tracing() {
    // The environment is read at the first call only; setting the variable later has no effect.
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    return on;
}

void trace(const char* format, ...) {
    if (!tracing()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Each open port gets its own copy of the bytes. With a queue of 4 and 6 bytes arriving at an
// empty port, the first four are kept, the last two are lost and CE_RXOVER is set.
void deliver(const uint8_t* bytes, size_t n) {
    for (Port& p : machine().ports) {
        if (!p.open) {
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            if (p.in.size() < p.inSize) {
                p.in.push_back(bytes[i]);
            } else {
                p.errors |= CE_RXOVER;
            }
        }
    }
}

void lineError(WORD bits) {
    for (Port& p : machine().ports) {
        if (p.open) {
            p.errors |= bits;
        }
    }
}

const std::vector<uint8_t>& written() {
    return machine().written;
}

// The map is ordered by handle and handles are given out upwards, so this is the oldest window
// still alive.
HWND mainWindow() {
    for (auto& [value, w] : machine().windows) {
        if (w.alive && value < kDialogHandle) {
            return handleOf(value);
        }
    }
    return nullptr;
}

HWND capture() {
    return machine().capture;
}

HCURSOR cursor() {
    return machine().cursor;
}

bool timerSet(UINT id) {
    return machine().timers.count(id) != 0;
}

// Intervals are not kept: every timer set falls due at once. Calling this twice before the
// messages are retrieved still gives one tick for each timer.
void timePasses() {
    for (auto& [id, due] : machine().timers) {
        due = true;
    }
}

// Looks at posted messages only; a pending quit, paint or timer is not in this queue.
bool posted(UINT message) {
    const auto& q = machine().queue;
    return std::any_of(q.begin(), q.end(), [&](const MSG& m) { return m.message == message; });
}

// Lists the ids of the menu commands a user could choose now, by laying the marks of
// EnableMenuItem over the menu's resource. It is empty for a window that is gone or has no menu.
std::vector<UINT> enabledCommands(HWND hwnd) {
    std::vector<UINT> ids;
    Window* w = windowOf(hwnd);
    Menu* menu = w != nullptr ? menuOf(w->menu) : nullptr;
    if (menu == nullptr) {
        return ids;
    }
    auto grey = [](const std::map<UINT, bool>& marks, UINT key, UINT flags) {
        auto it = marks.find(key);
        // A mark wins over the resource either way: an item grey in the template counts as enabled
        // once it has been marked so.
        return it != marks.end() ? it->second : (flags & MF_GRAYED) != 0;
    };
    std::function<void(const MENUITEMDEF*, int)> walk = [&](const MENUITEMDEF* items, int n) {
        for (int i = 0; i < n; i++) {
            const MENUITEMDEF& item = items[i];
            if (item.flags & MF_POPUP) {
                walk(item.popup, item.popupCount);
            } else if (!(item.flags & MF_SEPARATOR) && !grey(menu->greyById, item.id, item.flags)) {
                ids.push_back(item.id);
            }
        }
    };
    for (int p = 0; p < menu->def->count; p++) {
        const MENUITEMDEF& item = menu->def->items[p];
        // Entries of the menu bar are looked up by position, since a popup has no command id to go
        // by. A grey one hides everything beneath it.
        if (grey(menu->greyByPosition, static_cast<UINT>(p), item.flags)) {
            continue;
        }
        // Passed as a list of one, so that a plain command standing in the bar goes through the
        // same tests as those inside a popup.
        walk(&item, 1);
    }
    return ids;
}

int messageBoxes() {
    return machine().messageBoxes;
}

int beeps() {
    return machine().beeps;
}

}  // namespace fake

using fake::machine;

// ---------------------------------------------------------------------------
// Window classes and windows

BOOL RegisterClass(const WNDCLASS* wc) {
    // Registering a name again replaces the class. A missing menu name is kept as an empty string,
    // which CreateWindow reads as no menu.
    machine().classes[wc->lpszClassName] =
        fake::WindowClass{wc->lpfnWndProc, wc->lpszMenuName != nullptr ? wc->lpszMenuName : ""};
    return TRUE;
}

HWND CreateWindow(LPCSTR className, LPCSTR, DWORD, int x, int y, int width, int height, HWND,
                  HMENU menu, HINSTANCE instance, void*) {
    auto cls = machine().classes.find(className);
    if (cls == machine().classes.end()) {
        return nullptr;
    }
    fake::Window w;
    w.proc = cls->second.proc;
    if (x == CW_USEDEFAULT) {
        x = 20;
        y = 20;
    }
    if (width == CW_USEDEFAULT) {
        width = fake::kStartWidth + fake::kFrameX;
        height = fake::kStartHeight + fake::kFrameY;
    }
    w.rect = RECT{x, y, x + width, y + height};
    // The class's menu serves only when the caller gave none of its own.
    if (menu == nullptr && !cls->second.menuName.empty()) {
        menu = LoadMenu(instance, cls->second.menuName.c_str());
    }
    w.menu = menu;
    HWND hwnd = fake::handleOf(machine().nextWindow++);
    // The window must be in the map before WM_CREATE goes out, because SendMessage finds its
    // procedure there and the handler may already use the handle.
    machine().windows[fake::valueOf(hwnd)] = w;
    SendMessage(hwnd, WM_CREATE, 0, 0);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    if (fake::windowOf(hwnd) == nullptr) {
        return FALSE;
    }
    // Sent while the window is still alive: once alive is false, SendMessage no longer finds it
    // and the program would miss its WM_DESTROY.
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    fake::windowOf(hwnd)->alive = false;
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int) {
    fake::Window* w = fake::windowOf(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    bool was = w->shown;
    // Only the first showing sends the size and asks for a paint. Later calls change nothing and
    // return that the window was visible already.
    if (!was) {
        w->shown = true;
        fake::sendSize(hwnd, *w);
        w->invalid = true;
    }
    return was;
}

void UpdateWindow(HWND hwnd) {
    fake::Window* w = fake::windowOf(hwnd);
    if (w != nullptr && w->invalid) {
        // The paint goes straight to the procedure, ahead of anything posted and without running
        // afterDispatch.
        SendMessage(hwnd, WM_PAINT, 0, 0);
    }
}

void MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    fake::Window* w = fake::windowOf(hwnd);
    if (w == nullptr) {
        return;
    }
    // Compared before the rectangle is overwritten below. A move that keeps the size asks for a
    // paint but sends no WM_SIZE.
    bool resized = width != w->rect.right - w->rect.left || height != w->rect.bottom - w->rect.top;
    w->rect = RECT{x, y, x + width, y + height};
    w->invalid = true;
    if (resized) {
        fake::sendSize(hwnd, *w);
    }
}

BOOL IsIconic(HWND) {
    return FALSE;
}

void GetWindowRect(HWND hwnd, LPRECT rect) {
    fake::Window* w = fake::windowOf(hwnd);
    *rect = w != nullptr ? w->rect : RECT{};
}

// Only the window procedure can be replaced. The old one is returned so that the new one can pass
// messages on to it through CallWindowProc.
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) {
    fake::Window* w = fake::windowOf(hwnd);
    if (w == nullptr || index != GWL_WNDPROC) {
        return 0;
    }
    LONG_PTR old = reinterpret_cast<LONG_PTR>(w->proc);
    w->proc = reinterpret_cast<WNDPROC>(value);
    return old;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc(hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    fake::Window* w = fake::windowOf(hwnd);
    if (msg == WM_PAINT && w != nullptr) {
        // A program that leaves WM_PAINT to the default must still have its window validated, or
        // retrieve would give the same paint for ever.
        w->invalid = false;
    }
    if (msg == WM_CLOSE) {
        DestroyWindow(hwnd);
    }
    return 0;
}

void SetWindowText(HWND hwnd, LPCSTR text) {
    // Only the controls of the open dialog keep a text; the title of an ordinary window is
    // dropped.
    if (fake::isControl(hwnd) && machine().dialog) {
        machine().dialog->text[fake::controlId(hwnd)] = text != nullptr ? text : "";
    }
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    std::string text;
    if (fake::isControl(hwnd) && machine().dialog) {
        text = machine().dialog->text[fake::controlId(hwnd)];
    }
    // One place is left for the closing NUL: "Hello" into a buffer of 5 becomes "Hell", and 4 is
    // returned.
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HWND SetFocus(HWND hwnd) {
    return std::exchange(machine().focus, hwnd);
}

// ---------------------------------------------------------------------------
// Messages and the loop

BOOL GetMessage(LPMSG msg, HWND, UINT, UINT) {
    // When the hook agrees to go on, the search starts over, so a hook must sooner or later bring
    // a message or return false. Once it declines, endSession makes the next search find WM_QUIT
    // and the loop ends.
    while (!fake::retrieve(msg)) {
        if (!fake::onIdle || !fake::onIdle()) {
            fake::endSession();
        }
    }
    return msg->message != WM_QUIT;
}

// Unlike GetMessage this asks the hook once at most and may come back with nothing. A message
// found is taken off the queue whatever the flags say, and WM_QUIT counts as found.
BOOL PeekMessage(LPMSG msg, HWND, UINT, UINT, UINT) {
    if (fake::retrieve(msg)) {
        return TRUE;
    }
    if (!fake::onIdle || !fake::onIdle()) {
        fake::endSession();
    }
    return fake::retrieve(msg);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
    fake::Window* w = fake::windowOf(msg->hwnd);
    // A message may outlive its window: one posted before the window was destroyed is dropped
    // here, and the hook does not run for it.
    if (w == nullptr || w->proc == nullptr) {
        return 0;
    }
    if (msg->message != WM_PAINT) {
        fake::trace("dispatch %#x %u %d (expecting %d)", msg->message, msg->wParam,
                    static_cast<int>(msg->lParam), expecting);
    }
    LRESULT r = w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (fake::afterDispatch) {
        fake::afterDispatch();
    }
    return r;
}

// The target is not checked here; DispatchMessage finds out whether the window still lives.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    machine().queue.push_back(msg);
    return TRUE;
}

// Calls the procedure at once, inside the caller's own handling, so handlers can nest. Handles of
// dialogs and controls are not windows here and give 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    fake::Window* w = fake::windowOf(hwnd);
    if (w == nullptr || w->proc == nullptr) {
        return 0;
    }
    return w->proc(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    // A flag and not a queued message, so that everything posted goes out before WM_QUIT, even
    // what is posted after this call.
    machine().quit = true;
    machine().quitCode = exitCode;
}

// ---------------------------------------------------------------------------
// Painting and drawing

namespace {

// Reads every byte of text that a drawing call is given, so that a text
// running past its buffer shows.
int touch(LPCSTR text, int count) {
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum += static_cast<unsigned char>(text[i]);
    }
    return sum;
}

}  // namespace

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    fake::Window* w = fake::windowOf(hwnd);
    *ps = PAINTSTRUCT{};
    // Any value but null will do, as the drawing calls below ignore the context.
    ps->hdc = reinterpret_cast<HDC>(1);
    ps->fErase = TRUE;
    if (w != nullptr) {
        w->invalid = false;
        // InvalidateRect keeps no rectangle, so the part to paint is the whole client area each
        // time.
        ps->rcPaint = RECT{0, 0, std::max(0, w->rect.right - w->rect.left - fake::kFrameX),
                           std::max(0, w->rect.bottom - w->rect.top - fake::kFrameY)};
    }
    return ps->hdc;
}

void EndPaint(HWND, const PAINTSTRUCT*) {}

HDC GetDC(HWND) {
    return reinterpret_cast<HDC>(1);
}

int ReleaseDC(HWND, HDC) {
    return 1;
}

void InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    if (fake::Window* w = fake::windowOf(hwnd)) {
        w->invalid = true;
    }
}

void ScrollWindow(HWND hwnd, int, int, const RECT*, const RECT*) {
    // No pixels are moved; the whole window is painted again instead.
    InvalidateRect(hwnd, nullptr, TRUE);
}

int SetScrollPos(HWND, int, int, BOOL) {
    return 0;
}

void SetScrollRange(HWND, int, int, int, BOOL) {}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSCREEN:
            return 1024;
        case SM_CYSCREEN:
            return 768;
        default:
            return 16;
    }
}

DWORD GetSysColor(int index) {
    // Gives each index a colour of its own: index 5 becomes 0x32373C.
    return static_cast<DWORD>(index) * 0x0A0B0C;
}

HFONT CreateFontIndirect(const LOGFONT*) {
    return reinterpret_cast<HFONT>(machine().nextGdi++);
}

HGDIOBJ SelectObject(HDC, HGDIOBJ obj) {
    // One selection is shared by all contexts. The previous object is returned, null the first
    // time, so that callers can put it back.
    return std::exchange(machine().selected, obj);
}

BOOL DeleteObject(HGDIOBJ) {
    return TRUE;
}

// A font of 6 by 13 pixels, of variable pitch.
BOOL GetTextMetrics(HDC, TEXTMETRIC* tm) {
    *tm = TEXTMETRIC{};
    tm->tmHeight = 13;
    tm->tmAscent = 10;
    tm->tmDescent = 3;
    tm->tmAveCharWidth = 6;
    tm->tmMaxCharWidth = 12;
    tm->tmWeight = FW_NORMAL;
    tm->tmPitchAndFamily = 1;
    return TRUE;
}

DWORD GetTextExtent(HDC, LPCSTR text, int count) {
    touch(text, count);
    // The width is in the low word and the height in the high one: five characters measure 30 by
    // 13.
    return static_cast<DWORD>(MAKELONG(6 * count, 13));
}

COLORREF SetTextColor(HDC, COLORREF) {
    return 0;
}

COLORREF SetBkColor(HDC, COLORREF) {
    return 0;
}

BOOL TextOut(HDC, int, int, LPCSTR text, int count) {
    touch(text, count);
    return TRUE;
}

int DrawText(HDC, LPCSTR text, int count, LPRECT, UINT) {
    // A negative count means that the text ends at its NUL, so its length must be found before the
    // bytes are read.
    if (count < 0) {
        count = static_cast<int>(std::strlen(text));
    }
    touch(text, count);
    return 13;
}

BOOL DrawIcon(HDC, int, int, HICON) {
    return TRUE;
}

// ---------------------------------------------------------------------------
// Resources

HICON LoadIcon(HINSTANCE, LPCSTR name) {
    if (IS_INTRESOURCE(name)) {
        // An icon asked for by number is not looked up: the number itself serves as the handle. A
        // named one is its entry in the table, or null when there is none.
        return reinterpret_cast<HICON>(const_cast<char*>(name));
    }
    const ICONDEF* icon =
        fake::findResource(ResourceDirectory.icons, ResourceDirectory.iconCount, name);
    return icon != nullptr ? reinterpret_cast<HICON>(const_cast<ICONDEF*>(icon)) : nullptr;
}

HCURSOR LoadCursor(HINSTANCE, LPCSTR name) {
    // The name itself is the handle, so loading the same numbered cursor twice gives equal
    // handles, which fake::cursor() can be compared with.
    return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HMENU LoadMenu(HINSTANCE, LPCSTR name) {
    const MENUDEF* def =
        fake::findResource(ResourceDirectory.menus, ResourceDirectory.menuCount, name);
    if (def == nullptr) {
        return nullptr;
    }
    fake::Menu menu;
    menu.def = def;
    // Each load makes a menu with marks of its own, even from the same resource. The size after
    // adding it is the handle, 1 for the first, as menuOf expects.
    machine().menus.push_back(menu);
    return reinterpret_cast<HMENU>(machine().menus.size());
}

int LoadString(HINSTANCE, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // An id that is not in the table leaves an empty string in the buffer, not what was there
    // before.
    buffer[0] = '\0';
    for (int i = 0; i < ResourceDirectory.stringCount; i++) {
        if (ResourceDirectory.strings[i].id == id) {
            // Cut to leave room for the NUL: with a size of 4, "Hello" is stored as "Hel" and 3 is
            // returned.
            size_t n = std::min(std::strlen(ResourceDirectory.strings[i].text),
                                static_cast<size_t>(size - 1));
            std::memcpy(buffer, ResourceDirectory.strings[i].text, n);
            buffer[n] = '\0';
            return static_cast<int>(n);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Menus

HMENU GetMenu(HWND hwnd) {
    fake::Window* w = fake::windowOf(hwnd);
    return w != nullptr ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    fake::Window* w = fake::windowOf(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    w->menu = menu;
    return TRUE;
}

void DrawMenuBar(HWND) {}

int CheckMenuItem(HMENU, UINT, UINT) {
    return 0;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    fake::Menu* m = fake::menuOf(menu);
    if (m == nullptr) {
        return -1;
    }
    // Positions and command ids are kept apart, since a position such as 2 could also be some
    // command's id.
    auto& marks = (flags & MF_BYPOSITION) ? m->greyByPosition : m->greyById;
    bool was = marks[item];
    // Disabled and grey are one state here: either flag takes the command out of enabledCommands.
    marks[item] = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
    return was ? MF_GRAYED : MF_ENABLED;
}

// ---------------------------------------------------------------------------
// Dialogs and message boxes

namespace {

// What the user does in an open dialog, told by the next input byte: a
// control of the template clicked, or an edit given a text typed from the
// following bytes and then left.
void userActs(HWND hDlg, DLGPROC proc, const DLGDEF& def) {
    fake::Input& in = machine().input;
    int b = in.next();
    // With the input spent, or nothing in the template to act on, the user cancels, so a dialog
    // does not wait for bytes that will not come.
    if (b < 0 || def.count == 0) {
        proc(hDlg, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    // The byte wraps round the number of controls: with 5 of them, 12 picks the item at index 2.
    // An item that is neither an edit nor a button uses up the action with no message sent.
    const DLGITEMDEF& item = def.items[b % def.count];
    if (std::string_view(item.className) == "EDIT") {
        uint8_t typed[96];
        int len = in.next();
        // The length byte is reduced to 0 to 95 to fit the buffer: 200 gives 8. Only the n bytes
        // actually taken become text.
        size_t n = in.take(typed, len < 0 ? 0 : static_cast<size_t>(len) % sizeof typed);
        std::string text(reinterpret_cast<const char*>(typed), n);
        text = text.substr(0, text.find('\0'));  // what the user can type ends at a NUL
        // Stored before the notification, because the dialog's procedure reads the text back with
        // GetWindowText while handling it.
        machine().dialog->text[item.id] = text;
        fake::trace("  dialog: edit %d <- \"%s\"", item.id, text.c_str());
        proc(hDlg, WM_COMMAND, static_cast<WPARAM>(item.id), MAKELONG(0, EN_KILLFOCUS));
    } else if (std::string_view(item.className) == "BUTTON") {
        fake::trace("  dialog: click %d", item.id);
        // The click marks nothing by itself; a radio button changes when the procedure calls
        // CheckRadioButton.
        proc(hDlg, WM_COMMAND, static_cast<WPARAM>(item.id), MAKELONG(0, BN_CLICKED));
    }
}

}  // namespace

int DialogBox(HINSTANCE, LPCSTR templateName, HWND, DLGPROC proc) {
    const DLGDEF* def =
        fake::findResource(ResourceDirectory.dialogs, ResourceDirectory.dialogCount, templateName);
    // One dialog at a time: a second one opened from within the first is refused with -1, as is an
    // unknown template.
    if (def == nullptr || machine().dialog) {
        return -1;
    }
    fake::trace("  dialog %s", IS_INTRESOURCE(templateName) ? "#" : templateName);
    // The state must exist before WM_INITDIALOG, as the procedure fills its controls there. The
    // template's texts go in first, so the procedure can replace them.
    machine().dialog.emplace();
    for (int i = 0; i < def->count; i++) {
        if (def->items[i].text != nullptr) {
            machine().dialog->text[def->items[i].id] = def->items[i].text;
        }
    }
    HWND hDlg = fake::handleOf(fake::kDialogHandle);
    // Called directly, since the dialog's handle is not in the window map and SendMessage would
    // not reach it.
    proc(hDlg, WM_INITDIALOG, 0, 0);
    // A few actions of the user; then Cancel, as Escape would give.
    for (int i = 0; i < 8 && !machine().dialog->ended; i++) {
        userActs(hDlg, proc, *def);
    }
    if (!machine().dialog->ended) {
        proc(hDlg, WM_COMMAND, IDCANCEL, 0);
    }
    // A procedure that does not end the dialog even on Cancel still gives IDCANCEL, so the call
    // returns whatever the procedure does.
    int result = machine().dialog->ended ? machine().dialog->result : IDCANCEL;
    machine().dialog.reset();
    return result;
}

void EndDialog(HWND, int result) {
    if (machine().dialog) {
        // Only marks the end: the texts and checks stay readable until DialogBox drops them, so
        // the procedure may go on using its controls after this call.
        machine().dialog->ended = true;
        machine().dialog->result = result;
    }
}

HWND GetDlgItem(HWND, int id) {
    // The handle is worked out from the id alone, without looking whether the template has such a
    // control.
    return fake::handleOf(fake::kControlBase + static_cast<uint16_t>(id));
}

void CheckRadioButton(HWND, int firstId, int lastId, int checkId) {
    if (!machine().dialog) {
        return;
    }
    // Clears the whole group but the chosen button; a checkId outside the range leaves none of
    // them checked.
    for (int id = firstId; id <= lastId; id++) {
        machine().dialog->checked[id] = id == checkId;
    }
}

UINT IsDlgButtonChecked(HWND, int id) {
    return machine().dialog && machine().dialog->checked[id] ? 1 : 0;
}

// The answer is the next input byte's: odd for OK (or Yes), even for the
// other button; OK once the input is spent.
int MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    machine().messageBoxes++;
    // A byte is taken even for a box with OK alone, so each box uses up one byte of the input
    // whatever its type.
    int b = machine().input.next();
    bool ok = b < 0 || (b & 1) != 0;
    fake::trace("  box \"%s\" (%s): %s", text, caption, ok ? "OK" : "Cancel");
    // The low four bits tell which buttons the box has; icon and other flags above them do not
    // change the answer.
    switch (type & 0x0F) {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return ok ? IDYES : IDNO;
        default:
            return ok ? IDOK : IDCANCEL;
    }
}

void MessageBeep(UINT) {
    machine().beeps++;
}

// ---------------------------------------------------------------------------
// Cursor, capture, timers, keyboard

HCURSOR SetCursor(HCURSOR cursor) {
    return std::exchange(machine().cursor, cursor);
}

HWND SetCapture(HWND hwnd) {
    return std::exchange(machine().capture, hwnd);
}

void ReleaseCapture() {
    machine().capture = nullptr;
}

UINT SetTimer(HWND hwnd, UINT id, UINT, FARPROC) {
    if (fake::timersRefused) {
        return 0;
    }
    // Not due until timePasses is called. Setting a timer again also withdraws a tick that was due
    // but not yet retrieved.
    machine().timers[id] = false;
    // One window is kept for all timers, so every WM_TIMER goes to the window of the latest
    // SetTimer.
    machine().timerWindow = hwnd;
    return id;
}

BOOL KillTimer(HWND, UINT id) {
    // The due mark goes with the entry, so no tick arrives after the timer is killed, unless its
    // message had been retrieved already.
    return machine().timers.erase(id) != 0;
}

int16_t GetKeyState(int) {
    return 0;
}

// ---------------------------------------------------------------------------
// Help, procedure instances, strings

BOOL WinHelp(HWND, LPCSTR, UINT, DWORD) {
    return TRUE;
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    // The procedure is its own instance, which is why FreeProcInstance has nothing to release.
    return proc;
}

void FreeProcInstance(FARPROC) {}

int lstrlen(LPCSTR text) {
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}

// ---------------------------------------------------------------------------
// The communications driver

int OpenComm(LPCSTR deviceName, UINT inQueueSize, UINT) {
    // A null name becomes an empty one and is turned away below with IE_BADID.
    std::string_view s(deviceName != nullptr ? deviceName : "");
    if (!s.empty() && s.back() == ':') {
        s.remove_suffix(1);
    }
    // The length is tested first, so that s[3] exists when it is read. "com2:" loses its colon,
    // passes in either case of letters, and opens the port at index 1.
    if (s.size() != 4 || !fake::sameNameNoCase(std::string(s.substr(0, 3)).c_str(), "COM") ||
        s[3] < '1' || s[3] > '4') {
        return IE_BADID;
    }
    fake::Port& p = machine().ports[static_cast<size_t>(s[3] - '1')];
    if (p.open) {
        return IE_OPEN;
    }
    if (fake::deviceMissing) {
        return IE_HARDWARE;
    }
    // Starts from an empty port, with no bytes or errors of an earlier opening; deliver then fills
    // it up to the size asked for here.
    p = fake::Port{};
    p.open = true;
    p.inSize = inQueueSize;
    return s[3] - '1';
}

int CloseComm(int cid) {
    fake::Port* p = fake::openPort(cid);
    if (p == nullptr) {
        return IE_NOPEN;
    }
    *p = fake::Port{};
    return 0;
}

int GetCommState(int cid, DCB* dcb) {
    if (fake::openPort(cid) == nullptr || dcb == nullptr) {
        return -1;
    }
    *dcb = DCB{};
    // SetCommState finds the port by this id, so a program that reads the state, changes it and
    // sets it reaches the same port.
    dcb->Id = static_cast<BYTE>(cid);
    return 0;
}

int SetCommState(const DCB* dcb) {
    if (dcb == nullptr || fake::openPort(dcb->Id) == nullptr) {
        return IE_NOPEN;
    }
    // The settings are checked for an open port but not kept; GetCommState goes on giving zeros
    // besides the id.
    return fake::settingsRefused ? IE_BAUDRATE : 0;
}

int BuildCommDCB(LPCSTR definition, DCB* dcb) {
    if (definition == nullptr || dcb == nullptr) {
        return -1;
    }
    // The definition is not parsed: any text gives 600 baud, 8 data bits, no parity and one stop
    // bit. The other fields, the id among them, stay as they were.
    dcb->BaudRate = 600;
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
    return 0;
}

int ReadComm(int cid, void* buffer, int size) {
    fake::Port* p = fake::openPort(cid);
    if (p == nullptr || size < 0 || (size > 0 && buffer == nullptr)) {
        return -1;
    }
    size_t n = std::min(p->in.size(), static_cast<size_t>(size));
    std::copy_n(p->in.begin(), n, static_cast<uint8_t*>(buffer));
    p->in.erase(p->in.begin(), p->in.begin() + static_cast<std::ptrdiff_t>(n));
    // While an error is pending the count comes back negative: five bytes read give -5, and they
    // are in the buffer all the same. With no bytes the result is plain 0, so such an error shows
    // only through GetCommError.
    return p->errors != 0 ? -static_cast<int>(n) : static_cast<int>(n);
}

int WriteComm(int cid, const void* buffer, int size) {
    if (fake::openPort(cid) == nullptr || size < 0 || (size > 0 && buffer == nullptr)) {
        return -1;
    }
    auto bytes = static_cast<const uint8_t*>(buffer);
    // All ports write to the one record that fake::written() returns, in the order of the calls.
    // Everything is taken at once, so a write is never partial.
    machine().written.insert(machine().written.end(), bytes, bytes + size);
    return size;
}

int FlushComm(int cid, int queue) {
    fake::Port* p = fake::openPort(cid);
    if (p == nullptr || (queue != 0 && queue != 1)) {
        return -1;
    }
    // Queue 1 is the input. Queue 0 is accepted without effect, since written bytes never wait.
    // Pending errors stay in both cases.
    if (queue == 1) {
        p->in.clear();
    }
    return 0;
}

int GetCommError(int cid, COMSTAT* stat) {
    fake::Port* p = fake::openPort(cid);
    if (p == nullptr) {
        if (stat != nullptr) {
            *stat = COMSTAT{};
        }
        return CE_MODE;
    }
    if (stat != nullptr) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<WORD>(p->in.size());
    }
    // Reading the errors clears them; until this is called, ReadComm goes on returning negative
    // counts.
    return std::exchange(p->errors, 0);
}
