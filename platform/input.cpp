// Input from Qt to the queue: virtual-key codes, the key and button state
// that goes with each input message, and an application-wide filter that
// sends all mouse input to the capture window and keeps input away from
// disabled windows.
#include "input.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "cursor.h"
#include "system.h"
#include "window.h"

namespace platform::detail {

namespace {

// Gives out a reference to the one bitset the window system owns, so a write through it is seen by
// every later reader. noteKey writes to it and currentInputKeys copies it.
std::bitset<256>& keysDown() {
    return windowSystem().input().keysDown;
}

// Qt reports the character, not the key: Shift+1 arrives as Key_Exclam. It has to yield the same
// code as a plain 1, or press and release would disagree when Shift changes in between. The result
// 0 means no match, and virtualKeyOf then tries the punctuation.
int vkOfShiftedDigit(int key) {
    // The characters a US keyboard types with Shift on the digit row.
    switch (key) {
        case Qt::Key_Exclam:
            return '1';
        case Qt::Key_At:
            return '2';
        case Qt::Key_NumberSign:
            return '3';
        case Qt::Key_Dollar:
            return '4';
        case Qt::Key_Percent:
            return '5';
        case Qt::Key_AsciiCircum:
            return '6';
        case Qt::Key_Ampersand:
            return '7';
        case Qt::Key_Asterisk:
            return '8';
        case Qt::Key_ParenLeft:
            return '9';
        case Qt::Key_ParenRight:
            return '0';
        default:
            return 0;
    }
}

// Each pair is the plain and the shifted character of one US key, so both give one code: semicolon
// and colon are both 0xBA. 0 means the key has no code here.
int vkOfPunctuation(int key) {
    switch (key) {
        case Qt::Key_Semicolon:
        case Qt::Key_Colon:
            return 0xBA;
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            return 0xBB;
        case Qt::Key_Comma:
        case Qt::Key_Less:
            return 0xBC;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            return 0xBD;
        case Qt::Key_Period:
        case Qt::Key_Greater:
            return 0xBE;
        case Qt::Key_Slash:
        case Qt::Key_Question:
            return 0xBF;
        case Qt::Key_QuoteLeft:
        case Qt::Key_AsciiTilde:
            return 0xC0;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft:
            return 0xDB;
        case Qt::Key_Backslash:
        case Qt::Key_Bar:
            return 0xDC;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight:
            return 0xDD;
        case Qt::Key_Apostrophe:
        case Qt::Key_QuoteDbl:
            return 0xDE;
        default:
            return 0;
    }
}

// An application-wide filter is also shown events of objects that are not widgets, such as the
// native window that gets a mouse event before its widget does. For those the result is null,
// which callers take as "leave the event alone".
HWND topLevelHwndOf(QObject* obj) {
    auto* widget = qobject_cast<QWidget*>(obj);
    if (widget == nullptr) {
        return nullptr;
    }
    Window* w = topLevelOf(findWindow(hwndOfWidget(widget)));
    return w ? w->handle : nullptr;
}

// Picks the message by event type and by the button that changed. 0 stands for an event with no
// message here, such as a middle-button press; the caller then posts nothing.
UINT captureMessage(const QMouseEvent* e, HWND capture) {
    bool left = e->button() == Qt::LeftButton;
    bool right = e->button() == Qt::RightButton;
    switch (e->type()) {
        case QEvent::MouseMove:
            return WM_MOUSEMOVE;
        case QEvent::MouseButtonPress:
            return left ? WM_LBUTTONDOWN : right ? WM_RBUTTONDOWN : 0;
        case QEvent::MouseButtonRelease:
            return left ? WM_LBUTTONUP : right ? WM_RBUTTONUP : 0;
        // Qt sends the second press of a double click as this event in place of a press. A window
        // class without CS_DBLCLKS must still see a press, so it gets the plain button-down
        // message.
        case QEvent::MouseButtonDblClick: {
            Window* w = findWindow(capture);
            bool dbl = w && w->cls && (w->cls->style & CS_DBLCLKS) != 0;
            if (left) {
                return dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
            }
            return right ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : 0;
        }
        default:
            return 0;
    }
}

void postToCapture(HWND capture, UINT msg, QPoint global, Qt::KeyboardModifiers mods,
                   Qt::MouseButtons buttons) {
    Window* w = findWindow(capture);
    // A disabled window gets no mouse input, even while it holds the capture.
    if (w == nullptr || inputBlocked(topLevelOf(w)->handle)) {
        return;
    }
    // The position may be negative, as a captured mouse can be left of or above the window. With
    // the pointer at (100, 50) and the client origin at (120, 40) it is (-20, 10); the 16-bit
    // casts keep the sign, so the low word is 0xFFEC and reads back as -20.
    QPoint p = global - clientOrigin(*w);
    postInput(capture, msg, mouseKeyFlags(mods, buttons),
              MAKELONG(static_cast<int16_t>(p.x()), static_cast<int16_t>(p.y())),
              currentInputKeys(mods, buttons));
}

class InputFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Runs before the receiver sees the event. Returning true ends delivery there, false lets the
    // event go on to its widget. The casts rely on the event type, so a type added to a group must
    // belong to the same event class.
    bool eventFilter(QObject* obj, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
                return mouse(obj, static_cast<QMouseEvent*>(e));
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                return key(obj, static_cast<QKeyEvent*>(e));
            case QEvent::ShortcutOverride: {
                // Accepting the override keeps shortcuts (the menu bar's
                // Alt+letter) from firing while input is captured or the
                // window is disabled.
                HWND top = topLevelHwndOf(obj);
                if (top != nullptr && (captureWindow() != nullptr || inputBlocked(top))) {
                    // An accepted override tells Qt that the key is no shortcut, so it comes back
                    // as an ordinary KeyPress and passes through key().
                    e->accept();
                    return true;
                }
                return false;
            }
            case QEvent::Shortcut:
            case QEvent::Wheel:
            case QEvent::ContextMenu: {
                HWND top = topLevelHwndOf(obj);
                // While the mouse is captured these events are dropped, not passed on to the
                // capture window.
                return top != nullptr && (captureWindow() != nullptr || inputBlocked(top));
            }
            default:
                return false;
        }
    }

  private:
    static bool mouse(QObject* obj, QMouseEvent* e) {
        HWND top = topLevelHwndOf(obj);
        if (top == nullptr) {
            return false;
        }
        if (HWND capture = captureWindow()) {
            // All mouse input of the program goes to the capture window, in
            // its client coordinates; nothing else (menu bar, scroll bars,
            // buttons) sees it.
            if (UINT msg = captureMessage(e, capture)) {
                postToCapture(capture, msg, e->globalPosition().toPoint(), e->modifiers(),
                              e->buttons());
            }
            return true;
        }
        // With no capture, an enabled window's widget handles the event itself; only input to a
        // disabled window is swallowed here.
        return inputBlocked(top);
    }

    static bool key(QObject* obj, QKeyEvent* e) {
        HWND top = topLevelHwndOf(obj);
        if (top == nullptr) {
            return false;
        }
        // Tested before the capture, so a disabled window's keys are swallowed whether or not the
        // mouse is captured, and they leave the key state untouched.
        if (inputBlocked(top)) {
            return true;
        }
        if (captureWindow() == nullptr) {
            return false;
        }
        // Alt and F10 would open the menu bar: while the mouse is captured
        // they are keys of the focus window like any other.
        int vk = virtualKeyOf(e->key(), e->modifiers());
        if (vk != VK_MENU && vk != kVkF10) {
            return false;
        }
        bool down = e->type() == QEvent::KeyPress;
        // A held key can produce releases marked as auto-repeat. Noting one would show the key as
        // up while it is still held down.
        if (!e->isAutoRepeat() || down) {
            noteKey(vk, down);
        }
        // Without a focus window the key goes to the top-level window it arrived at.
        HWND target = GetFocus() ? GetFocus() : top;
        postKeyInput(target, down ? WM_SYSKEYDOWN : WM_SYSKEYUP, vk, e->isAutoRepeat(),
                     currentInputKeys(e->modifiers(), QApplication::mouseButtons()), 0);
        return true;
    }
};

}  // namespace

// Tries the contiguous ranges first, then the single keys, then the shifted digits and the
// punctuation. The result is 0 for a key none of them knows, so callers must allow for it.
int virtualKeyOf(int key, Qt::KeyboardModifiers mods) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return 'A' + (key - Qt::Key_A);
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        int digit = key - Qt::Key_0;
        // The keypad has codes of its own: 5 is 0x65 there and '5' (0x35) on the digit row.
        return (mods & Qt::KeypadModifier) ? 0x60 + digit : '0' + digit;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return VK_F1 + (key - Qt::Key_F1);
    }
    switch (key) {
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as Key_Backtab; Shift itself travels in the key state.
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_Pause:
            return 0x13;
        case Qt::Key_CapsLock:
            return 0x14;
        case Qt::Key_NumLock:
            return 0x90;
        case Qt::Key_ScrollLock:
            return 0x91;
        default:
            break;
    }
    if (int vk = vkOfShiftedDigit(key)) {
        return vk;
    }
    return vkOfPunctuation(key);
}

char typedChar(int vk, bool shift) {
    if (vk >= 'A' && vk <= 'Z') {
        // Letter codes equal the capital letters, so 'C' without Shift is 67 - 65 + 97 = 99, 'c'.
        // Only Shift counts here, not Caps Lock.
        return static_cast<char>(shift ? vk : vk - 'A' + 'a');
    }
    if (vk >= '0' && vk <= '9' && !shift) {
        return static_cast<char>(vk);
    }
    // These codes equal the ASCII characters the keys type, for example 13 for Return and 27 for
    // Escape, so no table is needed.
    if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_TAB || vk == VK_BACK || vk == VK_ESCAPE) {
        return static_cast<char>(vk);
    }
    return 0;
}

KeySnapshot currentInputKeys(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    KeySnapshot s;
    // Works on a copy, then overrides modifiers and mouse buttons with what the event itself
    // reports. A Shift release that was never noted therefore cannot leave Shift stuck in the
    // snapshot, and the shared state stays unchanged.
    s.down = keysDown();
    s.down[VK_SHIFT] = (mods & Qt::ShiftModifier) != 0;
    s.down[VK_CONTROL] = (mods & Qt::ControlModifier) != 0;
    s.down[VK_MENU] = (mods & Qt::AltModifier) != 0;
    s.down[kVkLButton] = (buttons & Qt::LeftButton) != 0;
    s.down[kVkRButton] = (buttons & Qt::RightButton) != 0;
    s.down[kVkMButton] = (buttons & Qt::MiddleButton) != 0;
    return s;
}

void noteKey(int vk, bool down) {
    // Keeps out 0, which virtualKeyOf gives for an unknown key, and any index outside the 256
    // bits, which the unchecked operator[] must not get.
    if (vk > 0 && vk < 256) {
        keysDown()[static_cast<size_t>(vk)] = down;
    }
}

// Combines the flags for wParam: left button with Control gives 0x0001 | 0x0008 = 0x0009. Alt has
// no flag and shows only in the key snapshot.
WPARAM mouseKeyFlags(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    WPARAM f = 0;
    if (buttons & Qt::LeftButton) {
        f |= kMkLButton;
    }
    if (buttons & Qt::RightButton) {
        f |= kMkRButton;
    }
    if (buttons & Qt::MiddleButton) {
        f |= kMkMButton;
    }
    if (mods & Qt::ShiftModifier) {
        f |= kMkShift;
    }
    if (mods & Qt::ControlModifier) {
        f |= kMkControl;
    }
    return f;
}

// Looks only at this window's own enabled flag, so callers pass the top-level window and not a
// child. A handle that no longer names a window counts as blocked.
bool inputBlocked(HWND topLevel) {
    Window* w = findWindow(topLevel);
    return w == nullptr || !w->enabled;
}

void postMouseInput(HWND hwnd, UINT msg, QPoint clientPos, Qt::KeyboardModifiers mods,
                    Qt::MouseButtons buttons) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    HWND capture = captureWindow();
    if (capture != nullptr && capture != hwnd) {
        // Goes through global coordinates, since postToCapture subtracts the capture window's
        // origin. Position (10, 5) in a window at (200, 100) is (210, 105) globally, and (160, 55)
        // in a capture window at (50, 50).
        postToCapture(capture, msg, clientOrigin(*w) + clientPos, mods, buttons);
        return;
    }
    if (inputBlocked(topLevelOf(w)->handle)) {
        return;  // a disabled window gets no mouse input
    }
    postInput(hwnd, msg, mouseKeyFlags(mods, buttons),
              MAKELONG(static_cast<int16_t>(clientPos.x()), static_cast<int16_t>(clientPos.y())),
              currentInputKeys(mods, buttons));
}

void postKeyInput(HWND hwnd, UINT msg, int vk, bool repeat, const KeySnapshot& keys, char text) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || inputBlocked(topLevelOf(w)->handle)) {
        return;
    }
    bool up = msg == WM_KEYUP || msg == WM_SYSKEYUP;
    // Repeat count 1; bit 30: the key was down before; bit 31: released.
    DWORD lParam = 1;
    // The lParam is 0x00000001 for a first press, 0x40000001 for a repeated one and 0xC0000001 for
    // a release, where `repeat` makes no difference.
    if (up) {
        lParam |= 0xC0000000u;
    } else if (repeat) {
        lParam |= 0x40000000u;
    }
    postInput(hwnd, msg, static_cast<WPARAM>(vk), static_cast<LPARAM>(lParam), keys, text);
}

void installInputFilter() {
    static InputFilter* filter = nullptr;
    // Repeated calls install one filter only, as a second would handle each event again. A call
    // before the application object exists does nothing and leaves a later call free to install
    // it. The application is the filter's parent and deletes it.
    if (filter == nullptr && qApp != nullptr) {
        filter = new InputFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

}  // namespace platform::detail
