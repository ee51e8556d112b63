// The message queue and the loop: posted and input messages, the quit
// request, painting and timers, and the calls into window procedures.
// Private to platform/.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "win16.h"

namespace platform::detail {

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
        FARPROC proc = nullptr;
        std::unique_ptr<QTimer> qt;
        bool due = false;
        uint64_t dueSeq = 0;  // order in which timers fell due
    };

    std::deque<Entry> fifo;
    bool quit = false;
    int quitCode = 0;
    std::map<std::pair<uint16_t, UINT>, Timer> timers;
    uint64_t dueCounter = 0;
    UINT nextSystemTimerId = 0x7000;
    std::unique_ptr<QTimer> yieldTimer;
    // The key message last taken, so TranslateMessage knows its character.
    MSG lastKey{};
    char lastKeyText = 0;
    QElapsedTimer clock;  // message times count from here

    QueueState() { clock.start(); }
};

void postInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const KeySnapshot& keys,
               char text = 0);
bool takeMessage(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove);
void waitForEvents();  // blocks in Qt until some event was handled
void removeMessagesFor(HWND hwnd);
void killTimersFor(HWND hwnd);
LRESULT callProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace platform::detail
