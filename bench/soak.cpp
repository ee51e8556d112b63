// Soak: the real program in monitor mode for a long while (ten minutes, or
// SOAK_SECONDS), its serial line a pseudo-terminal fed event reports at the
// line's full rate: 600 baud, one byte every 1/60 s, so a twelve-byte report
// every 200 ms, five a second, without a pause. Prints the process's memory
// (VmRSS and VmHWM of /proc/self/status) on entering monitor mode, at the
// start (once the ring holds its hundred lines and every kind of line has
// been drawn), every minute and at the end, and the CPU it took. Fails when
// the memory grew by more than 1 MB from the start to the end, when a report
// was lost or decoded wrong, when the ring does not hold its hundred lines
// each ending within its slot, or when the loop went more than five seconds
// without handling its events.
//
// The feeder answers the clock request of start-up as the interface would,
// then sends reports of six kinds in turn, long lines among them; each line
// is checked as it is completed against the text its report must give.
#include <time.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/x10.h"
#include "bench_support.h"
#include "support/program_state.h"
#include "support/pty.h"
#include "testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// 600 baud, ten bits a byte with start and stop bit.
constexpr auto kByteTime = std::chrono::microseconds(1'000'000 / 60);
constexpr long kAllowedGrowthKb = 1024;
constexpr auto kLongestGap = std::chrono::seconds(5);

// A report of each kind and the part of its line from the house on.
struct Kind {
    uint8_t houseFunction, maskLow, maskHigh;
    const char* text;
};
const Kind kKinds[] = {
    {0x62, 0x00, 0x80, "House A, Unit(1), On "},
    {0x63, 0x00, 0x80, "House A, Unit(1), Off"},
    {0xE4, 0x00, 0x40, "House B, Unit(2), Dim"},
    {0x25, 0x01, 0x00, "House C, Unit(16), Up "},
    {0x02, 0xFF, 0xFF, "House M, AllUnits, On "},
    {0x67, 0xFE, 0xFF, "House A, Unit(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15), Function 7"},
};
constexpr long kKindCount = sizeof kKinds / sizeof kKinds[0];

testsupport::Bytes report(long i) {
    const Kind& k = kKinds[i % kKindCount];
    const uint8_t sum = static_cast<uint8_t>(k.houseFunction + k.maskLow + k.maskHigh);
    return {0xFF,      0xFF,       0xFF, 0xFF, 0xFF, 0xFF, 0x01, k.houseFunction,
            k.maskLow, k.maskHigh, 0x00, sum};
}

using bench::Memory;

Memory memory() {
    return bench::memoryOf("self");
}

void writeProfile(const std::string& dir) {
    std::ofstream ini(dir + "/X10.INI", std::ios::binary);
    ini << "[Interface]\nPort=COM1:\n[Units]\nA1=\nA2=\nB2=\nC16=\nM5=\n"
           "[A1]\nTYPE=Lamp\n[A2]\nTYPE=Appliance\n[B2]\nTYPE=Lamp\n[C16]\nTYPE=Lamp\n"
           "[M5]\nTYPE=Appliance\n";
}

void printMemory(const char* when, double at, const Memory& m) {
    std::printf("  %-8s %6.0f s   VmRSS %7ld kB   VmHWM %7ld kB\n", when, at, m.rssKb, m.hwmKb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    long soakSeconds = 600;
    if (const char* s = std::getenv("SOAK_SECONDS"); s != nullptr && std::atol(s) > 0) {
        soakSeconds = std::atol(s);
    }
    QApplication app(argc, argv);
    const std::string profileDir = bench::makeTempDir();
    writeProfile(profileDir);
    setenv("X10_PROFILE_DIR", profileDir.c_str(), 1);
    platform::testing::setMessageBoxHandler([](const platform::testing::MessageBoxCall& call) {
        std::printf("  unexpected box: %s\n", call.text.c_str());
        return IDOK;
    });

    testsupport::resetProgramState();
    testsupport::PtyPair pty;
    setenv("X10_COM1", pty.path().c_str(), 1);

    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::atomic<bool> feederDone{false};
    long decoded = 0;
    long wrong = 0;
    std::string firstWrong;
    long ringFaults = 0;

    // Each line, as its report is completed, against the text it must give.
    platform::testing::setDispatchHook([&](const MSG& msg, bool after) {
        if (!after || msg.message != WM_USER || !started || !InMonitor ||
            partial_event != nullptr) {
            return;
        }
        const char* line = events[currEvent];
        if (std::memchr(line, '\0', EVENT_WIDTH) == nullptr) {
            ringFaults++;
            return;
        }
        const char* house = std::strstr(line, "House ");
        const char* expected = kKinds[decoded % kKindCount].text;
        if (house == nullptr || std::strcmp(house, expected) != 0) {
            if (wrong++ == 0) {
                firstWrong = std::string(line) + " (expected ... " + expected + ")";
            }
        }
        decoded++;
    });

    // The interface: the clock reply once the request has come, then the
    // reports, byte by byte at 600 baud.
    std::thread feeder([&] {
        testsupport::Bytes request;
        while (request.size() < 17 && !stop) {
            testsupport::Bytes got = pty.receive(17 - request.size(), 200);
            request.insert(request.end(), got.begin(), got.end());
        }
        // Wednesday 13:45, base house code A.
        pty.send({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E});
        while (!started && !stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Clock::time_point next = Clock::now();
        for (long i = 0; !stop; i++) {
            for (uint8_t b : report(i)) {
                std::this_thread::sleep_until(next);
                next += kByteTime;
                pty.send({b});
            }
            sent = i + 1;
        }
        feederDone = true;
    });

    Memory atEntry, atStart, atEnd;
    bool warm = false;
    double cpu0 = 0, thread0 = 0;
    Clock::time_point t0;
    Clock::duration longestGap{};
    Clock::time_point lastTick = Clock::now();

    std::printf("X10 soak: monitor mode, reports at the line's full rate (5 a second), %ld s\n",
                soakSeconds);

    // Start-up is the program's own: the clock request, the reply, then the
    // Monitor command as the menu gives it.
    QTimer enter;
    QObject::connect(&enter, &QTimer::timeout, [&] {
        if (hWnd == nullptr || expecting != 0 || hcode != 0) {
            return;
        }
        enter.stop();
        SendMessage(hWnd, WM_COMMAND, IDM_MONITOR, 0);
        t0 = Clock::now();
        cpu0 = bench::clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        thread0 = bench::clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        atEntry = memory();
        printMemory("entry", 0, atEntry);
        started = true;
    });
    enter.start(10);

    // Every second: how long the loop went without handling its events; every
    // minute the memory; at the end, the feeder stopped and the last report
    // read, the program told to quit.
    QTimer tick;
    long lastMinute = 0;
    bool ending = false;
    Clock::time_point endingSince;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (started) {
            longestGap = std::max(longestGap, now - lastTick);
        }
        lastTick = now;
        if (!started) {
            return;
        }
        const double at = std::chrono::duration<double>(now - t0).count();
        if (!warm && decoded >= EVENT_SLOTS) {
            // The ring full and every kind of line drawn: from here on
            // nothing new is needed, and the memory must stay where it is.
            warm = true;
            atStart = memory();
            printMemory("start", at, atStart);
        }
        if (!ending && static_cast<long>(at) / 60 > lastMinute) {
            lastMinute = static_cast<long>(at) / 60;
            printMemory("running", at, memory());
        }
        if (!ending && at >= soakSeconds) {
            ending = true;
            endingSince = now;
            stop = true;
        }
        if (ending && ((feederDone && decoded >= sent && partial_event == nullptr) ||
                       now - endingSince > std::chrono::seconds(5))) {
            tick.stop();
            PostQuitMessage(0);
        }
    });
    tick.start(100);

    WINMAIN(reinterpret_cast<HINSTANCE>(1), NULL, const_cast<LPSTR>(""), SW_SHOWNORMAL);
    stop = true;
    feeder.join();
    platform::testing::setDispatchHook(nullptr);

    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = bench::clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double loopCpu = bench::clockSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    atEnd = memory();
    printMemory("end", elapsed, atEnd);

    bool ringWhole = TotalEvents == EVENT_SLOTS;
    for (int s = 0; s < EVENT_SLOTS; s++) {
        ringWhole = ringWhole && std::memchr(events[s], '\0', EVENT_WIDTH) != nullptr;
    }
    const long rssGrowth = atEnd.rssKb - atStart.rssKb;
    const long hwmGrowth = atEnd.hwmKb - atStart.hwmKb;
    const double gap = std::chrono::duration<double>(longestGap).count();

    std::printf("  reports sent %ld, decoded %ld, wrong %ld (%.2f a second)\n", sent.load(),
                decoded, wrong, decoded / elapsed);
    if (wrong > 0) {
        std::printf("    first wrong line: %s\n", firstWrong.c_str());
    }
    std::printf(
        "  from the start (ring full) to the end: VmRSS grew %ld kB, VmHWM grew %ld kB "
        "(limit %ld kB)\n",
        rssGrowth, hwmGrowth, kAllowedGrowthKb);
    std::printf("  from monitor mode's entry to the end: VmRSS grew %ld kB, VmHWM grew %ld kB\n",
                atEnd.rssKb - atEntry.rssKb, atEnd.hwmKb - atEntry.hwmKb);
    std::printf("  CPU: process %.2f s (%.3f%% of a core), program thread %.2f s (%.3f%%)\n", cpu,
                100 * cpu / elapsed, loopCpu, 100 * loopCpu / elapsed);
    std::printf("  longest time the loop went without handling its events: %.3f s\n", gap);
    std::printf("  ring: %d lines held, each ending within its %d bytes: %s\n", TotalEvents,
                EVENT_WIDTH, ringWhole ? "yes" : "NO");
    std::printf("  newest line: \"%s\"\n", currEvent >= 0 ? events[currEvent] : "");

    const bool ok = warm && sent > 0 && decoded == sent && wrong == 0 && ringFaults == 0 &&
                    ringWhole && rssGrowth <= kAllowedGrowthKb && hwmGrowth <= kAllowedGrowthKb &&
                    longestGap < kLongestGap;
    std::printf("  result: %s\n", ok ? "memory flat, every report decoded, ring whole" : "FAILED");

    testsupport::resetProgramState();
    std::filesystem::remove_all(profileDir);
    return ok ? 0 : 1;
}
