// The message queue and the loop: posted and input messages, the quit
// request, painting and timers, and the calls into window procedures.
// Private to platform/.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "win16.h"

namespace platform::detail {

// How long PeekMessage waits at most for an event when it yields: half a
// second. Every source a polling loop looks at ends the wait at once: input,
// a byte or a hang-up on a serial line (the driver's notifier), a timer
// falling due, a message posted by a Qt callback, a window minimised or
// restored. And a look right after a message was handed out or an event was
// handled does not wait at all. The period only bounds how long a change that
// announces itself by no event could go unseen; none does today, and a wake-up
// twice a second costs next to nothing.
inline constexpr int kYieldPeriodMs = 500;

// The keys and buttons down when an input message was made: GetKeyState
// answers from the snapshot of the message being handled.
struct KeySnapshot {
    std::bitset<256> down;
};

// The service's state, owned by the window system.
struct QueueState {
    struct Entry {
        MSG msg;
        bool input = false;
        KeySnapshot keys;
        char text = 0;
    };
    struct Timer {
        HWND hwnd = nullptr;
        UINT id = 0;
        UINT period = 0;  // ms, as the last SetTimer gave it
        FARPROC proc = nullptr;
        std::unique_ptr<QTimer> qt;
        bool due = false;
        uint64_t dueSeq = 0;  // order in which timers fell due
    };

    // Posted messages are handed out before input, as Windows looks at a
    // task's posted-message queue before its input queue; each keeps its
    // own order.
    std::deque<Entry> posted;
    std::deque<Entry> input;
    bool quit = false;
    int quitCode = 0;
    std::map<std::pair<uint16_t, UINT>, Timer> timers;
    uint64_t dueCounter = 0;
    UINT nextSystemTimerId = 0x7000;
    std::unique_ptr<QTimer> wakeTimer;  // ends a wait that has a time-out
    // The key message last taken, so TranslateMessage knows its character.
    MSG lastKey{};
    char lastKeyText = 0;
    QElapsedTimer clock;                 // message times count from here
    long yields = 0;                     // how often PeekMessage gave the processor away
    int yieldPeriodMs = kYieldPeriodMs;  // the longest such a wait lasts
    // A message was handed out since the last look that found none: the next
    // look at an empty queue returns at once.
    bool handedOut = false;

    QueueState() { clock.start(); }
};

void postInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const KeySnapshot& keys,
               char text = 0);
bool takeMessage(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove);
void removeMessagesFor(HWND hwnd);
void killTimersFor(HWND hwnd);
LRESULT callProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The pump: Qt's event processing as every loop runs it (GetMessage,
// PeekMessage, the modal loops, and drivers that wait for a while).

// Disposes of widgets left over from Qt calls, then handles every event Qt
// has pending; true when there was one.
bool processPendingEvents();
// Blocks in Qt until some event was handled, or timeoutMs have passed when
// it is not negative.
void waitForEvents(int timeoutMs = -1);

enum class Wait {
    NoYield,       // PeekMessage with PM_NOYIELD: pending events only, never waits
    Yield,         // PeekMessage: wait a little once, unless an event was just handled
    UntilMessage,  // GetMessage and the modal loops: until a message comes
};
// Takes the next message in the filter (removing it when `remove`), Qt's
// pending events handled first, and waits as told when there is none.
// False when no message was taken, or when `stop` said the loop is over.
bool pumpMessage(MSG* out, HWND hwnd, UINT first, UINT last, bool remove, Wait wait,
                 const std::function<bool()>& stop = nullptr);

}  // namespace platform::detail
