// Hooks for tests: input posted exactly as the real devices post it,
// answers for message boxes and dialogs, and views of what the user sees.
#include "testing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenuBar>
#include <algorithm>

#include "comm.h"
#include "controls.h"
#include "cursor.h"
#include "fonts.h"
#include "frame.h"
#include "input.h"
#include "menu.h"
#include "msgbox.h"
#include "queue.h"
#include "system.h"
#include "window.h"

namespace platform::testing {

using namespace platform::detail;

// Only the button-down and double-click messages report a held button. Anything else, such as
// WM_MOUSEMOVE, is posted with no button down. An unknown window is ignored.
void postMouse(HWND hwnd, UINT message, int x, int y) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    Qt::MouseButtons buttons = Qt::NoButton;
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            buttons = Qt::LeftButton;
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            buttons = Qt::RightButton;
            break;
        default:
            break;
    }
    // Without CS_DBLCLKS a second click is just another button-down.
    bool dblClicks = w->cls && (w->cls->style & CS_DBLCLKS) != 0;
    // Rewritten after the button was chosen, which is the same for both messages. A window without
    // a class counts as one without CS_DBLCLKS.
    if (!dblClicks && message == WM_LBUTTONDBLCLK) {
        message = WM_LBUTTONDOWN;
    } else if (!dblClicks && message == WM_RBUTTONDBLCLK) {
        message = WM_RBUTTONDOWN;
    }
    postMouseInput(hwnd, message, QPoint(x, y), Qt::NoModifier, buttons);
}

// The key codes index the table of key states, hence the limits 1 to 255. Shift is only marked as
// held in the snapshot that travels with each message; no key messages of its own are posted for
// it.
void postKey(HWND hwnd, int virtualKey, bool shift) {
    if (findWindow(hwnd) == nullptr || virtualKey <= 0 || virtualKey >= 256) {
        return;
    }
    KeySnapshot keys;
    keys.down[VK_SHIFT] = shift;
    // Set after the shift entry, so that VK_SHIFT itself counts as down even when `shift` is
    // false.
    keys.down[static_cast<size_t>(virtualKey)] = true;
    // The typed character goes with the key-down alone; the key-up below passes 0.
    postKeyInput(hwnd, WM_KEYDOWN, virtualKey, false, keys, typedChar(virtualKey, shift));
    keys.down[static_cast<size_t>(virtualKey)] = false;
    // Matters only when the key is VK_SHIFT, whose entry the line above has just cleared.
    keys.down[VK_SHIFT] = shift;
    postKeyInput(hwnd, WM_KEYUP, virtualKey, false, keys, 0);
}

void postMenuPick(HWND hwnd, UINT id) {
    // Only what the menu bar lets a user pick: an enabled item of the
    // window's menu, while the bar takes input at all.
    if (!isMenuBarInteractive(hwnd) || !menuPickAllowed(GetMenu(hwnd), id)) {
        return;
    }
    // An lParam of 0 is what marks a WM_COMMAND as coming from a menu and not from a control.
    postInput(hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0, currentKeys());
}

// Ignored for controls and for windows whose input is blocked, as behind a modal box. The window
// isn't destroyed here: what WM_CLOSE does is up to whoever handles it.
void postCloseBox(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind == WindowKind::Control || inputBlocked(hwnd)) {
        return;
    }
    postInput(hwnd, WM_CLOSE, 0, 0, currentKeys());
}

void setMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler) {
    auto& slot = windowSystem().hooks().messageBox;
    // An empty handler has to clear the slot itself. Wrapped in the lambda below it would make the
    // slot look filled, and the first message box would throw std::bad_function_call.
    if (!handler) {
        slot = nullptr;
        return;
    }
    slot = [handler = std::move(handler)](HWND owner, const std::string& text,
                                          const std::string& caption, UINT type) {
        return handler(MessageBoxCall{owner, text, caption, type});
    };
}

// The types match, so no wrapper is needed and an empty handler leaves the slot empty.
void setDialogHandler(std::function<void(HWND hDlg, const std::string& templateName)> handler) {
    windowSystem().hooks().dialog = std::move(handler);
}

// An id the dialog doesn't have is passed over silently, here and in `setItemText`, so a test with
// a wrong id sees only that nothing happens.
void clickButton(HWND hDlg, int id) {
    if (HWND control = GetDlgItem(hDlg, id)) {
        postControlClick(control);
    }
}

void setItemText(HWND hDlg, int id, const std::string& text) {
    if (HWND control = GetDlgItem(hDlg, id)) {
        setEditTextAsUser(control, text);
    }
}

std::string cursorName(HCURSOR cursor) {
    return cursorLabel(cursor);
}

std::string menuItemText(HMENU menu, UINT id) {
    return menuText(menu, id);
}

// A capture by whichever window, this one included, makes the bar unavailable. `postMenuPick`
// relies on this to drop picks a user could not make.
bool isMenuBarInteractive(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w != nullptr && w->kind == WindowKind::Frame && w->menuBar && GetMenu(hwnd) != nullptr &&
           w->visible && w->enabled && captureWindow() == nullptr;
}

// A child's handle gives the picture of its whole top-level window. `grab()` has the widget render
// itself, so other windows lying over it don't show.
QImage grabWindow(HWND hwnd) {
    Window* w = topLevelOf(findWindow(hwnd));
    if (w == nullptr || w->widget == nullptr) {
        return QImage();
    }
    return w->widget->grab().toImage();
}

QImage grabClient(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame || !w->client) {
        return QImage();
    }
    return w->client->grab().toImage();
}

QImage backingImage(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame) {
        return QImage();
    }
    // A deep copy, so later drawing by the program doesn't change the image a test holds.
    return w->backing.copy();
}

// Timers are keyed by window and id together, so equal ids in two windows stay apart.
UINT timerPeriod(HWND hwnd, UINT id) {
    const auto& timers = windowSystem().queue().timers;
    auto it = timers.find({handleValue(hwnd), id});
    return it == timers.end() ? 0 : it->second.period;
}

int beepCount() {
    return static_cast<int>(windowSystem().messageBoxes().beeps);
}

long yieldCount() {
    return windowSystem().queue().yields;
}

void setYieldPeriod(int ms) {
    windowSystem().queue().yieldPeriodMs = std::max(ms, 0);
}

// The byte total is added up by walking the cache at each call, while hits and misses are running
// counters. The values are returned in the field order of `TextCacheCounts`.
TextCacheCounts textCacheCounts() {
    const FontState& fonts = windowSystem().fonts();
    long cellBytes = 0;
    fonts.texts.forEach([&](const TextKey&, const TextLayout& line) {
        cellBytes += static_cast<long>(line.cell.sizeInBytes());
    });
    return {static_cast<long>(fonts.texts.size()), cellBytes, fonts.textHits, fonts.textMisses};
}

// The hook outlives `reset()`; pass an empty function to remove it.
void setDispatchHook(std::function<void(const MSG& msg, bool after)> hook) {
    windowSystem().hooks().dispatch = std::move(hook);
}

void processEventsFor(int ms) {
    if (qApp == nullptr) {
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // Done before the clock is consulted, so even 0 ms handles what is already pending.
    processPendingEvents();
    // A wait may end early, so the rest is worked out anew each round: of 50 ms, a wait that ends
    // at 20 leaves 30.
    for (qint64 left = ms - clock.elapsed(); left > 0; left = ms - clock.elapsed()) {
        waitForEvents(static_cast<int>(left));
    }
}

// The order counts: an open popup is closed while its window still exists, and the ports close
// after the windows, whose teardown may still use them.
void reset() {
    if (qApp != nullptr) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    }
    windowSystem().reset();
    platform::comm::closeAll();
    if (qApp != nullptr) {
        // Widgets given to deleteLater would otherwise linger until an event loop runs; this
        // deletes them now, before the next run of the program starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace platform::testing
