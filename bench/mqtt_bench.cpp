// Figures of x10d's MQTT client on a real broker (Debian's mosquitto on
// loopback) and the simulated interface served in this process, so that
// every byte on the line has the time it crossed:
//   - a set message published by a client to its frame's first byte on the
//     line;
//   - a report written on the line to its state message at a subscriber;
//   - x10d connected to an idle broker, over 10 s without traffic: wake-ups
//     a second of all its threads, its share of a core and its RssAnon,
//     beside an x10d without MQTT measured over the same seconds.
// With --table it prints these as rows of the table of scripts/bench.sh.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "pty_server.h"
#include "support/mqtt_broker.h"
#include "support/socket_client.h"
#include "support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Idle {
    double wakeups = -1, cpuPercent = -1;
    long rssAnonKb = -1;
};

struct Figures {
    double setP50 = -1, setP99 = -1;
    double reportP50 = -1, reportP99 = -1;
    Idle withMqtt, without;
};

// Context switches of each thread of the process, by thread id, with its
// name: where the wake-ups are.
std::vector<std::pair<std::string, long>> threadSwitches(pid_t pid) {
    std::vector<std::pair<std::string, long>> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        long total = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                name = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                       line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
        threads.emplace_back(task.path().filename().string() + " " + name, total);
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

// Both daemons over the same 10 s, neither line nor broker carrying
// anything; each thread's wake-ups go to the log.
void measureIdle(pid_t withMqtt, pid_t without, Figures& f) {
    std::this_thread::sleep_for(1s);  // let the start and the first publishing settle
    const double seconds = 10;
    const long switches[2] = {bench::switchesOf(withMqtt), bench::switchesOf(without)};
    const double cpu[2] = {bench::cpuOf(withMqtt), bench::cpuOf(without)};
    const auto threadsBefore = threadSwitches(withMqtt);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const pid_t pids[2] = {withMqtt, without};
    Idle* idle[2] = {&f.withMqtt, &f.without};
    for (int i = 0; i < 2; i++) {
        idle[i]->wakeups = static_cast<double>(bench::switchesOf(pids[i]) - switches[i]) / elapsed;
        idle[i]->cpuPercent = (bench::cpuOf(pids[i]) - cpu[i]) / elapsed * 100;
        idle[i]->rssAnonKb = bench::statusField(pids[i], "RssAnon");
    }
    const auto threadsAfter = threadSwitches(withMqtt);
    for (const auto& [thread, after] : threadsAfter) {
        long before = 0;
        for (const auto& [t, b] : threadsBefore) {
            if (t == thread) {
                before = b;
            }
        }
        std::fprintf(stderr, "idle x10d with MQTT, thread %s: %ld wake-ups in %.1f s\n",
                     thread.c_str(), after - before, elapsed);
    }
}

constexpr int kRounds = 200;
const std::string kPrefix = "x10/bench";

// set → the frame's first byte: each On or Off waited for to its state
// message, so that the next one finds the line free.
void measureSet(cp290sim::PtyServer& line, testsupport::Peer& phone, Figures& f) {
    std::vector<double> ms;
    for (int i = 0; i < kRounds; i++) {
        const std::string state = i % 2 == 0 ? "ON" : "OFF";
        line.clearReceived();
        const size_t from = phone.next();
        auto sent = Clock::now();
        phone.publish(kPrefix + "/A1/set", state);
        if (!line.waitForReceived(1, 5000ms)) {
            std::fprintf(stderr, "set %d: no byte on the line\n", i);
            return;
        }
        ms.push_back(msBetween(sent, line.received().front().at));
        if (!phone.sees(kPrefix + "/A1/state", state, from, 5000ms)) {
            std::fprintf(stderr, "set %d: no state message\n", i);
            return;
        }
    }
    f.setP50 = percentile(ms, 50);
    f.setP99 = percentile(ms, 99);
}

// A report of A1 On or Off from the line to its state message, timed from
// the report handed to the simulated interface (which writes it at once).
void measureReports(cp290sim::PtyServer& line, testsupport::Peer& phone, Figures& f) {
    std::vector<double> ms;
    for (int i = 0; i < kRounds; i++) {
        const bool on = i % 2 == 0;
        const size_t from = phone.next();
        auto sent = Clock::now();
        line.sendReport(0, on ? 2 : 3, 0x8000);
        if (!phone.sees(kPrefix + "/A1/state", on ? "ON" : "OFF", from, 5000ms)) {
            std::fprintf(stderr, "report %d: no state message\n", i);
            return;
        }
        ms.push_back(msBetween(sent, phone.arrivalOf(kPrefix + "/A1/state", from)));
    }
    f.reportP50 = percentile(ms, 50);
    f.reportP99 = percentile(ms, 99);
}

}  // namespace

int main(int argc, char** argv) {
    const bool table = bench::tableMode(argc, argv);
    const fs::path dir = bench::makeTempDir();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    fs::create_directories(dir / "profile");
    testsupport::writeFile(dir / "profile" / "X10.INI",
                           "[Units]\nA1=\n[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n");
    Figures f;
    {
        testsupport::Broker broker(dir / "broker", std::nullopt);
        cp290sim::PtyServer::Options options;
        options.fast = true;
        cp290sim::PtyServer line(options);
        testsupport::Process daemon(
            {X10D_BINARY, "--port", line.slavePath(), "--socket", (dir / "x10.sock").string(),
             "--state", (dir / "state").string(), "--mqtt-host", "127.0.0.1", "--mqtt-port",
             std::to_string(broker.port()), "--mqtt-prefix", kPrefix},
            {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
             "X10_PROFILE_DIR=" + (dir / "profile").string(), "XDG_RUNTIME_DIR=" + dir.string()},
            dir / "daemon.log");
        // The same daemon without MQTT, on a line of its own.
        cp290sim::PtyServer otherLine(options);
        testsupport::Process plain(
            {X10D_BINARY, "--port", otherLine.slavePath(), "--socket",
             (dir / "plain.sock").string(), "--state", (dir / "plain-state").string()},
            {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
             "X10_PROFILE_DIR=" + (dir / "profile").string(), "XDG_RUNTIME_DIR=" + dir.string()},
            dir / "plain.log");
        testsupport::Peer phone(broker.port(), {kPrefix + "/#"});
        if (!phone.sees(kPrefix + "/A1/state", "OFF", 0, 20s)) {
            std::fprintf(stderr, "x10d did not come on the broker: %s\n", daemon.output().c_str());
            return 1;
        }
        if (!testsupport::eventually(
                [&] {
                    return testsupport::SocketClient((dir / "plain.sock").string()).connected();
                },
                20s)) {
            std::fprintf(stderr, "x10d without MQTT did not start: %s\n", plain.output().c_str());
            return 1;
        }
        measureIdle(daemon.pid(), plain.pid(), f);
        measureSet(line, phone, f);
        measureReports(line, phone, f);
        daemon.signal(SIGTERM);
        daemon.waitExit();
        plain.signal(SIGTERM);
        plain.waitExit();
    }
    fs::remove_all(dir);

    using bench::format;
    using bench::tableRow;
    using bench::within;
    if (!table) {
        std::printf("MQTT set to first byte: p50 %.3f ms, p99 %.3f ms\n", f.setP50, f.setP99);
        std::printf("report to MQTT state message: p50 %.3f ms, p99 %.3f ms\n", f.reportP50,
                    f.reportP99);
        for (const auto& [name, idle] :
             {std::pair{"with MQTT", f.withMqtt}, std::pair{"without MQTT", f.without}}) {
            std::printf("idle %s: %.2f wake-ups/s, %.4f%% of a core, RssAnon %ld kB\n", name,
                        idle.wakeups, idle.cpuPercent, idle.rssAnonKb);
        }
        return 0;
    }
    tableRow("x10d MQTT set to first byte, p99", format("%.3f ms", f.setP99), "< 3 ms",
             within(f.setP99 >= 0 && f.setP99 < 3));
    tableRow("x10d report to MQTT state message, p99", format("%.3f ms", f.reportP99), "< 5 ms",
             within(f.reportP99 >= 0 && f.reportP99 < 5));
    // The limits of x10d idle without MQTT (x10d-bench's rows), and the
    // figure without MQTT of the same run beside each.
    tableRow("x10d idle on an idle MQTT broker: wake-ups a second",
             format("%.2f (without MQTT %.2f)", f.withMqtt.wakeups, f.without.wakeups), "<= 1",
             within(f.withMqtt.wakeups >= 0 && f.withMqtt.wakeups <= 1));
    tableRow("x10d idle on an idle MQTT broker: share of a core",
             format("%.4f%% (without MQTT %.4f%%)", f.withMqtt.cpuPercent, f.without.cpuPercent),
             "< 0.05%", within(f.withMqtt.cpuPercent >= 0 && f.withMqtt.cpuPercent < 0.05));
    tableRow("x10d idle on an idle MQTT broker: RssAnon",
             format("%ld kB (without MQTT %ld kB)", f.withMqtt.rssAnonKb, f.without.rssAnonKb),
             "< 4096 kB", within(f.withMqtt.rssAnonKb > 0 && f.withMqtt.rssAnonKb < 4096));
    return 0;
}
