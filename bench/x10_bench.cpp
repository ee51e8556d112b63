// Figures of the program's message loop, measured on the real program and the
// real platform with a pseudo-terminal as the serial line:
//   - CPU and wake-ups while it waits for a reply from a silent interface, and
//     while it polls in monitor mode on a quiet line, beside a plain
//     busy-polling loop and beside the loop with the former 10 ms yield;
//   - the time from the last byte of a reply arriving to its completion;
//   - the time from starting the program to the first byte on the wire.
// With --table it prints these as rows of the table of scripts/bench.sh.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/x10.h"
#include "bench_support.h"
#include "support/program_state.h"
#include "support/pty.h"
#include "testing.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process, every thread.
double cpuSeconds() {
    return bench::clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Context switches of the whole process, every thread: each time a thread
// gives the processor away (it waits) or has it taken (it is preempted). A
// loop that sleeps until its next wake-up switches once per wake-up.
long contextSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void resetProgram() {
    testsupport::resetProgramState();
}

int runProgram() {
    return WINMAIN(reinterpret_cast<HINSTANCE>(1), NULL, const_cast<LPSTR>(""), SW_SHOWNORMAL);
}

// What a loop costs over a stretch of time: its share of one core, and per
// second its wake-ups (the process's context switches), its yields (the waits
// of PeekMessage) and the times it looked (for the busy loop).
struct LoopCost {
    double cpu = -1;
    double wakeups = 0;
    double yields = 0;
    double looks = 0;
    bool polling = true;  // the program's loop was in a polling mode at the end
};

// Takes the figures from one moment to the next.
class CostMeter {
  public:
    void start() {
        cpu0_ = cpuSeconds();
        switches0_ = contextSwitches();
        yields0_ = platform::testing::yieldCount();
        t0_ = Clock::now();
    }
    LoopCost stop(long looks = 0) const {
        double wall = secondsSince(t0_);
        LoopCost c;
        c.cpu = (cpuSeconds() - cpu0_) / wall;
        c.wakeups = static_cast<double>(contextSwitches() - switches0_) / wall;
        c.yields = static_cast<double>(platform::testing::yieldCount() - yields0_) / wall;
        c.looks = static_cast<double>(looks) / wall;
        return c;
    }

  private:
    double cpu0_ = 0;
    long switches0_ = 0;
    long yields0_ = 0;
    Clock::time_point t0_;
};

// The program's own loop on the line `device`. `setUp` runs once the loop is
// going; the measurement starts 200 ms later and lasts `seconds`.
LoopCost loopCost(const char* device, double seconds, const std::function<void()>& setUp) {
    resetProgram();
    setenv("X10_COM1", device, 1);
    LoopCost cost;
    CostMeter meter;
    QTimer::singleShot(0, [&] { setUp(); });
    QTimer::singleShot(200, [&] { meter.start(); });
    QTimer::singleShot(200 + static_cast<int>(seconds * 1000), [&] {
        cost = meter.stop();
        cost.polling = InMonitor != 0 || expecting != 0;
        PostQuitMessage(0);
    });
    runProgram();
    return cost;
}

// The reference: a loop that asks for input and the serial count without
// ever yielding.
LoopCost busyPollCost(const char* device, double seconds) {
    resetProgram();
    setenv("X10_COM1", device, 1);
    int port = OpenComm("COM1:", 256, 128);
    CostMeter meter;
    meter.start();
    Clock::time_point t0 = Clock::now();
    COMSTAT stat{};
    long looks = 0;
    while (secondsSince(t0) < seconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        GetCommError(port, &stat);
        ++looks;
    }
    LoopCost cost = meter.stop(looks);
    CloseComm(port);
    return cost;
}

// Answers every clock request on the pty with a clock reply, and notes when
// each reply was written and when it became readable on the program's side
// of the line (the kernel hands pty bytes over through a work queue, which on
// a busy machine alone can take milliseconds).
class Responder {
  public:
    explicit Responder(testsupport::PtyPair& pty) : pty_(pty), thread_([this] { serve(); }) {}
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    std::vector<Clock::time_point> written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    std::vector<Clock::time_point> readable() {
        std::lock_guard<std::mutex> lock(mutex_);
        return readable_;
    }

  private:
    void serve() {
        size_t seen = 0;
        testsupport::Bytes got;
        while (!stop_) {
            for (uint8_t b : pty_.receive(1, 20)) {
                got.push_back(b);
            }
            // Each request is sixteen FF and 0x04.
            while (got.size() >= seen + 17) {
                seen += 17;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                Clock::time_point w = Clock::now();
                pty_.send({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E});
                // The slave side wakes this poll and the program's together.
                pollfd p{pty_.slaveFd(), POLLIN, 0};
                poll(&p, 1, 50);
                Clock::time_point r = Clock::now();
                std::lock_guard<std::mutex> lock(mutex_);
                written_.push_back(w);
                readable_.push_back(r);
            }
        }
    }
    testsupport::PtyPair& pty_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> written_;
    std::vector<Clock::time_point> readable_;
    std::thread thread_;
};

struct Latencies {
    std::vector<double> fromWrite;     // reply written to completion
    std::vector<double> fromReadable;  // reply readable by the program to completion
};

// Milliseconds to the end of each WM_USER handling, for `count` clock
// exchanges one after the other.
Latencies replyLatencies(int count) {
    resetProgram();
    testsupport::PtyPair pty;
    setenv("X10_COM1", pty.path().c_str(), 1);
    std::vector<Clock::time_point> done;
    Latencies lat;
    {
        Responder responder(pty);
        platform::testing::setDispatchHook([&](const MSG& msg, bool after) {
            if (!after || msg.message != WM_USER) {
                return;
            }
            done.push_back(Clock::now());
            if (static_cast<int>(done.size()) >= count) {
                PostQuitMessage(0);
                return;
            }
            QTimer::singleShot(1, [] {
                clock_upload = 0;
                request_x10_time();
                PostMessage(hWnd, WM_NULL, 0, 0);
            });
        });
        runProgram();
        platform::testing::setDispatchHook(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        auto w = responder.written();
        auto r = responder.readable();
        auto ms = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        for (size_t i = 0; i < done.size() && i < w.size(); i++) {
            lat.fromWrite.push_back(ms(w[i], done[i]));
            // Whichever woke first, the completion cannot precede readability.
            lat.fromReadable.push_back(std::max(0.0, ms(std::min(r[i], done[i]), done[i])));
        }
    }
    return lat;
}

// Milliseconds from spawning the x10 program to the first byte it writes.
double startToFirstByte(const std::string& runtimeDir, const std::string& profileDir) {
    testsupport::PtyPair pty;
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        bool ours = false;
        for (const char* name :
             {"X10_COM1=", "X10_PROFILE_DIR=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM="}) {
            ours = ours || entry.rfind(name, 0) == 0;
        }
        if (!ours) {
            env.push_back(entry);
        }
    }
    env.push_back("X10_COM1=" + pty.path());
    env.push_back("X10_PROFILE_DIR=" + profileDir);
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string program = X10_BINARY;
    char* argv[] = {program.data(), nullptr};

    Clock::time_point t0 = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        return -1;
    }
    double ms = -1;
    while (secondsSince(t0) < 10) {
        if (!pty.receive(1, 1).empty()) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return ms;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    const bool table = bench::tableMode(argc, argv);
    std::string profileDir = bench::makeTempDir();
    std::string runtimeDir = bench::makeTempDir();
    setenv("X10_PROFILE_DIR", profileDir.c_str(), 1);
    platform::testing::setMessageBoxHandler(
        [](const platform::testing::MessageBoxCall&) { return IDOK; });

    const double seconds = 1.5;
    const double cpuLimit = 0.003;  // 0.3 % of one core
    const double wakeupLimit = 10;  // a second
    const double latencyLimitMs = 2;
    // A direct command frame alone, 22 bytes of ten bits, on the 600-baud line.
    const double frameOnWireMs = 22 * 10 * 1000.0 / 600;
    testsupport::PtyPair silent;

    // As the Monitor command leaves the loop: polling for reports, no timer.
    auto enterMonitor = [] {
        KillTimer(hWnd, EXCHANGE_TIMER);
        ReleaseCapture();
        InMonitor = 1;
        expecting = 12;
    };
    LoopCost waiting = loopCost(silent.path().c_str(), seconds, [] {});
    LoopCost monitor = loopCost(silent.path().c_str(), seconds, enterMonitor);
    LoopCost former = loopCost(silent.path().c_str(), seconds, [&] {
        enterMonitor();
        platform::testing::setYieldPeriod(10);
    });
    LoopCost busy = busyPollCost(silent.path().c_str(), seconds);

    const int exchanges = 250;
    Latencies lat = replyLatencies(exchanges);

    std::vector<double> starts;
    for (int i = 0; i < 5; i++) {
        double ms = startToFirstByte(runtimeDir, profileDir);
        if (ms >= 0) {
            starts.push_back(ms);
        }
    }

    if (table) {
        using bench::format;
        using bench::tableRow;
        using bench::Within;
        auto loopRows = [&](const char* what, const LoopCost& c) {
            const char* notPolling = c.polling ? "" : " (the loop was not polling)";
            tableRow(format("Loop CPU, %s", what),
                     format("%.3f %% of a core%s", c.cpu * 100, notPolling),
                     format("<= %.1f %% (busy poll %.1f %%)", cpuLimit * 100, busy.cpu * 100),
                     bench::within(c.polling && c.cpu <= cpuLimit));
            tableRow(format("Loop wake-ups, %s", what), format("%.1f /s%s", c.wakeups, notPolling),
                     format("<= %.0f /s (busy poll %.0f /s)", wakeupLimit, busy.wakeups),
                     bench::within(c.polling && c.wakeups <= wakeupLimit));
        };
        loopRows("waiting for a reply", waiting);
        loopRows("monitor mode, quiet line", monitor);
        tableRow("Busy-polling loop CPU / wake-ups",
                 format("%.1f %% / %.0f /s", busy.cpu * 100, busy.wakeups), "reference, same run",
                 Within::Reference);
        tableRow("Monitor loop, former 10 ms yield, CPU / wake-ups",
                 format("%.3f %% / %.0f /s", former.cpu * 100, former.wakeups),
                 "reference, same run", Within::Reference);
        if (lat.fromReadable.empty()) {
            tableRow("Reply latency, last byte to handling", "no exchange completed",
                     format("< %.0f ms at p99", latencyLimitMs), Within::No);
        } else {
            const double p99 = percentile(lat.fromReadable, 0.99);
            tableRow(format("Reply latency, last byte to handling, median (%zu replies)",
                            lat.fromReadable.size()),
                     format("%.3f ms", percentile(lat.fromReadable, 0.5)), "-", Within::Reference);
            tableRow("Reply latency, last byte to handling, p99", format("%.3f ms", p99),
                     format("< %.0f ms", latencyLimitMs), bench::within(p99 < latencyLimitMs));
        }
        if (starts.empty()) {
            tableRow("Start-up to the first byte on the wire", "the program wrote nothing",
                     format("%.0f ms (22-byte frame at 600 baud)", frameOnWireMs), Within::No);
        } else {
            const double median = percentile(starts, 0.5);
            tableRow(
                format("Start-up to the first byte on the wire, median (%zu runs)", starts.size()),
                format("%.1f ms (%.1f-%.1f)", median, percentile(starts, 0),
                       percentile(starts, 1.0)),
                format("< %.0f ms (22-byte frame at 600 baud)", frameOnWireMs),
                bench::within(median < frameOnWireMs));
        }
    } else {
        auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
        std::printf("X10 message loop figures (one core = 100%%)\n\n");
        std::printf("The loop on a quiet line, %.1f s each. Wake-ups: the process's context\n",
                    seconds);
        std::printf("switches; yields: the waits of PeekMessage; both a second.\n");
        std::printf("                                                CPU   wake-ups   yields\n");
        auto row = [](const char* what, const LoopCost& c, const char* note) {
            std::printf("  %-40s %7.3f %%  %8.1f  %7.1f%s%s\n", what, c.cpu * 100, c.wakeups,
                        c.yields, c.polling ? "" : "  (the loop was not polling!)", note);
        };
        row("waiting for a reply (silent interface)", waiting, "");
        row("polling in monitor mode", monitor, "");
        row("monitor mode with the former 10 ms yield", former, "  (reference)");
        std::printf(
            "  %-40s %7.3f %%  %8.1f        -  (reference: never waits, %.0f looks a second)\n",
            "busy-polling loop", busy.cpu * 100, busy.wakeups, busy.looks);
        auto limits = [&](const char* what, const LoopCost& c) {
            std::printf(
                "  %-20s CPU %.3f %% (limit %.1f %%): %s; wake-ups %.1f/s (limit %.0f/s): %s\n",
                what, c.cpu * 100, cpuLimit * 100, verdict(c.polling && c.cpu <= cpuLimit),
                c.wakeups, wakeupLimit, verdict(c.polling && c.wakeups <= wakeupLimit));
        };
        limits("waiting for a reply:", waiting);
        limits("monitor mode:", monitor);
        std::printf("\n");

        if (lat.fromWrite.empty()) {
            std::printf("reply to completion: no exchange completed\n");
        } else {
            std::printf("reply's last byte to WM_USER completion, %zu exchanges:\n",
                        lat.fromReadable.size());
            std::printf(
                "  from readable on the line: median %.3f ms, 99th percentile %.3f ms, max %.3f "
                "ms\n",
                percentile(lat.fromReadable, 0.5), percentile(lat.fromReadable, 0.99),
                percentile(lat.fromReadable, 1.0));
            std::printf(
                "  from written by the peer:  median %.3f ms, 99th percentile %.3f ms, max %.3f "
                "ms\n",
                percentile(lat.fromWrite, 0.5), percentile(lat.fromWrite, 0.99),
                percentile(lat.fromWrite, 1.0));
            double p99 = percentile(lat.fromReadable, 0.99);
            std::printf("  99th percentile from arrival: %.3f ms (limit under %.0f ms): %s\n\n",
                        p99, latencyLimitMs, verdict(p99 < latencyLimitMs));
        }

        if (starts.empty()) {
            std::printf("start to first byte: the program wrote nothing\n");
        } else {
            std::printf("start of x10 to the first byte of the clock request, %zu runs:\n",
                        starts.size());
            std::printf("  median %.1f ms, min %.1f ms, max %.1f ms (a direct command frame\n",
                        percentile(starts, 0.5), percentile(starts, 0), percentile(starts, 1.0));
            std::printf("  alone takes %.0f ms on the 600-baud line)\n", frameOnWireMs);
        }
    }

    resetProgram();
    std::filesystem::remove_all(profileDir);
    std::filesystem::remove_all(runtimeDir);
    return 0;
}
