// The outside world of the whole program: see program_driver.h.
#include "program_driver.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/x10.h"
#include "check.h"
#include "fake_platform.h"
#include "fake_profile.h"
#include "program_state.h"

namespace driver {

namespace {

// Indexed by the high four bits of an action byte, so it must keep sixteen entries: action 0x2C
// has 2 there and presses VK_PRIOR.
const int kKeys[16] = {VK_TAB, VK_RETURN, VK_PRIOR,  VK_NEXT,  VK_END, VK_HOME,   VK_LEFT, VK_RIGHT,
                       VK_UP,  VK_DOWN,   VK_ESCAPE, VK_SPACE, VK_F1,  VK_DELETE, 'A',     VK_BACK};

// Act picks one with high & 3, so high values 4 to 15 go round these four again.
const WORD kLineErrors[4] = {CE_OVERRUN, CE_RXPARITY, CE_FRAME, CE_BREAK};

// A profile of a few units: every type, two names for one address (A1 and
// A01), a description at the longest the table keeps and a longer one.
void LoadSomeUnits() {
    const char* names[] = {"A1", "A2", "A01", "B16", "P16", "C3", "P1"};
    // A01 and P1 get only their entry under Units, with no section of their own, so the loader
    // also meets units without TYPE or DESCR.
    for (const char* name : names) {
        WritePrivateProfileString("Units", name, "", "X10.INI");
    }
    WritePrivateProfileString("A1", "TYPE", "Lamp", "X10.INI");
    WritePrivateProfileString("A1", "DESCR", "Hall", "X10.INI");
    WritePrivateProfileString("A2", "TYPE", "Appliance", "X10.INI");
    WritePrivateProfileString("B16", "TYPE", "misc", "X10.INI");
    WritePrivateProfileString("B16", "DESCR",
                              "A description of sixty-three characters, the longest kept.....",
                              "X10.INI");
    WritePrivateProfileString("P16", "TYPE", "Lamps", "X10.INI");
    WritePrivateProfileString(
        "P16", "DESCR",
        "A description longer than any record holds, cut when it is loaded into the table",
        "X10.INI");
    WritePrivateProfileString("C3", "TYPE", "", "X10.INI");
}

// Hands the program up to n bytes of the fuzzer's input as serial data; for action 0x30, n is 4.
void Deliver(size_t n) {
    std::vector<uint8_t> bytes(n);
    // take() answers how many bytes it had left to give. Cutting the vector to that keeps its zero
    // filler from arriving as data when the input runs out.
    bytes.resize(fake::input().take(bytes.data(), n));
    if (fake::tracing()) {
        std::string hex;
        for (uint8_t b : bytes) {
            char two[4];
            std::snprintf(two, sizeof two, " %02X", b);
            hex += two;
        }
        fake::trace("world: %zu bytes arrive:%s", bytes.size(), hex.c_str());
    }
    fake::deliver(bytes.data(), bytes.size());
}

// The exchange's state as the user sees it, at a pass of the loop with
// nothing queued.
void CheckExchange() {
    if (InMonitor || hWnd == NULL) {
        return;
    }
    HCURSOR wait = LoadCursor(NULL, IDC_WAIT);
    if (expecting != 0) {
        // The timer counts as running while its WM_TIMER is still queued, since that message can
        // still end the wait.
        FUZZ_CHECK(fake::timerSet(EXCHANGE_TIMER) || fake::posted(WM_TIMER));
        FUZZ_CHECK(fake::capture() == hWnd);
        FUZZ_CHECK(fake::cursor() == wait);
    } else {
        FUZZ_CHECK(fake::capture() == NULL);
        FUZZ_CHECK(fake::cursor() != wait);
    }
}

// Carries out one action. Keys, clicks, scrolling and menu picks are posted, so the program's own
// loop dispatches them later; arriving bytes, line errors and resizing go straight to the fake
// platform.
void Act(int op) {
    fake::Input& in = fake::input();
    int high = op >> 4;
    switch (op & 0x0F) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            Deliver(static_cast<size_t>(high) + 1);
            break;
        case 6: {
            int n = in.next();
            // A count byte of 0, or none left (next() below 0), makes an empty delivery; a
            // negative count cast to size_t would be huge.
            Deliver(n < 0 ? 0 : static_cast<size_t>(n));
            break;
        }
        case 7: {
            const uint8_t sync[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            fake::trace("world: six FF arrive");
            fake::deliver(sync, sizeof sync);
            break;
        }
        case 8:
            fake::trace("world: line error %#x", kLineErrors[high & 3]);
            fake::lineError(kLineErrors[high & 3]);
            break;
        case 9:
            fake::trace("world: time passes");
            fake::timePasses();
            break;
        case 10: {
            std::vector<UINT> ids = fake::enabledCommands(hWnd);
            // Read even when no command is enabled, so the action takes up one byte of input
            // either way. With five commands enabled, byte 12 picks index 2.
            int b = in.next();
            if (!ids.empty() && b >= 0) {
                UINT id = ids[static_cast<size_t>(b) % ids.size()];
                fake::trace("user: command %u", id);
                PostMessage(hWnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
            }
            break;
        }
        case 11:
            fake::trace("world: paint");
            InvalidateRect(hWnd, NULL, TRUE);
            break;
        case 12:
            fake::trace("user: key %#x", kKeys[high]);
            PostMessage(hWnd, WM_KEYDOWN, static_cast<WPARAM>(kKeys[high]), 0);
            break;
        case 13: {
            // Two statements rather than two arguments of one call, whose order of evaluation C++
            // leaves open; the same input must give the same click each time.
            int x = in.next();
            int y = in.next();
            UINT message = (high & 1) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
            fake::trace("user: click %#x at %d,%d", message, x * 3, y * 3);
            PostMessage(hWnd, message, 0, MAKELONG(x < 0 ? 0 : x * 3, y < 0 ? 0 : y * 3));
            break;
        }
        case 14: {
            int pos = in.next();
            // Bit 0 of high picks the bar and the other three the code, 0 to 7: action 0x5E has
            // high 5, a horizontal scroll with code 2.
            UINT message = (high & 1) ? WM_HSCROLL : WM_VSCROLL;
            fake::trace("user: scroll %#x code %d to %d", message, high >> 1, pos);
            PostMessage(hWnd, message, static_cast<WPARAM>(high >> 1),
                        MAKELONG(pos < 0 ? 0 : pos, 0));
            break;
        }
        case 15:
            switch (high) {
                case 0: {
                    int w = in.next();
                    int h = in.next();
                    RECT r;
                    GetWindowRect(hWnd, &r);
                    fake::trace("user: resize to %d x %d", w * 4, h * 4);
                    MoveWindow(hWnd, r.left, r.top, w < 0 ? 0 : w * 4, h < 0 ? 0 : h * 4, TRUE);
                    break;
                }
                case 1: {
                    int slot = in.next();
                    // The slot byte is used up outside monitor mode too. The decoder is called
                    // directly here, not through a message, and the remainder keeps the slot
                    // inside events.
                    if (InMonitor && slot >= 0) {
                        fake::trace("world: read_event into slot %d", slot % EVENT_SLOTS);
                        read_event(events[slot % EVENT_SLOTS]);
                    }
                    break;
                }
                case 2:
                    fake::deviceMissing = !fake::deviceMissing;
                    fake::trace("world: device %s", fake::deviceMissing ? "missing" : "back");
                    break;
                case 3:
                    fake::settingsRefused = !fake::settingsRefused;
                    fake::trace("world: settings %s", fake::settingsRefused ? "refused" : "taken");
                    break;
                case 4:
                    fake::timersRefused = !fake::timersRefused;
                    fake::trace("world: timers %s", fake::timersRefused ? "refused" : "given");
                    break;
            }
            break;
    }
}

}  // namespace

// Plays one input from start to end. Everything an earlier input left in the fakes, the profile
// and the globals is cleared first, so that a failure depends on this input alone.
void run(const uint8_t* data, size_t size, Start start) {
    fake::reset();
    fake::clearProfile();
    fuzzstate::FreshProcess();
    fake::input().reset(data, size);

    int setup = fake::input().next();
    if (setup < 0) {
        return;
    }
    // The profile must be complete before WINMAIN, which reads it at start-up. Set-up byte 0x09,
    // for example, loads the units and names COM2.
    if (!(setup & 4)) {
        WritePrivateProfileString("Interface", "Port", (setup & 8) ? "COM2:" : "COM1:", "X10.INI");
    }
    if (setup & 1) {
        LoadSomeUnits();
    }
    // A session that starts in monitor mode ignores bit 1 and has its device present.
    fake::deviceMissing = start == Start::Normal && (setup & 2) != 0;

    // What happens before the fuzzer's actions: for a session that starts in
    // monitor mode, a good clock reply (9:30 on Monday, base house code A)
    // and the user's pick of Monitor.
    std::deque<std::function<void()>> prologue;
    // Each step waits for an idle pass of its own, so the program has dealt with the reply before
    // Monitor is posted, and with Monitor before the count is changed.
    if (start == Start::Monitor) {
        prologue.push_back([] {
            // Six FF, a zero, four values and their sum: 30 + 9 + 1 + 96 = 136, or 0x88. A changed
            // value needs no new checksum by hand.
            const uint8_t reply[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0x00, 30,   9,    0x01, 0x60, (30 + 9 + 0x01 + 0x60)};
            fake::deliver(reply, sizeof reply);
        });
        prologue.push_back([] { PostMessage(hWnd, WM_COMMAND, IDM_MONITOR, 0); });
        if (setup & 16) {
            // A session that has run for long: the report numbers have five
            // digits and come to the end of their 16 bits a few reports on.
            prologue.push_back([setup] { EventCount = (uint16_t)(65525 + (setup >> 5)); });
        }
    }

    fake::afterDispatch = [] {
        fuzzstate::CheckTables();
        // currEvent may be -1. CheckTables has just made sure that it is below EVENT_SLOTS and
        // that the line ends in a NUL, which the trace's %s relies on.
        if (InMonitor && currEvent >= 0) {
            fake::trace("  line %d: \"%s\"", currEvent, events[currEvent]);
        }
    };
    // The prologue is captured by reference, so this hook may run only while run() is active. It
    // returns true to go on and false to end the session.
    fake::onIdle = [&prologue]() {
        // Checked before the next action is taken, so a failure here belongs to what came before
        // it.
        fuzzstate::CheckTables();
        CheckExchange();
        if (!prologue.empty()) {
            prologue.front()();
            prologue.pop_front();
            return true;
        }
        int op = fake::input().next();
        if (op < 0) {
            return false;
        }
        Act(op);
        return true;
    };

    WINMAIN(reinterpret_cast<HINSTANCE>(1), NULL, const_cast<char*>(""), SW_SHOWNORMAL);
    fuzzstate::CheckTables();
    fake::reset();
}

}  // namespace driver
