// x10d as it runs: the built daemon in a process of its own, against the
// simulated interface on a pseudo-terminal (at a link of the test's, so that
// it can be pulled out and put back), with raw clients on its socket. The
// bytes on the wire, the answers, the events, the state file, the line lost
// and found, the peer check, the stop and the notifications are checked.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pty_server.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/socket_client.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::eventually;
using testsupport::frame;
using testsupport::readFile;
using testsupport::SocketClient;

namespace {

constexpr const char* kStateHeader = "# x10d believed state: one address a line, on or off\n";

Bytes join(Bytes first, const Bytes& second) {
    for (uint8_t b : second) {
        first.push_back(b);
    }
    return first;
}

// The bytes as hexadecimal pairs, for a readable difference.
std::string hex(const Bytes& bytes) {
    std::string text;
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", b);
        text += pair;
    }
    return text;
}

// x10d started with an environment of the test's making; what it prints on
// standard output and error goes to a file.
using DaemonProcess = testsupport::Process;

class X10dTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/x10d-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        for (const char* dir : {"profile", "run", "home", "runtime", "tmp"}) {
            fs::create_directories(work / dir);
        }
        fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
        startSimulator();
    }
    void TearDown() override {
        daemons.clear();
        simulator.reset();
        fs::remove_all(work);
    }

    // The simulated interface at work/tty: answering at once, its clock on
    // Wednesday 13:45, base house code A.
    void startSimulator() {
        cp290sim::PtyServer::Options o;
        o.linkPath = (work / "tty").string();
        o.fast = true;
        // As cp290-sim does: exclusive mode that a killed daemon left on the
        // device is ended, as the close of a real serial line ends it.
        o.reclaimLine = true;
        o.model.startTime = cp290sim::ClockTime{13, 45, 0, 0x04};
        simulator = std::make_unique<cp290sim::PtyServer>(o);
    }

    void writeProfile(const std::string& text) {
        std::ofstream(work / "profile" / "X10.INI", std::ios::binary) << text;
    }

    std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (work / "home").string(),
            "X10_PROFILE_DIR=" + (work / "profile").string(),
            "XDG_RUNTIME_DIR=" + (work / "runtime").string(),
            "TMPDIR=" + (work / "tmp").string(),
            "X10_COM1=" + (work / "tty").string(),
            "TZ=UTC",
        };
        // A variable given again replaces the one above.
        for (const std::string& m : more) {
            const std::string name = m.substr(0, m.find('=') + 1);
            std::erase_if(env, [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(m);
        }
        return env;
    }

    fs::path socketPath() const { return work / "run" / "x10.sock"; }
    fs::path stateFile() const { return work / "state"; }

    std::vector<std::string> daemonArgs(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {X10D_BINARY, "--socket", socketPath().string(), "--state",
                                         stateFile().string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Starts x10d and waits until its socket answers.
    DaemonProcess& startDaemon(const std::vector<std::string>& args = {},
                               const std::vector<std::string>& env = {}) {
        return startDaemonAt(socketPath(), daemonArgs(args), env);
    }

    DaemonProcess& startDaemonAt(const fs::path& socket, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env) {
        daemons.push_back(std::make_unique<DaemonProcess>(
            argv, environment(env), work / ("daemon" + std::to_string(daemons.size()) + ".log")));
        DaemonProcess& d = *daemons.back();
        EXPECT_TRUE(eventually([&] { return SocketClient(socket.string()).connected(); }))
            << d.output();
        return d;
    }

    // A client connected to the daemon.
    std::unique_ptr<SocketClient> connect() {
        auto client = std::make_unique<SocketClient>(socketPath().string());
        EXPECT_TRUE(client->connected());
        return client;
    }

    // Subscribes and waits for the answer.
    std::unique_ptr<SocketClient> subscriber() {
        auto s = connect();
        s->send("{\"id\":\"s\",\"command\":\"subscribe\"}\n");
        EXPECT_EQ(s->readLineWith("\"id\":\"s\""), "{\"id\":\"s\",\"ok\":true,\"result\":{}}");
        return s;
    }

    // Waits until the interface has received `count` bytes in all.
    Bytes received(size_t count) const {
        simulator->waitForReceived(count, 20s);
        return simulator->receivedBytes();
    }

    fs::path work;
    std::unique_ptr<cp290sim::PtyServer> simulator;
    std::vector<std::unique_ptr<DaemonProcess>> daemons;
};

constexpr const char* kUnitsProfile =
    "[Interface]\nPort=COM1:\n"
    "[Units]\nA1=\nA2=\nA3=\n"
    "[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n"
    "[A2]\nDESCR=Kettle\nTYPE=Appliance\n"
    "[A3]\nDESCR=Kitchen lamp\nTYPE=Lamp\n";

// ---------------------------------------------------------------------------
// Every command's bytes on the wire, and its answer.

struct WireCase {
    std::string request;  // with id 7
    Bytes wire;
    std::string answer;
};

void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.request;
}

class X10dWireTest : public X10dTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(X10dWireTest, SendsTheCommandsFramesAndAnswersWhenTheInterfaceHas) {
    const WireCase& c = GetParam();
    startDaemon();
    auto client = connect();
    client->send(c.request + "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), c.answer);
    EXPECT_EQ(received(c.wire.size()), c.wire);
}

const std::string kDone = "{\"id\":7,\"ok\":true,\"result\":{}}";

INSTANTIATE_TEST_SUITE_P(
    Commands, X10dWireTest,
    ::testing::Values(
        WireCase{R"({"id":7,"command":"on","units":["A1"]})",
                 frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}), kDone},
        // One frame per house code, in the order the house codes come.
        WireCase{R"({"id":7,"command":"off","units":["A1","b3","A2"]})",
                 join(frame({0x01, 0x03, 0x60, 0x00, 0xC0, 0x23}),
                      frame({0x01, 0x03, 0xE0, 0x00, 0x20, 0x03})),
                 kDone},
        WireCase{R"({"id":7,"command":"dim","units":["P16"],"level":15})",
                 frame({0x01, 0xF5, 0xC0, 0x01, 0x00, 0xB6}), kDone},
        WireCase{R"({"id":7,"command":"dim","units":["A9"],"level":0})",
                 frame({0x01, 0x05, 0x60, 0x80, 0x00, 0xE5}), kDone},
        WireCase{R"({"id":7,"command":"fade","units":["A1"]})",
                 frame({0x01, 0x04, 0x60, 0x00, 0x80, 0xE4}), kDone},
        WireCase{R"({"id":7,"command":"up","units":["a1"]})",
                 frame({0x01, 0x06, 0x60, 0x00, 0x80, 0xE6}), kDone},
        WireCase{R"({"id":7,"command":"all-on","house":"C"})",
                 frame({0x01, 0x02, 0x20, 0xFF, 0xFF, 0x20}), kDone},
        WireCase{R"({"id":7,"command":"all-off","house":"c"})",
                 frame({0x01, 0x03, 0x20, 0xFF, 0xFF, 0x21}), kDone},
        WireCase{R"({"id":7,"command":"all-lamps-dim","house":"A","level":8})",
                 frame({0x01, 0x85, 0x60, 0xFF, 0xFF, 0xE3}), kDone},
        WireCase{R"({"id":7,"command":"all-lamps-fade","house":"M"})",
                 frame({0x01, 0x04, 0x00, 0xFF, 0xFF, 0x02}), kDone},
        WireCase{R"({"id":7,"command":"clock-set","time":"13:45","day":"wed"})",
                 frame({0x02, 0x2D, 0x0D, 0x04, 0x3E}), kDone},
        WireCase{R"({"id":7,"command":"clock-set","time":"0:00","day":"Sunday"})",
                 frame({0x02, 0x00, 0x00, 0x40, 0x40}), kDone},
        WireCase{R"({"id":7,"command":"clock"})", frame({0x04}),
                 R"({"id":7,"ok":true,"result":{"days":["Wed"],"time":"13:45","base":"A"}})"},
        WireCase{R"({"id":7,"command":"base"})", frame({0x04}),
                 R"({"id":7,"ok":true,"result":{"base":"A"}})"},
        WireCase{R"({"id":7,"command":"base-set","house":"P","confirm":true})", frame({0x00, 0xC0}),
                 kDone}));

TEST_F(X10dTest, UnitsByDescriptionAndBadRequestsAnsweredWithErrorsTouchingNothing) {
    writeProfile(kUnitsProfile);
    startDaemon();
    auto client = connect();
    const std::string profile = (work / "profile" / "X10.INI").string();
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"not json",
         R"({"id":null,"ok":false,"error":{"code":"not-json","message":"the line is not JSON"}})"},
        {R"({"id":1,"command":"nope"})",
         R"({"id":1,"ok":false,"error":{"code":"unknown-command","message":"there is no command 'nope'"}})"},
        {std::string(70000, 'x'),
         R"({"id":null,"ok":false,"error":{"code":"line-too-long","message":"the line is over 65536 bytes"}})"},
        {R"({"id":2,"command":"on","units":["Nowhere"]})",
         R"({"id":2,"ok":false,"error":{"code":"unknown-unit","message":"no unit is called 'Nowhere': give an address (A1 to P16) or the description of a unit of )" +
             profile + "\"}}"},
        {R"({"id":3,"command":"on","units":["A1","K"]})",
         R"({"id":3,"ok":false,"error":{"code":"ambiguous-unit","message":"'K' is ambiguous; it could be any of:\n  A2  Kettle\n  A3  Kitchen lamp"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        client->send(c.line + "\n");
        EXPECT_EQ(client->readLine(), c.answer);
    }
    // The description's beginning is enough when one unit has it.
    client->send(R"({"id":4,"command":"on","units":["hall"]})"
                 "\n");
    EXPECT_EQ(client->readLine(), R"({"id":4,"ok":true,"result":{}})");
    // Nothing went out for the refused requests.
    EXPECT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
}

// ---------------------------------------------------------------------------
// Clients side by side.

TEST_F(X10dTest, TwoClientsFramesNeverInterleaveAndEachGetsItsOwnAnswers) {
    simulator->setLate(150ms);  // so that requests wait behind each other
    startDaemon();
    auto a = connect();
    auto b = connect();
    a->send(
        "{\"id\":\"a1\",\"command\":\"on\",\"units\":[\"A1\"]}\n"
        "{\"id\":\"a2\",\"command\":\"on\",\"units\":[\"A2\"]}\n");
    b->send(
        "{\"id\":\"b1\",\"command\":\"off\",\"units\":[\"B1\"]}\n"
        "{\"id\":\"b2\",\"command\":\"off\",\"units\":[\"B2\"]}\n");
    std::vector<std::string> linesA, linesB;
    for (auto [client, lines] : {std::pair{a.get(), &linesA}, std::pair{b.get(), &linesB}}) {
        for (;;) {
            std::string line = client->readLine();
            if (line.empty()) {
                break;
            }
            lines->push_back(line);
            if (line.find("2\",\"ok\"") != std::string::npos) {
                break;  // the answer to its second request comes last
            }
        }
    }
    auto answers = [](const std::vector<std::string>& lines) {
        std::vector<std::string> ok;
        for (const std::string& l : lines) {
            if (l.find("\"ok\"") != std::string::npos) {
                ok.push_back(l);
            }
        }
        return ok;
    };
    EXPECT_EQ(answers(linesA), (std::vector<std::string>{R"({"id":"a1","ok":true,"result":{}})",
                                                         R"({"id":"a2","ok":true,"result":{}})"}));
    EXPECT_EQ(answers(linesB), (std::vector<std::string>{R"({"id":"b1","ok":true,"result":{}})",
                                                         R"({"id":"b2","ok":true,"result":{}})"}));
    // Whoever waited behind another was told how many were ahead of it.
    bool queued = false;
    for (const auto* lines : {&linesA, &linesB}) {
        for (const std::string& l : *lines) {
            queued = queued || l.find("\",\"queued\":") != std::string::npos;
        }
    }
    EXPECT_TRUE(queued);
    // The wire is the four whole frames one after the other, each once.
    Bytes wire = received(88);
    ASSERT_EQ(wire.size(), 88u);
    const std::set<Bytes> expected = {
        frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}), frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}),
        frame({0x01, 0x03, 0xE0, 0x00, 0x80, 0x63}), frame({0x01, 0x03, 0xE0, 0x00, 0x40, 0x23})};
    std::set<Bytes> seen;
    for (size_t at = 0; at < wire.size(); at += 22) {
        Bytes one(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at) + 22);
        EXPECT_EQ(expected.count(one), 1u) << "frame at byte " << at;
        seen.insert(one);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(X10dTest, AClientThatHangsUpHasItsWaitingRequestsDroppedAndItsExchangeFinished) {
    writeProfile(kUnitsProfile);
    simulator->setLate(300ms);
    startDaemon();
    auto first = connect();
    auto gone = connect();
    first->send(R"({"id":1,"command":"on","units":["A1"]})"
                "\n");
    ASSERT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    // Waiting behind the first: dropped unsent when their client goes.
    gone->send(
        "{\"id\":1,\"command\":\"off\",\"units\":[\"A2\"]}\n"
        "{\"id\":2,\"command\":\"off\",\"units\":[\"A3\"]}\n");
    EXPECT_EQ(gone->readLine(), R"({"id":1,"queued":1})");
    gone->close();
    // A client gone in the middle of its own exchange disturbs nothing.
    auto leaving = connect();
    leaving->send(R"({"id":1,"command":"on","units":["A3"]})"
                  "\n");
    EXPECT_EQ(first->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    ASSERT_EQ(received(44), join(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}),
                                 frame({0x01, 0x02, 0x60, 0x00, 0x20, 0x82})));
    leaving->close();
    auto last = connect();
    last->send(R"({"id":1,"command":"on","units":["A2"]})"
               "\n");
    EXPECT_EQ(last->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    EXPECT_EQ(received(66), join(join(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}),
                                      frame({0x01, 0x02, 0x60, 0x00, 0x20, 0x82})),
                                 frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2})));
    last->send(R"({"id":2,"command":"state"})"
               "\n");
    EXPECT_EQ(
        last->readLine(),
        R"({"id":2,"ok":true,"result":{"units":[)"
        R"({"address":"A1","description":"Hall lamp","type":"Lamp","state":"on","level":null},)"
        R"({"address":"A2","description":"Kettle","type":"Appliance","state":"on","level":null},)"
        R"({"address":"A3","description":"Kitchen lamp","type":"Lamp","state":"on","level":null}]}})");
}

TEST_F(X10dTest, NoAnswerToAFrameEndsItsRequestAndItsOtherFramesStayUnsent) {
    simulator->setSilent(true);
    startDaemon();
    auto client = connect();
    client->send(R"({"id":1,"command":"off","units":["A1","B1"]})"
                 "\n");
    EXPECT_EQ(
        client->readLineWith("\"ok\""),
        R"({"id":1,"ok":false,"error":{"code":"no-answer","message":"the interface did not answer in time"}})");
    // The next request goes at once: the house code B frame was not sent.
    simulator->setSilent(false);
    client->send(R"({"id":2,"command":"on","units":["A2"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":2,"ok":true,"result":{}})");
    EXPECT_EQ(hex(received(44)), hex(join(frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3}),
                                          frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}))));
}

TEST_F(X10dTest, ClockSetWithoutArgumentsSendsTheDaemonsLocalTime) {
    startDaemon({}, {"TZ=EST5"});
    auto client = connect();
    client->send(R"({"id":1,"command":"clock-set"})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    Bytes wire = received(21);
    ASSERT_EQ(wire.size(), 21u);
    // Which minute it is cannot be fixed from outside; the command, the
    // checksum, one day bit and the hour in UTC-5 can.
    uint8_t minutes = wire[17], hours = wire[18], days = wire[19];
    EXPECT_EQ(wire[16], 0x02);
    EXPECT_LT(minutes, 60);
    EXPECT_TRUE(days == 0x01 || days == 0x02 || days == 0x04 || days == 0x08 || days == 0x10 ||
                days == 0x20 || days == 0x40);
    EXPECT_EQ(wire[20], (minutes + hours + days) & 0xFF);
    std::time_t now = std::time(nullptr) - 5 * 3600;
    std::tm t{};
    gmtime_r(&now, &t);
    EXPECT_EQ(hours, t.tm_hour == 0 && minutes == 59 ? 23 : t.tm_hour) << "local time, not UTC";
}

TEST_F(X10dTest, ASubscriberSeesReportsAndTheCommandsOfAnotherClient) {
    writeProfile(kUnitsProfile);
    startDaemon();
    auto watcher = subscriber();
    simulator->sendReport(0, 2, 0x8000);  // A1 On from another controller
    std::string report = watcher->readLineWith("\"event\":\"report\"");
    EXPECT_NE(
        report.find(R"(,"house":"A","units":[1],"descriptions":["Hall lamp"],)"
                    R"("all_units":false,"function":"On","code":2,"raw":"01 62 00 80 00 E2"})"),
        std::string::npos)
        << report;

    auto client = connect();
    client->send(R"({"id":1,"command":"dim","units":["Hall lamp"],"level":7})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    std::string command = watcher->readLineWith("\"event\":\"command\"");
    const std::string source =
        "\"source\":\"uid " + std::to_string(getuid()) + " pid " + std::to_string(getpid()) + "\"";
    EXPECT_NE(command.find(source + R"(,"command":"dim","house":"A","units":[1],)"
                                    R"("descriptions":["Hall lamp"],"level":7})"),
              std::string::npos)
        << command;
    // The answering report of the command is its answer, not a report event.
    EXPECT_EQ(watcher->readLineWith("\"event\":\"report\"", 500ms), "");

    // The power line at its busiest: its reports come to the subscriber, and
    // a clock request still gets the clock, not a report.
    simulator->setTrafficInterval(0ms, 30ms);
    simulator->setTraffic(true);
    EXPECT_NE(watcher->readLineWith("\"event\":\"report\""), "");
    for (int i = 0; i < 5; i++) {
        client->send(R"({"id":2,"command":"clock"})"
                     "\n");
        EXPECT_EQ(client->readLineWith("\"ok\""),
                  R"({"id":2,"ok":true,"result":{"days":["Wed"],"time":"13:45","base":"A"}})");
    }
}

TEST_F(X10dTest, ASlowReaderIsDroppedAndTheOthersGoOn) {
    std::string profile = "[Units]\n";
    for (int unit = 1; unit <= 16; unit++) {
        profile += "A" + std::to_string(unit) + "=\n";
    }
    for (int unit = 1; unit <= 16; unit++) {
        profile += "[A" + std::to_string(unit) + "]\nDESCR=" + std::string(50, 'd') + "\n";
    }
    writeProfile(profile);
    auto& daemon = startDaemon();
    auto slow = connect();
    // Far more answers than the socket holds and 256 KiB besides.
    std::string requests;
    for (int i = 1; i <= 3000; i++) {
        requests += "{\"id\":" + std::to_string(i) + ",\"command\":\"state\"}\n";
    }
    slow->send(requests);
    EXPECT_TRUE(eventually([&] {
        return daemon.output().find("dropped the client") != std::string::npos;
    })) << daemon.output();
    auto other = connect();
    other->send(R"({"id":1,"command":"on","units":["A1"]})"
                "\n");
    EXPECT_EQ(other->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    bool ended = false;
    std::vector<std::string> lines = slow->readToEnd(&ended);
    EXPECT_TRUE(ended);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("{\"id\":1,\"ok\":true,\"result\":{\"units\":[", 0), 0u);
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("{\"id\":3000,"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// The state, the stop, the line.

TEST_F(X10dTest, TheStateIsKeptAcrossARestart) {
    writeProfile(kUnitsProfile);
    auto& first = startDaemon();
    auto watcher = subscriber();
    auto client = connect();
    client->send(R"({"id":1,"command":"on","units":["A1"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    simulator->sendReport(0, 2, 0x4000);  // A2 On seen on the line
    EXPECT_NE(watcher->readLineWith("\"event\":\"report\""), "");
    // Written soon after the change, whether the daemon stops or not.
    EXPECT_TRUE(eventually([&] {
        return readFile(stateFile()) == std::string(kStateHeader) + "A1 on\nA2 on\n";
    })) << readFile(stateFile());
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0) << first.output();
    EXPECT_EQ(readFile(stateFile()), std::string(kStateHeader) + "A1 on\nA2 on\n");

    startDaemon();
    auto again = connect();
    again->send(R"({"id":1,"command":"state"})"
                "\n");
    EXPECT_EQ(
        again->readLine(),
        R"({"id":1,"ok":true,"result":{"units":[)"
        R"({"address":"A1","description":"Hall lamp","type":"Lamp","state":"on","level":null},)"
        R"({"address":"A2","description":"Kettle","type":"Appliance","state":"on","level":null},)"
        R"({"address":"A3","description":"Kitchen lamp","type":"Lamp","state":"off","level":null}]}})");
}

TEST_F(X10dTest, SigtermInTheMiddleOfAnExchangeFinishesItAndStopsTheWaitingOnes) {
    simulator->setLate(400ms);
    auto& daemon = startDaemon();
    auto client = connect();
    client->send(
        "{\"id\":1,\"command\":\"on\",\"units\":[\"A1\"]}\n"
        "{\"id\":2,\"command\":\"off\",\"units\":[\"A2\"]}\n");
    ASSERT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    daemon.signal(SIGTERM);
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    EXPECT_EQ(
        client->readLineWith("\"ok\""),
        R"({"id":2,"ok":false,"error":{"code":"stopping","message":"the daemon is stopping"}})");
    EXPECT_EQ(daemon.waitExit(), 0) << daemon.output();
    EXPECT_EQ(readFile(stateFile()), std::string(kStateHeader) + "A1 on\n");
    // The waiting request was never sent, and the socket has gone.
    EXPECT_EQ(simulator->receivedBytes().size(), 22u);
    EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(X10dTest, TheLogFileHasEveryCommandAndIsOpenedAgainOnSighup) {
    const fs::path log = work / "x10d.jsonl";
    auto& daemon = startDaemon({"--log", log.string()});
    auto client = connect();
    client->send(R"({"id":1,"command":"on","units":["A1"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    EXPECT_TRUE(eventually([&] {
        return readFile(log).find(R"("command":"on","house":"A","units":[1])") != std::string::npos;
    })) << readFile(log);
    simulator->sendReport(1, 3, 0x0001);  // B16 Off seen on the line
    EXPECT_TRUE(eventually([&] {
        return readFile(log).find(R"("event":"report",)") != std::string::npos &&
               readFile(log).find(R"("house":"B","units":[16],)") != std::string::npos;
    })) << readFile(log);
    // As logrotate does: the file moved away, then SIGHUP.
    fs::rename(log, work / "x10d.jsonl.1");
    daemon.signal(SIGHUP);
    EXPECT_TRUE(eventually([&] { return fs::exists(log); })) << daemon.output();
    client->send(R"({"id":2,"command":"off","units":["A1"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":2,"ok":true,"result":{}})");
    EXPECT_TRUE(eventually([&] {
        return readFile(log).find(R"("command":"off","house":"A","units":[1])") !=
               std::string::npos;
    })) << readFile(log);
    EXPECT_EQ(readFile(work / "x10d.jsonl.1").find("\"command\":\"off\""), std::string::npos);
}

TEST_F(X10dTest, SighupReadsTheScheduleAgainAndABadFileKeepsTheLastGoodOne) {
    const fs::path schedule = work / "profile" / "schedule.ini";
    std::ofstream(schedule, std::ios::binary) << "[Schedule]\nnight = A1 off at 23:30 daily\n";
    auto& daemon = startDaemon();
    auto client = connect();
    // The names of the events the running daemon has.
    int id = 0;
    auto names = [&] {
        id++;
        client->send("{\"id\":" + std::to_string(id) + ",\"command\":\"schedule\"}\n");
        std::string line = client->readLineWith("\"id\":" + std::to_string(id) + ",");
        std::string found;
        for (size_t at = line.find("\"name\":\""); at != std::string::npos;
             at = line.find("\"name\":\"", at + 1)) {
            const size_t begin = at + 8;
            found += line.substr(begin, line.find('"', begin) - begin) + " ";
        }
        return found;
    };
    EXPECT_EQ(names(), "night ");

    // A new event, then SIGHUP.
    std::ofstream(schedule, std::ios::binary) << "[Schedule]\n"
                                                 "night = A1 off at 23:30 daily\n"
                                                 "coffee = A2 on at 06:45 Mon-Fri\n";
    daemon.signal(SIGHUP);
    EXPECT_TRUE(eventually([&] { return names() == "night coffee "; })) << names();

    // A line that cannot be read is named with its number; the rest runs.
    std::ofstream(schedule, std::ios::binary) << "[Schedule]\n"
                                                 "night = A1 off at 23:30 daily\n"
                                                 "coffee = A2 on at 26:45 Mon-Fri\n";
    daemon.signal(SIGHUP);
    EXPECT_TRUE(eventually([&] {
        return daemon.output().find("schedule.ini line 3: \"26:45\" is not a time") !=
               std::string::npos;
    })) << daemon.output();
    EXPECT_EQ(names(), "night ");

    // A file that cannot be read at all: the schedule read before is kept.
    std::ofstream(schedule, std::ios::binary) << "[Schedule]\n"
                                                 "night = A1 off at 23:30 daily\n"
                                                 "coffee = A2 on at 06:45 Mon-Fri\n";
    daemon.signal(SIGHUP);
    EXPECT_TRUE(eventually([&] { return names() == "night coffee "; })) << names();
    fs::remove(schedule);
    fs::create_directory(schedule);
    daemon.signal(SIGHUP);
    EXPECT_TRUE(eventually([&] {
        return daemon.output().find("the schedule read before is kept") != std::string::npos;
    })) << daemon.output();
    EXPECT_EQ(names(), "night coffee ");

    // Stopped, it keeps when its schedule was last in force beside its state.
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(), 0) << daemon.output();
    EXPECT_EQ(readFile(work / "COM1.schedule-seen.ini").rfind("[Seen]\nTime=", 0), 0u)
        << readFile(work / "COM1.schedule-seen.ini");
}

TEST_F(X10dTest, TheLinePulledOutAndPutBack) {
    const std::string device = (work / "tty").string();
    startDaemon();
    auto watcher = subscriber();
    auto client = connect();
    simulator->setSilent(true);
    client->send(R"({"id":1,"command":"on","units":["A1"]})"
                 "\n");
    ASSERT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    simulator.reset();  // the adapter pulled out

    const std::string lineDown =
        R"({"id":1,"ok":false,"error":{"code":"line-down","message":"the line to )" + device +
        " is down: ";
    EXPECT_EQ(client->readLineWith("\"ok\"").rfind(lineDown, 0), 0u);
    std::string lost = watcher->readLineWith("\"event\":\"line\"");
    EXPECT_NE(lost.find(R"("state":"lost","device":")" + device + "\",\"reason\":"),
              std::string::npos)
        << lost;
    // While it is gone a request is answered at once.
    client->send(R"({"id":2,"command":"off","units":["A1"]})"
                 "\n");
    std::string down = client->readLineWith("\"ok\"", 1500ms);
    EXPECT_EQ(
        down.rfind(R"({"id":2,"ok":false,"error":{"code":"line-down","message":"the line to )" +
                       device + " is down: ",
                   0),
        0u)
        << down;

    startSimulator();  // put back at the same path
    std::string found = watcher->readLineWith("\"event\":\"line\"");
    EXPECT_NE(found.find(R"("state":"found","device":")" + device + "\"}"), std::string::npos)
        << found;
    client->send(R"({"id":3,"command":"on","units":["A2"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":3,"ok":true,"result":{}})");
    // Nothing was sent twice: the new line has the new frame alone.
    EXPECT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}));
}

TEST_F(X10dTest, ADeviceMissingAtStartIsALineDownUntilItComes) {
    simulator.reset();
    startDaemon();
    auto watcher = subscriber();
    startSimulator();
    std::string found = watcher->readLineWith("\"event\":\"line\"");
    EXPECT_NE(found.find(R"("state":"found")"), std::string::npos) << found;
    auto client = connect();
    client->send(R"({"id":1,"command":"on","units":["A1"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
}

TEST_F(X10dTest, APortHeldByAnotherProgramAtStartIsALineDownUntilItIsLetGo) {
    // Held as every program of ours holds a line: its lock and exclusive mode.
    const int held = ::open((work / "tty").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
    auto& daemon = startDaemon();
    const std::string holder = "in use by x10d_test pid " + std::to_string(getpid());
    EXPECT_TRUE(eventually([&] { return daemon.output().find(holder) != std::string::npos; }))
        << daemon.output();
    auto watcher = subscriber();
    auto client = connect();
    client->send(R"({"id":1,"command":"on","units":["A1"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""),
              R"({"id":1,"ok":false,"error":{"code":"line-down","message":"the line to )" +
                  (work / "tty").string() + " is down: " + holder + "\"}}");

    ::ioctl(held, TIOCNXCL);
    ::close(held);
    std::string found = watcher->readLineWith("\"event\":\"line\"");
    EXPECT_NE(found.find(R"("state":"found")"), std::string::npos) << found;
    client->send(R"({"id":2,"command":"on","units":["A1"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":2,"ok":true,"result":{}})");
    EXPECT_EQ(hex(received(22)), hex(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2})));
    // Still running after all.
    EXPECT_EQ(::kill(daemon.pid(), 0), 0);
}

TEST_F(X10dTest, ASecondDaemonForThePortExitsThreeNamingTheFirst) {
    auto& first = startDaemon();
    const std::string named = "x10d pid " + std::to_string(first.pid());
    // On the same socket.
    DaemonProcess second(daemonArgs(), environment(), work / "second.log");
    EXPECT_EQ(second.waitExit(), 3);
    EXPECT_NE(second.output().find(named), std::string::npos) << second.output();
    // On a socket of its own: the port's lock names it.
    fs::create_directories(work / "run2");
    fs::permissions(work / "run2", fs::perms::owner_all, fs::perm_options::replace);
    DaemonProcess third({X10D_BINARY, "--socket", (work / "run2" / "x.sock").string(), "--state",
                         (work / "state2").string()},
                        environment(), work / "third.log");
    EXPECT_EQ(third.waitExit(), 3);
    EXPECT_NE(third.output().find(named), std::string::npos) << third.output();
    // The first is undisturbed.
    auto client = connect();
    client->send(R"({"id":1,"command":"base"})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{"base":"A"}})");
}

TEST_F(X10dTest, TheSocketOfADaemonGoneIsReplacedAndAFileInItsPlaceIsNot) {
    auto& crashed = startDaemon();
    crashed.signal(SIGKILL);
    EXPECT_EQ(crashed.waitExit(), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_socket(socketPath()));  // left behind
    startDaemon();
    // The killed daemon left the device in exclusive mode, which keeps an
    // ordinary user out until the interface's side ends it: until then the
    // new daemon has the line down, and it takes the line at its next look.
    auto watcher = subscriber();
    auto client = connect();
    client->send(R"({"id":1,"command":"base"})"
                 "\n");
    std::string answer = client->readLineWith("\"ok\"");
    if (answer.find(R"("code":"line-down")") != std::string::npos) {
        std::string found = watcher->readLineWith("\"event\":\"line\"");
        EXPECT_NE(found.find(R"("state":"found")"), std::string::npos) << found;
        client->send(R"({"id":1,"command":"base"})"
                     "\n");
        answer = client->readLineWith("\"ok\"");
    }
    EXPECT_EQ(answer, R"({"id":1,"ok":true,"result":{"base":"A"}})");

    const fs::path file = work / "run" / "file.sock";
    std::ofstream(file) << "not a socket\n";
    DaemonProcess refused({X10D_BINARY, "--socket", file.string(), "--state",
                           (work / "state2").string(), "--port", "COM2"},
                          environment(), work / "refused.log");
    EXPECT_EQ(refused.waitExit(), 3);
    EXPECT_NE(refused.output().find(file.string() + " is there and is not a socket"),
              std::string::npos)
        << refused.output();
    EXPECT_EQ(readFile(file), "not a socket\n");
}

TEST_F(X10dTest, ASocketDirectoryOthersMayWriteToOrOwnIsRefused) {
    const fs::path open = work / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    DaemonProcess writable(
        {X10D_BINARY, "--socket", (open / "x.sock").string(), "--state", stateFile().string()},
        environment(), work / "writable.log");
    EXPECT_EQ(writable.waitExit(), 3);
    EXPECT_NE(
        writable.output().find("the directory " + open.string() + " may be written by other users"),
        std::string::npos)
        << writable.output();
    if (geteuid() == 0) {
        const fs::path theirs = work / "theirs";
        fs::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        DaemonProcess owned({X10D_BINARY, "--socket", (theirs / "x.sock").string(), "--state",
                             stateFile().string()},
                            environment(), work / "owned.log");
        EXPECT_EQ(owned.waitExit(), 3);
        EXPECT_NE(
            owned.output().find("the directory " + theirs.string() + " belongs to another user"),
            std::string::npos)
            << owned.output();
    }
    // A directory not there yet is made, for the daemon's user alone.
    const fs::path made = work / "made" / "x10";
    startDaemonAt(
        made / "x.sock",
        {X10D_BINARY, "--socket", (made / "x.sock").string(), "--state", stateFile().string()}, {});
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// Who may connect.

// In a child process of another user (uid 65534, with `group` as its one
// supplementary group when given): connects, asks for the state and tells
// by its exit status what came back: 0 an answer, 1 the connection closed,
// 2 nothing, 3 no connection.
int askAsAnotherUser(const fs::path& socket, std::optional<gid_t> group) {
    pid_t child = fork();
    if (child == 0) {
        gid_t groups[1] = {group.value_or(65534)};
        if (setgroups(group ? 1 : 0, groups) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            _exit(4);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            _exit(3);
        }
        const char request[] = "{\"id\":1,\"command\":\"state\"}\n";
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) {
            _exit(2);
        }
        char answer[64] = {};
        ssize_t n = ::recv(fd, answer, sizeof answer - 1, 0);
        if (n > 0 && std::strncmp(answer, "{\"id\":1,\"ok\":true", 17) == 0) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(X10dTest, AClientOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run a client as another user";
    }
    // The socket where the other user can reach it, so that the daemon's
    // own check is what keeps it out.
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work / "run", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    auto& daemon = startDaemon();
    fs::permissions(socketPath(), fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                      ~fs::perms::others_exec);
    EXPECT_EQ(askAsAnotherUser(socketPath(), std::nullopt), 1);
    EXPECT_NE(daemon.output().find("refused a connection of uid 65534"), std::string::npos)
        << daemon.output();
    // The daemon's own user still gets in.
    auto client = connect();
    client->send(R"({"id":1,"command":"state"})"
                 "\n");
    EXPECT_EQ(client->readLine(), R"({"id":1,"ok":true,"result":{"units":[]}})");
}

TEST_F(X10dTest, TheSystemsDaemonLetsInTheMembersOfItsGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run a client as another user";
    }
    auto users = getgrnam("users");
    if (users == nullptr) {
        GTEST_SKIP() << "this computer has no group 'users' to stand in for x10";
    }
    const gid_t gid = users->gr_gid;
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work / "run", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_exec);
    startDaemon({"--system"}, {"X10D_PEER_GROUP=users"});
    struct stat st {};
    ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(askAsAnotherUser(socketPath(), gid), 0);
    // A member of another group cannot even reach it; made reachable, it is
    // refused all the same.
    fs::permissions(socketPath(), fs::perms::others_read | fs::perms::others_write,
                    fs::perm_options::add);
    EXPECT_EQ(askAsAnotherUser(socketPath(), std::nullopt), 1);
}

// ---------------------------------------------------------------------------
// systemd's notifications, and the command line.

TEST_F(X10dTest, ReadyAndWatchdogNotifiedOnTheNotifySocket) {
    const fs::path notify = work / "notify";
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notify.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The watchdog is the daemon's own: WATCHDOG_PID is its pid, which the
    // shell it is started from hands on by exec.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "WATCHDOG_PID=$$; export WATCHDOG_PID; exec \"$0\" \"$@\""};
    for (const std::string& a : daemonArgs()) {
        argv.push_back(a);
    }
    startDaemonAt(socketPath(), argv, {"NOTIFY_SOCKET=" + notify.string(), "WATCHDOG_USEC=400000"});
    bool ready = false, watchdog = false;
    eventually([&] {
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
            if (n <= 0) {
                break;
            }
            std::string message(buffer, static_cast<size_t>(n));
            ready = ready || ("\n" + message + "\n").find("\nREADY=1\n") != std::string::npos;
            watchdog =
                watchdog || ("\n" + message + "\n").find("\nWATCHDOG=1\n") != std::string::npos;
        }
        return ready && watchdog;
    });
    ::close(fd);
    EXPECT_TRUE(ready);
    EXPECT_TRUE(watchdog);
}

TEST_F(X10dTest, HelpVersionAndUsageErrors) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string starts;
    } cases[] = {
        {{"--version"}, 0, "x10d " X10_VERSION "\n"},
        {{"--help"}, 0, "Usage: x10d [--system] [--port PORT]"},
        {{"--bogus"}, 2, "x10d: unknown option '--bogus'\nTry 'x10d --help'.\n"},
        {{"--port"}, 2, "x10d: --port needs a port, COM1 to COM4, or a device\n"},
        {{"now"}, 2, "x10d: x10d takes no arguments, only options: 'now'\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::vector<std::string> argv = {X10D_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const fs::path out = work / ("cli" + std::to_string(n++));
        DaemonProcess p(argv, environment(), out);
        EXPECT_EQ(p.waitExit(), c.status) << c.args.front();
        EXPECT_EQ(p.output().rfind(c.starts, 0), 0u) << p.output();
    }
    EXPECT_FALSE(fs::exists(socketPath()));
}

}  // namespace

// ---------------------------------------------------------------------------
// The window's virtual port: a raw client on the link beside the socket,
// writing the window's frames and reading what the interface would answer.

namespace {

class WindowPort {
  public:
    explicit WindowPort(const fs::path& link) {
        eventually([&] {
            fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            return fd_ >= 0;
        });
    }
    ~WindowPort() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    WindowPort(const WindowPort&) = delete;
    WindowPort& operator=(const WindowPort&) = delete;

    bool open() const { return fd_ >= 0; }
    // Empties both queues, as the window's serial driver does when it sets
    // the line up.
    void flush() const { ASSERT_EQ(::tcflush(fd_, TCIOFLUSH), 0); }
    void write(const Bytes& bytes) const {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What has come, once it ends with `last`, or at the deadline.
    Bytes readThrough(const Bytes& last, std::chrono::milliseconds deadline = 20s) {
        eventually(
            [&] {
                uint8_t buffer[4096];
                ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    got_.insert(got_.end(), buffer, buffer + n);
                }
                return got_.size() >= last.size() &&
                       std::equal(last.begin(), last.end(),
                                  got_.end() - static_cast<long>(last.size()));
            },
            deadline);
        Bytes out = got_;
        got_.clear();
        return out;
    }
    // What has come, once at least `count` bytes have, or at the deadline.
    Bytes read(size_t count, std::chrono::milliseconds deadline = 20s) {
        eventually(
            [&] {
                uint8_t buffer[256];
                ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    got_.insert(got_.end(), buffer, buffer + n);
                }
                return got_.size() >= count;
            },
            deadline);
        Bytes out = got_;
        got_.clear();
        return out;
    }

  private:
    int fd_ = -1;
    Bytes got_;
};

Bytes sync(std::initializer_list<uint8_t> counted) {
    Bytes b(6, 0xFF);
    for (uint8_t c : counted) {
        b.push_back(c);
    }
    return b;
}

// How many bytes the master of a raw pseudo-terminal takes while the program
// that has its device open reads none: what a window that stops reading
// holds before x10d has to keep the rest.
size_t ptyHolds() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return 0;
    }
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    const int device = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    size_t held = 0;
    const Bytes chunk(512, 0xFF);
    for (;;) {
        const ssize_t n = ::write(master, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        held += static_cast<size_t>(n);
    }
    ::close(device);
    ::close(master);
    return held;
}

// Report number n of a stall: On of house code A, its mask the number.
Bytes stallReport(unsigned n) {
    const auto lo = static_cast<uint8_t>(n & 0xFF);
    const auto hi = static_cast<uint8_t>(n >> 8);
    return sync({0x01, 0x62, lo, hi, 0x00, static_cast<uint8_t>(0x62 + lo + hi)});
}

// The reports in what the window read, each parsed as the window parses a
// message: six 0xFF, the report's 0x01, four counted bytes and their
// checksum; their numbers in the order read. The first message that is not
// whole ends the parse and is told in `fault`.
std::vector<unsigned> stallReports(const Bytes& bytes, std::string* fault) {
    std::vector<unsigned> numbers;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto is = [&](size_t i, uint8_t b) {
            return at + i < bytes.size() && bytes[at + i] == b;
        };
        bool whole = at + 12 <= bytes.size() && is(6, 0x01);
        for (size_t i = 0; i < 6 && whole; i++) {
            whole = is(i, 0xFF);
        }
        if (whole) {
            const uint8_t sum = static_cast<uint8_t>(bytes[at + 7] + bytes[at + 8] + bytes[at + 9] +
                                                     bytes[at + 10]);
            whole = bytes[at + 11] == sum && bytes[at + 7] == 0x62;
        }
        if (!whole) {
            const size_t end = std::min(bytes.size(), at + 24);
            *fault = "no whole report at byte " + std::to_string(at) + ": " +
                     hex(Bytes(bytes.begin() + static_cast<long>(at),
                               bytes.begin() + static_cast<long>(end)));
            return numbers;
        }
        numbers.push_back(static_cast<unsigned>(bytes[at + 9] << 8 | bytes[at + 8]));
        at += 12;
    }
    return numbers;
}

}  // namespace

TEST_F(X10dTest, TheWindowsClockRequestOnTheVirtualPortGetsTheInterfacesReply) {
    startDaemon();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    window.write(frame({0x04}));
    EXPECT_EQ(hex(window.read(12)), hex(sync({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E})));
    EXPECT_EQ(received(17), frame({0x04}));
}

TEST_F(X10dTest, TheWindowsOnFrameReachesTheLineByteForByteAndItsReplyComesBack) {
    startDaemon();
    auto watcher = subscriber();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    window.write(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(hex(received(22)), hex(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2})));
    EXPECT_EQ(hex(window.read(19)),
              hex(join(sync({0x01}), sync({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}))));
    std::string command = watcher->readLineWith("\"event\":\"command\"");
    EXPECT_NE(command.find(R"("source":"window","command":"on","house":"A","units":[1])"),
              std::string::npos)
        << command;
}

TEST_F(X10dTest, AnotherClientsCommandAndTheLinesReportsAreWrittenToTheWindowAsReports) {
    writeProfile(kUnitsProfile);
    startDaemon();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    auto client = connect();
    client->send(R"({"id":1,"command":"off","units":["A1"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    EXPECT_EQ(hex(window.read(12)), hex(sync({0x01, 0x63, 0x00, 0x80, 0x00, 0xE3})));

    client->send(R"({"id":2,"command":"dim","units":["A3"],"level":8})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":2,"ok":true,"result":{}})");
    // In the line's numbering: Dim is 4.
    EXPECT_EQ(hex(window.read(12)), hex(sync({0x01, 0x64, 0x00, 0x20, 0x80, 0x04})));

    simulator->sendReport(2, 5, 0x8000);  // C1 brightened by another controller
    EXPECT_EQ(hex(window.read(12)), hex(sync({0x01, 0x25, 0x00, 0x80, 0x00, 0xA5})));
}

TEST_F(X10dTest, NothingIsWrittenToTheWindowWhileItsRequestIsOut) {
    startDaemon();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    simulator->setLate(700ms);
    auto client = connect();
    client->send(R"({"id":1,"command":"off","units":["A2"]})"
                 "\n");
    ASSERT_EQ(received(22), frame({0x01, 0x03, 0x60, 0x00, 0x40, 0xA3}));
    // Queued behind the other client's: its report comes only after this
    // reply.
    window.write(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    EXPECT_EQ(hex(window.read(31)),
              hex(join(join(sync({0x01}), sync({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2})),
                       sync({0x01, 0x63, 0x00, 0x40, 0x00, 0xA3}))));
}

TEST_F(X10dTest, TheWindowGoneMidExchangeChangesNothingAndAFreshPortIsServed) {
    startDaemon();
    const fs::path link = work / "run" / "COM1";
    std::string first;
    {
        WindowPort window(link);
        ASSERT_TRUE(window.open());
        first = fs::read_symlink(link).string();
        struct stat st {};
        ASSERT_EQ(::stat(link.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        simulator->setLate(500ms);
        window.write(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
        ASSERT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    }  // gone before its reply
    simulator->setLate(0ms);
    simulator->clearReceived();
    auto client = connect();
    client->send(R"({"id":1,"command":"clock"})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""),
              R"({"id":1,"ok":true,"result":{"days":["Wed"],"time":"13:45","base":"A"}})");

    ASSERT_TRUE(eventually([&] { return fs::read_symlink(link).string() != first; }));
    struct stat st {};
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    WindowPort next(link);
    ASSERT_TRUE(next.open());
    next.write(frame({0x04}));
    EXPECT_EQ(hex(next.read(12)), hex(sync({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E})));
}

TEST_F(X10dTest, AWindowRequestBehindALongOneIsDroppedUnsentAndTheWindowGetsNothing) {
    startDaemon();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    simulator->setLate(2500ms);
    auto client = connect();
    client->send(R"({"id":1,"command":"all-lamps-fade","house":"A"})"
                 "\n");
    ASSERT_EQ(received(22), frame({0x01, 0x04, 0x60, 0xFF, 0xFF, 0x62}));
    // The window's On waits 2 s; the fade takes 2.5 s of the line.
    window.write(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    simulator->setLate(0ms);
    client->send(R"({"id":2,"command":"on","units":["A2"]})"
                 "\n");
    EXPECT_EQ(client->readLineWith("\"ok\""), R"({"id":2,"ok":true,"result":{}})");
    // The line had the fade and then the On of A2, never the window's.
    EXPECT_EQ(hex(received(44)), hex(join(frame({0x01, 0x04, 0x60, 0xFF, 0xFF, 0x62}),
                                          frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}))));
    // The window heard the two commands as reports, and no reply.
    EXPECT_EQ(hex(window.read(24)), hex(join(sync({0x01, 0x64, 0xFF, 0xFF, 0x00, 0x62}),
                                             sync({0x01, 0x62, 0x00, 0x40, 0x00, 0xA2}))));
}

TEST_F(X10dTest, WhileTheLineIsDownTheWindowGetsNoAnswerAndOnceBackItWorks) {
    startDaemon();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    auto watcher = subscriber();
    simulator.reset();  // the adapter pulled out
    EXPECT_NE(watcher->readLineWith("\"event\":\"line\""), "");
    window.write(frame({0x04}));
    EXPECT_EQ(hex(window.read(1, 2500ms)), "");

    startSimulator();
    std::string found = watcher->readLineWith("\"event\":\"line\"");
    EXPECT_NE(found.find(R"("state":"found")"), std::string::npos) << found;
    window.write(frame({0x04}));
    EXPECT_EQ(hex(window.read(12)), hex(sync({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E})));
    // The frame written while the line was down never went out.
    EXPECT_EQ(hex(received(17)), hex(frame({0x04})));
}

// A window that stops reading while the line sends report after report: the
// line never waits for it, and once it reads again every message it gets is
// whole and in the order the line sent them.
class X10dStallTest : public X10dTest {
  protected:
    // Sends reports 1 to `count` on the line while the window reads
    // nothing, and returns once x10d has had them all: a clock request
    // behind them is answered only after the line's reports before it.
    void stall(unsigned count) {
        for (unsigned n = 1; n <= count; n++) {
            simulator->sendReport(0, 2, static_cast<uint16_t>(n));
        }
        auto client = connect();
        client->send(R"({"id":1,"command":"clock"})"
                     "\n");
        ASSERT_EQ(client->readLineWith("\"ok\"", 60s),
                  R"({"id":1,"ok":true,"result":{"days":["Wed"],"time":"13:45","base":"A"}})");
    }
};

TEST_F(X10dStallTest, AfterAStallTheWindowReadsEveryReportWholeAndInOrder) {
    auto& daemon = startDaemon();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    const size_t holds = ptyHolds();
    ASSERT_GT(holds, 0u);
    // Half of x10d's 64 KiB beyond what the device holds.
    const auto count = static_cast<unsigned>((holds + 32 * 1024) / 12);
    stall(count);
    std::string fault;
    std::vector<unsigned> numbers = stallReports(window.readThrough(stallReport(count)), &fault);
    EXPECT_EQ(fault, "");
    std::vector<unsigned> expected;
    for (unsigned n = 1; n <= count; n++) {
        expected.push_back(n);
    }
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(daemon.output().find("stopped reading"), std::string::npos) << daemon.output();
}

TEST_F(X10dStallTest, PastTheBoundTheOldestReportsKeptGoWholeAndTheNewestCome) {
    auto& daemon = startDaemon();
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    const size_t holds = ptyHolds();
    ASSERT_GT(holds, 0u);
    // Half as much again as the device and x10d's 64 KiB hold.
    const auto count = static_cast<unsigned>((holds + 96 * 1024) / 12);
    stall(count);
    std::string fault;
    std::vector<unsigned> numbers = stallReports(window.readThrough(stallReport(count)), &fault);
    EXPECT_EQ(fault, "");
    ASSERT_FALSE(numbers.empty());
    // The oldest that the device took, then the newest that x10d kept: in
    // order, with reports dropped between them. Mostly one run of them; but
    // the kernel moves what a pseudo-terminal holds on to its reader's side
    // at its own time, so the device may take some more while reports are
    // being dropped, and a loaded machine sees two runs or more.
    EXPECT_EQ(numbers.front(), 1u);
    EXPECT_EQ(numbers.back(), count);
    EXPECT_LT(numbers.size(), count);
    size_t gaps = 0;
    for (size_t i = 1; i < numbers.size(); i++) {
        EXPECT_LT(numbers[i - 1], numbers[i]) << "at " << i;
        gaps += numbers[i] != numbers[i - 1] + 1 ? 1 : 0;
    }
    EXPECT_GE(gaps, 1u);
    const std::string log = daemon.output();
    const std::string note = "the window has stopped reading its port";
    EXPECT_NE(log.find(note), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find(note), log.rfind(note)) << "told once";
}

TEST_F(X10dStallTest, WhatWasKeptBeforeTheWindowEmptiedItsQueueIsNotWrittenToIt) {
    startDaemon();
    const size_t holds = ptyHolds();
    ASSERT_GT(holds, 0u);
    // Reports while no window has the port: more than the device holds.
    stall(static_cast<unsigned>((holds + 32 * 1024) / 12));
    WindowPort window(work / "run" / "COM1");
    ASSERT_TRUE(window.open());
    window.flush();
    // Its clock request, read after the flush, is answered with the clock
    // alone: nothing of what was kept comes before it, or after.
    window.write(frame({0x04}));
    const Bytes clock = sync({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E});
    EXPECT_EQ(window.readThrough(clock), clock);
    simulator->sendReport(0, 2, 0x8000);
    EXPECT_EQ(window.readThrough(stallReport(0x8000)), stallReport(0x8000));
}
