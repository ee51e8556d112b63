// The power line's traffic through x10d to two watchers at once: cp290-sim
// --traffic and x10d each a process of their own, the real window in this
// one in monitor mode on x10d's virtual port, and a real `x10ctl monitor`
// beside it. Every report the simulator told between two commands of the
// test's own (an All Off that no traffic sends) is in the window's log and in
// x10ctl's output, once each and in the simulator's order.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/monitor.h"
#include "support/process.h"
#include "support/socket_client.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::SocketClient;

namespace {

using Program = std::unique_ptr<testsupport::Process>;

// Starts a program with exactly this environment, its standard output and
// error appended to `out`.
Program spawnTo(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const fs::path& out) {
    auto program = std::make_unique<testsupport::Process>(args, env, out);
    return program->pid() > 0 ? std::move(program) : nullptr;
}

// Ends a program as a user stops it, and reaps it.
void stop(Program& program) {
    if (program) {
        program->signal(SIGTERM);
        program->waitExit();
        program.reset();
    }
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A log line from "House " on, without the padding after its last word and
// without x10ctl's "(source)" after a command: "001 Sent House P, AllUnits,
// Off (uid 0 pid 7)" and the window's "House P, AllUnits, Off" are both
// "House P, AllUnits, Off".
std::string logged(const std::string& line) {
    const size_t at = line.find("House ");
    if (at == std::string::npos) {
        return {};
    }
    std::string text = line.substr(at);
    if (const size_t source = text.find(" ("); source != std::string::npos) {
        text.erase(source);
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// What the monitor logs for a report of traffic that the simulator told:
// "B12 dim 8 (traffic)" is "House B, Unit(12), Dim". Empty for any other line.
std::string expectedOf(const std::string& line) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"on", "On"}, {"off", "Off"}, {"dim", "Dim"}, {"up", "Up"}};
    if (!line.ends_with(" (traffic)")) {
        return {};
    }
    std::istringstream in(line);
    std::string address, verb;
    in >> address >> verb;
    if (address.size() < 2 || address[0] < 'A' || address[0] > 'P') {
        return {};
    }
    for (const auto& [word, logWord] : kWords) {
        if (verb == word) {
            return "House " + address.substr(0, 1) + ", Unit(" + address.substr(1) + "), " +
                   logWord;
        }
    }
    return {};
}

// The simulator's line for an All Off of the test's, as it tells it.
std::string allOffLine(char house) {
    return std::string(1, house) + " all off";
}
std::string allOffLogged(char house) {
    return "House " + std::string(1, house) + ", AllUnits, Off";
}

// The lines strictly between the first that is `from` and the first after it
// that is `to`, each through `map`, the empty results left out; `found` says
// whether both were there.
template <typename Map>
std::vector<std::string> between(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to, Map map, bool* found) {
    std::vector<std::string> out;
    *found = false;
    bool in = false;
    for (const std::string& line : lines) {
        const std::string text = map(line);
        if (!in) {
            in = text == from;
            continue;
        }
        if (text == to) {
            *found = true;
            return out;
        }
        if (!text.empty()) {
            out.push_back(text);
        }
    }
    return out;
}

class TrafficThroughX10d : public testsupport::MonitorFixture {
  protected:
    void SetUp() override {
        testsupport::MainWindowFixture::SetUp();
        pollPort = true;
        char pattern[] = "/tmp/x10-traffic-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work = pattern;
        fs::create_directories(work / "runtime");
        fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        {
            std::ofstream ini(profilePath(), std::ios::binary);
            ini << "[Interface]\nPort=COM1:\n[Units]\nA1=\n[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n";
        }
        environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + work.string(),
            "X10_PROFILE_DIR=" + profilePath().parent_path().string(),
            "XDG_RUNTIME_DIR=" + (work / "runtime").string(),
            "X10_RUN_DIR=" + (work / "run").string(),  // no daemon of the machine's
            "X10_COM1=" + (work / "tty").string(),
            "TZ=UTC",
        };

        simulator =
            spawnTo({CP290_SIM_BINARY, "--traffic", "--fast", "--link", (work / "tty").string()},
                    environment, work / "sim.out");
        ASSERT_TRUE(simulator);
        ASSERT_TRUE(eventually([&] { return fs::is_symlink(work / "tty"); }))
            << "the simulator left no link";
        daemon = spawnTo({X10D_BINARY, "--state", (work / "state").string()}, environment,
                         work / "x10d.log");
        ASSERT_TRUE(daemon);
        ASSERT_TRUE(eventually([&] { return fs::is_symlink(work / "runtime" / "x10" / "COM1"); }))
            << "x10d served no virtual port";

        unsetenv("X10_COM1");
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
        testsupport::clearUnitTable();
        addUnit(0, 1, 1);
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
        ASSERT_EQ(OpenAndSetCommPort(hInst, CommInUse), 1);
        clock_upload = 0;
        request_x10_time();
    }

    void TearDown() override {
        testsupport::MonitorFixture::TearDown();
        stop(watcher);
        stop(daemon);
        stop(simulator);
        unsetenv("XDG_RUNTIME_DIR");
        if (HasFailure()) {
            for (const char* name : {"sim.out", "x10d.log", "monitor.out"}) {
                std::ifstream in(work / name);
                std::cerr << "--- " << name << "\n" << in.rdbuf() << "\n";
            }
        }
        fs::remove_all(work);
    }

    std::vector<std::string> windowLog() const {
        std::vector<std::string> rows;
        for (int r = 0; r < TotalEvents; r++) {
            rows.push_back(row(r));
        }
        return rows;
    }

    static bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines) {
            if (logged(line) == text) {
                return true;
            }
        }
        return false;
    }

    // An All Off of the house through x10d, as another client sends it.
    void allOff(SocketClient& client, char house) {
        const std::string id = std::to_string(++requests);
        client.send(R"({"id":)" + id + R"(,"command":"all-off","house":")" + std::string(1, house) +
                    "\"}\n");
        ASSERT_EQ(client.readLineWith("\"id\":" + id + ","),
                  R"({"id":)" + id + R"(,"ok":true,"result":{}})");
    }

    fs::path work;
    std::vector<std::string> environment;
    Program simulator;
    Program daemon;
    Program watcher;
    int requests = 0;
};

}  // namespace

TEST_F(TrafficThroughX10d, EveryTrafficReportReachesTheMonitorAndX10ctlMonitorOnceInOrder) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }, 20000));
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    watcher = spawnTo({X10CTL_BINARY, "monitor"}, environment, work / "monitor.out");
    ASSERT_TRUE(watcher);
    SocketClient client((work / "runtime" / "x10" / "COM1.sock").string());
    ASSERT_TRUE(client.connected());

    // x10ctl has subscribed once it logs an All Off of the test's; until
    // then another is sent, each of a house of its own.
    const std::string houses = "PNMLKJIH";
    char start = 0;
    for (char house : houses) {
        ASSERT_NO_FATAL_FAILURE(allOff(client, house));
        const std::string sent = allOffLogged(house);
        if (pump([&] { return hasLine(linesOf(work / "monitor.out"), sent); }, 2000)) {
            break;
        }
    }
    for (const std::string& line : linesOf(work / "monitor.out")) {
        for (char house : houses) {
            if (start == 0 && logged(line) == allOffLogged(house)) {
                start = house;
            }
        }
    }
    ASSERT_NE(start, 0) << "x10ctl monitor logged none of the test's commands";

    // Several reports of the traffic after it, then the end: an All Off of O.
    auto trafficSinceStart = [&] {
        bool found = false;
        int count = 0;
        for (const std::string& line : linesOf(work / "sim.out")) {
            found = found || line == allOffLine(start);
            count += found && line.ends_with(" (traffic)");
        }
        return count;
    };
    ASSERT_TRUE(pump([&] { return trafficSinceStart() >= 4; }, 60000))
        << "the simulator told " << trafficSinceStart() << " reports of traffic in a minute";
    ASSERT_NO_FATAL_FAILURE(allOff(client, 'O'));
    const std::string end = allOffLogged('O');
    ASSERT_TRUE(pump(
        [&] { return hasLine(windowLog(), end) && hasLine(linesOf(work / "monitor.out"), end); },
        20000))
        << "the end is not in both logs";

    // The simulator's lines between the two commands, as the monitor words
    // them: reports of traffic, and any All Off sent after the first seen.
    auto simulated = [](const std::string& line) {
        for (char house = 'A'; house <= 'P'; house++) {
            if (line == allOffLine(house)) {
                return allOffLogged(house);
            }
        }
        return expectedOf(line);
    };
    bool found = false;
    const std::vector<std::string> told =
        between(linesOf(work / "sim.out"), allOffLogged(start), end, simulated, &found);
    ASSERT_TRUE(found);
    ASSERT_GE(told.size(), 4u);
    const std::vector<std::string> window =
        between(windowLog(), allOffLogged(start), end, logged, &found);
    ASSERT_TRUE(found) << "the window's log has no " << allOffLogged(start);
    EXPECT_EQ(window, told) << "the window's monitor";
    const std::vector<std::string> ctl =
        between(linesOf(work / "monitor.out"), allOffLogged(start), end, logged, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(ctl, told) << "x10ctl monitor";
}
