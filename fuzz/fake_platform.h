// A fake of the Windows services of win16.h for the fuzz targets: the
// program's own files run on it in place of the Qt platform, with no window
// system, no serial device and no event loop of its own.
//
// The serial driver serves the bytes a target delivers and keeps them in an
// input queue of the size OpenComm asked for, as the real driver does: a
// byte that does not fit is lost with CE_RXOVER, and while a line error is
// pending ReadComm returns its count negated. The message queue hands out
// posted messages first, then WM_PAINT for an invalidated window, then
// WM_TIMER for a due timer; when it has nothing, it asks the target's idle
// hook what the outside world does next. Dialogs and message boxes are
// answered from the fuzzer's bytes. Everything else records or does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win16.h"

namespace fake {

// The fuzzer's bytes, read front to back by whoever acts for the outside
// world: the target's idle hook, the answers to dialogs and message boxes.
class Input {
  public:
    void reset(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
        pos_ = 0;
    }
    bool empty() const { return pos_ >= size_; }
    size_t left() const { return size_ - pos_; }
    // The next byte, or -1 once none is left.
    int next() { return empty() ? -1 : data_[pos_++]; }
    // Up to n bytes; fewer when the input ends first.
    size_t take(uint8_t* out, size_t n) {
        size_t k = n < left() ? n : left();
        for (size_t i = 0; i < k; i++) {
            out[i] = data_[pos_ + i];
        }
        pos_ += k;
        return k;
    }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

Input& input();

// A fresh machine: no windows, menus, timers, ports, queued messages or
// hooks; the input empty.
void reset();

// Called when the queue has nothing for GetMessage or PeekMessage. It may
// deliver bytes, post messages or make timers due; false ends the session
// (the loop then receives WM_QUIT).
extern std::function<bool()> onIdle;
// Called after every message DispatchMessage has handed to a window.
extern std::function<void()> afterDispatch;

// Tracing of what the program does, to stderr, when FUZZ_TRACE is set.
bool tracing();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- The serial line
// Bytes arriving at the open port (lost when none is open).
void deliver(const uint8_t* bytes, size_t n);
// A line error (CE_FRAME, CE_OVERRUN ...) pending at the open port.
void lineError(WORD bits);
// OpenComm fails as for a missing device.
extern bool deviceMissing;
// SetCommState refuses the settings.
extern bool settingsRefused;
// SetTimer fails, as when the system has no timer left.
extern bool timersRefused;
// Bytes the program has written, since the last reset.
const std::vector<uint8_t>& written();

// --- The window system
HWND mainWindow();  // the first top-level window, or null
HWND capture();
HCURSOR cursor();
bool timerSet(UINT id);
// Every set timer falls due.
void timePasses();
// Whether a message is posted and not yet retrieved.
bool posted(UINT message);
// The command ids of the window's current menu that a pick can reach:
// not separators, not greyed, not in a greyed popup.
std::vector<UINT> enabledCommands(HWND hwnd);
int messageBoxes();  // shown since the last reset
int beeps();

}  // namespace fake
