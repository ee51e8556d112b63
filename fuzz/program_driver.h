// Runs the whole program, WINMAIN and its loop, on the fake platform, with
// the outside world told by the fuzzer's bytes: what arrives on the serial
// line and when, the user's menu picks, keys, clicks, scrolling and answers,
// and the passing of time.
//
// The input: one byte of set-up, then one action per byte, each taken when
// the program's loop finds its queue empty (a pass of the polling loop, or
// GetMessage with nothing to hand out). The set-up byte: bit 0 set loads a
// profile of a few units (else none); bit 1 set has the port's device
// missing at start-up; bit 2 set leaves the port out of the profile, else
// bit 3 names COM2 there, not COM1; in a session started in monitor mode,
// bit 4 set has the report numbers start at 65525 + (setup >> 5), as after a
// long session. An action byte's low four bits say what happens, its
// high four bits and the bytes after it how:
//   0-5  bytes arrive: (high + 1) bytes, taken from the input
//   6    bytes arrive: as many as the next byte says, taken from the input
//   7    six FF bytes arrive, the run a message of the interface begins with
//   8    a line error is pending (overrun, parity, framing or break by high & 3)
//   9    time passes: every timer set falls due
//   10   the user picks a command: the next byte chooses among the enabled
//        commands of the window's menu
//   11   part of the window is uncovered: it needs painting
//   12   a key is pressed (by high)
//   13   a click, or a double-click (high & 1), at the next two bytes x 3
//   14   a scroll bar is used: vertical or horizontal (high & 1), the code
//        high >> 1, the position the next byte
//   15   by high: 0 the window is resized (the next two bytes x 4), 1 the
//        event decoder reads into the slot the next byte names (in monitor
//        mode), 2 the device goes missing or comes back for later opens,
//        3 the driver refuses the line settings from now on or takes them
//        again, 4 SetTimer fails from now on or works again; else a quiet
//        pass
// Dialogs and message boxes take the user's answers from the bytes after
// the action that opened them (fake_platform.cpp). When the input is spent
// the session ends with WM_QUIT.
//
// After every message dispatched, and at every empty pass, the tables'
// invariants are checked (program_state.h), and at every empty pass those of
// the exchange: outside monitor mode, a wait (expecting non-zero) has the
// exchange timer running, the mouse captured and the hourglass showing; no
// wait has neither the capture nor the hourglass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driver {

enum class Start {
    Normal,   // the program starts as it does, with its clock request
    Monitor,  // the clock reply comes, then the user picks Monitor
};

void run(const uint8_t* data, size_t size, Start start);

}  // namespace driver
