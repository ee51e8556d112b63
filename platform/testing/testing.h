// Hooks for tests and benchmarks: drive the platform the way a user would
// (input goes through the same queue as real input), answer message boxes
// and dialogs, and look at what the user would see. Not used by the program.
#pragma once

#include <functional>
#include <string>

#include "win16.h"

class QImage;

namespace platform::testing {

// --- Input, posted to the queue exactly as the real mouse, keyboard, menu bar
// and close box post it. Coordinates are client coordinates of hwnd.
void postMouse(HWND hwnd, UINT message, int x, int y);  // WM_LBUTTONDOWN, WM_LBUTTONDBLCLK ...
void postKey(HWND hwnd, int virtualKey, bool shift = false);  // WM_KEYDOWN then WM_KEYUP
void postMenuPick(HWND hwnd, UINT id);                        // the WM_COMMAND a menu pick posts
void postCloseBox(HWND hwnd);                                 // the WM_CLOSE the close box posts

// --- Message boxes. While a handler is installed, every MessageBox is built
// and shown as usual; once it is up and its modal loop runs, the handler is
// called and its result is the button pressed (IDOK, IDCANCEL ...).
struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};
void setMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler);

// --- Dialogs. While a handler is installed, it is called once per DialogBox,
// from inside the dialog's modal loop right after WM_INITDIALOG, with the
// dialog window and the template name (or "#n" for a numbered template).
// It may drive the dialog (clickButton, setItemText ...) and may end it.
void setDialogHandler(std::function<void(HWND hDlg, const std::string& templateName)> handler);
// Clicks a dialog control as the user would: the button's WM_COMMAND is
// posted to the dialog, the edit that had the focus sends EN_KILLFOCUS first.
void clickButton(HWND hDlg, int id);
void setItemText(HWND hDlg, int id, const std::string& text);

// --- Observation
std::string cursorName(HCURSOR cursor);  // "arrow", "wait", "ibeam" or ""
std::string menuItemText(HMENU menu, UINT id);
bool isMenuBarInteractive(HWND hwnd);  // false while input is captured away from it
QImage grabWindow(HWND hwnd);          // the whole top-level window as the user sees it
QImage grabClient(HWND hwnd);          // a window's client area as the user sees it
// The backing image of a window's client area as the platform keeps it, at
// its device pixel ratio; null for a window without one.
QImage backingImage(HWND hwnd);

// The period in milliseconds the timer `id` of hwnd was given by its last
// SetTimer; 0 when no such timer is armed (KillTimer disarms it).
UINT timerPeriod(HWND hwnd, UINT id);
// How often MessageBeep was called since the last reset.
int beepCount();
// How often PeekMessage gave the processor away (waited for an event with
// nothing to hand out) since the last reset.
long yieldCount();
// The longest such a wait lasts, in milliseconds, until the next reset puts
// the platform's own period back: a test makes it long so that only an event
// can end the wait, a benchmark short to compare.
void setYieldPeriod(int ms);

// The cache of laid-out lines behind TextOut: how many lines it holds, the
// bytes of the drawn cells it keeps, and how many TextOut calls found their
// line there or laid it out, since the last reset.
struct TextCacheCounts {
    long entries;
    long cellBytes;
    long hits;
    long misses;
};
TextCacheCounts textCacheCounts();

// Called before and after each DispatchMessage, with the message.
void setDispatchHook(std::function<void(const MSG& msg, bool after)> hook);

// Runs Qt's event processing (not the program's queue) for ms milliseconds.
void processEventsFor(int ms);

// Destroys every window, class, timer and queued message, and closes every
// serial port, so that one process can run the program more than once.
void reset();

}  // namespace platform::testing
