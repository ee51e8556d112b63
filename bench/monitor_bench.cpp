// Monitor decoding throughput: the real program in monitor mode, its serial
// line a pseudo-terminal, fed event reports as fast as it takes them. Prints
// lines decoded per second and the program thread's CPU per report, beside
// what the line itself can carry: at 600 baud a report of twelve bytes takes
// 200 ms, five reports a second.
//
// The feeder keeps at most a few reports in flight, fewer bytes than the
// serial driver's input queue holds, so that no report is lost to a full
// queue and every one is decoded. With --table it prints the figures as rows
// of the table of scripts/bench.sh.
#include <time.h>

#include <QApplication>
#include <QTimer>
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

constexpr long kReports = 100000;
constexpr long kInFlight = 16;  // reports written but not yet decoded: 192 bytes

double threadCpuSeconds() {
    return bench::clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// A profile with units in three houses, so that each report meets a table
// to bring up to date.
void writeProfile(const std::string& dir) {
    std::ofstream ini(dir + "/X10.INI", std::ios::binary);
    ini << "[Interface]\nPort=COM1:\n[Units]\n";
    const char* names[] = {"A1", "A2", "A3", "A4", "B1", "B2", "C7", "C16"};
    for (const char* n : names) {
        ini << n << "=\n";
    }
    for (const char* n : names) {
        ini << "[" << n << "]\nDESCR=Unit " << n
            << "\nTYPE=" << (n[1] == '1' ? "Lamp" : "Appliance") << "\n";
    }
}

// Report i: On and Off in turn for one or two units of houses A, B, C and
// M, with both stamps, as a busy power line gives them.
testsupport::Bytes report(long i) {
    static const uint8_t houses[] = {0x60, 0xE0, 0x20, 0x00};
    uint8_t hf = static_cast<uint8_t>(houses[i % 4] | (i % 2 == 0 ? 2 : 3));
    uint8_t high = static_cast<uint8_t>(0x80 >> (i % 8));
    uint8_t low = static_cast<uint8_t>(i % 3 == 0 ? 0x01 : 0x00);
    return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, hf, low, high, 0x00, 0x00};
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    const bool table = bench::tableMode(argc, argv);
    std::string profileDir = bench::makeTempDir();
    writeProfile(profileDir);
    setenv("X10_PROFILE_DIR", profileDir.c_str(), 1);
    platform::testing::setMessageBoxHandler(
        [](const platform::testing::MessageBoxCall&) { return IDOK; });

    testsupport::resetProgramState();
    testsupport::PtyPair pty;
    setenv("X10_COM1", pty.path().c_str(), 1);

    std::atomic<long> decoded{0};
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    double cpu0 = 0;
    double cpu1 = 0;
    Clock::time_point t0, t1;

    // CPU of the program thread spent in handling reports and in painting.
    double inUser = 0;
    double inPaint = 0;
    long paints = 0;
    double handlingSince = 0;
    platform::testing::setDispatchHook([&](const MSG& msg, bool after) {
        if (!started || (msg.message != WM_USER && msg.message != WM_PAINT)) {
            return;
        }
        if (!after) {
            handlingSince = threadCpuSeconds();
            return;
        }
        double spent = threadCpuSeconds() - handlingSince;
        if (msg.message == WM_PAINT) {
            inPaint += spent;
            paints++;
            return;
        }
        inUser += spent;
        if (!InMonitor || partial_event != nullptr) {
            return;
        }
        if (decoded.fetch_add(1) + 1 == kReports) {
            t1 = Clock::now();
            cpu1 = threadCpuSeconds();
            PostQuitMessage(0);
        }
    });
    // Once start-up is over: the clock request given up, monitor mode entered
    // as the menu command enters it.
    QTimer::singleShot(0, [&] {
        KillTimer(hWnd, EXCHANGE_TIMER);
        EndWait();
        expecting = 0;
        SendMessage(hWnd, WM_COMMAND, IDM_MONITOR, 0);
        pty.drain();  // the clock request of start-up
        t0 = Clock::now();
        cpu0 = threadCpuSeconds();
        started = true;
    });

    std::thread feeder([&] {
        while (!started && !stop) {
            std::this_thread::yield();
        }
        long sent = 0;
        while (sent < kReports && !stop) {
            if (sent - decoded.load() >= kInFlight) {
                std::this_thread::yield();
                continue;
            }
            pty.send(report(sent));
            sent++;
        }
    });

    // A bound on the whole run, so that a program that stops decoding ends
    // the benchmark with a figure that says so.
    QTimer::singleShot(300000, [&] { PostQuitMessage(0); });
    WINMAIN(reinterpret_cast<HINSTANCE>(1), NULL, const_cast<LPSTR>(""), SW_SHOWNORMAL);
    stop = true;
    feeder.join();
    platform::testing::setDispatchHook(nullptr);

    long lines = decoded.load();
    // At 600 baud a report of twelve bytes of ten bits takes 200 ms: five a second.
    const double lineRate = 5;
    const double reportOnLineUs = 200000;
    if (lines < kReports) {
        if (table) {
            bench::tableRow("Monitor decoding throughput",
                            bench::format("only %ld of %ld reports decoded", lines, kReports),
                            "> 5 lines/s (600 baud carries 5 reports/s)", bench::Within::No);
        } else {
            std::printf("X10 monitor decoding, %ld reports fed as fast as the program reads them\n",
                        kReports);
            std::printf("  only %ld reports decoded before the time limit\n", lines);
        }
        testsupport::resetProgramState();
        std::filesystem::remove_all(profileDir);
        return 1;
    }
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    double cpu = cpu1 - cpu0;
    double perSecond = lines / seconds;
    double cpuPerReportUs = cpu / lines * 1e6;
    if (table) {
        bench::tableRow(bench::format("Monitor decoding throughput (%ld reports)", kReports),
                        bench::format("%.0f lines/s", perSecond),
                        "> 5 lines/s (600 baud carries 5 reports/s)",
                        bench::within(perSecond > lineRate));
        bench::tableRow("Monitor CPU per report (program thread, painting included)",
                        bench::format("%.1f us", cpuPerReportUs),
                        "< 200000 us (a report's time on the line)",
                        bench::within(cpuPerReportUs < reportOnLineUs));
    } else {
        std::printf("X10 monitor decoding, %ld reports fed as fast as the program reads them\n",
                    kReports);
        std::printf("  lines decoded per second   %10.0f   (the 600-baud line carries 5)\n",
                    perSecond);
        std::printf(
            "  CPU per report             %10.1f us (program thread; a report takes "
            "200000 us on the line)\n",
            cpuPerReportUs);
        std::printf("    of which reading and decoding %10.1f us, painting %.1f us (%ld paints)\n",
                    inUser / lines * 1e6, inPaint / lines * 1e6, paints);
        std::printf("  last line: \"%s\"\n", events[currEvent]);
        std::printf("  target: faster than the line: %s\n",
                    perSecond > lineRate ? "met" : "NOT met");
    }

    testsupport::resetProgramState();
    std::filesystem::remove_all(profileDir);
    return 0;
}
