// Figures of x10d's MQTT client on a real broker (Debian's mosquitto on
// loopback) and the simulated interface served in this process, so that
// every byte on the line has the time it crossed:
//   - a set message published by a client to its frame's first byte on the
//     line;
//   - a report written on the line to its state message at a subscriber.
// With --table it prints these as rows of the table of scripts/bench.sh.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "pty_server.h"
#include "support/mqtt_broker.h"
#include "support/socket_client.h"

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

struct Figures {
    double setP50 = -1, setP99 = -1;
    double reportP50 = -1, reportP99 = -1;
};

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
        testsupport::Peer phone(broker.port(), {kPrefix + "/#"});
        if (!phone.sees(kPrefix + "/A1/state", "OFF", 0, 20s)) {
            std::fprintf(stderr, "x10d did not come on the broker: %s\n", daemon.output().c_str());
            return 1;
        }
        measureSet(line, phone, f);
        measureReports(line, phone, f);
        daemon.signal(SIGTERM);
        daemon.waitExit();
    }
    fs::remove_all(dir);

    using bench::format;
    using bench::tableRow;
    using bench::within;
    if (!table) {
        std::printf("MQTT set to first byte: p50 %.3f ms, p99 %.3f ms\n", f.setP50, f.setP99);
        std::printf("report to MQTT state message: p50 %.3f ms, p99 %.3f ms\n", f.reportP50,
                    f.reportP99);
        return 0;
    }
    tableRow("x10d MQTT set to first byte, p99", format("%.3f ms", f.setP99), "< 3 ms",
             within(f.setP99 >= 0 && f.setP99 < 3));
    tableRow("x10d report to MQTT state message, p99", format("%.3f ms", f.reportP99), "< 5 ms",
             within(f.reportP99 >= 0 && f.reportP99 < 5));
    return 0;
}
