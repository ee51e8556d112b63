// x10d on a real MQTT broker: Debian's mosquitto, started by the test on
// 127.0.0.1 at a free port with a configuration of the test's own, and
// libmosquitto as the other side (a phone, Home Assistant), against x10d in
// a process of its own on the simulated interface on a pseudo-terminal. The
// frames on the line are checked byte for byte, the retained messages read
// back by a fresh subscriber.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pty_server.h"
#include "support/frames.h"
#include "support/mqtt_broker.h"
#include "support/socket_client.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Broker;
using testsupport::Bytes;
using testsupport::eventually;
using testsupport::frame;
using testsupport::Knocks;
using testsupport::Peer;
using testsupport::Process;
using testsupport::readFile;
using testsupport::SocketClient;
using testsupport::writeFile;

namespace {

Bytes join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string node = name;
    for (char& c : node) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
            c = '_';
        }
    }
    return node;
}

constexpr const char* kProfile =
    "[Interface]\nPort=COM1:\n"
    "[Units]\nA1=\nA2=\nA3=\nA4=\n"
    "[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n"
    "[A2]\nDESCR=Kettle\nTYPE=Appliance\n"
    "[A3]\nDESCR=Doorbell\nTYPE=Misc\n"
    "[A4]\nDESCR=Gadget\nTYPE=Gizmo\n";

class MqttTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::mqttFailure = [](const std::string& what) { ADD_FAILURE() << what; };
        char pattern[] = "/tmp/x10d-mqtt-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::replace);
        for (const char* dir : {"profile", "run", "home", "runtime"}) {
            fs::create_directories(work / dir);
        }
        fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
        simulators[1] = simulator(1);
    }
    void TearDown() override {
        daemons.clear();
        simulators.clear();
        broker.reset();
        fs::remove_all(work);
    }

    // The simulated interface at work/ttyN: answering at once.
    std::unique_ptr<cp290sim::PtyServer> simulator(int n) {
        cp290sim::PtyServer::Options o;
        o.linkPath = (work / ("tty" + std::to_string(n))).string();
        o.fast = true;
        return std::make_unique<cp290sim::PtyServer>(o);
    }

    void writeProfile(const std::string& text) {
        // As the window writes it: a new file renamed over the old one.
        writeFile(work / "profile" / "X10.INI.new", text);
        fs::rename(work / "profile" / "X10.INI.new", work / "profile" / "X10.INI");
    }

    std::vector<std::string> environment() const {
        return {
            "PATH=/usr/bin:/bin",
            "HOME=" + (work / "home").string(),
            "X10_PROFILE_DIR=" + (work / "profile").string(),
            "XDG_RUNTIME_DIR=" + (work / "runtime").string(),
            "X10_COM1=" + (work / "tty1").string(),
            "X10_COM2=" + (work / "tty2").string(),
            "TZ=UTC",
            "TSAN_OPTIONS=" +
                std::string(std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : ""),
        };
    }

    fs::path socketPath(int n) const {
        return work / "run" / ("x10-" + std::to_string(n) + ".sock");
    }

    // x10d number n on the broker, on COMn; its socket answering.
    Process& startDaemon(const std::vector<std::string>& more = {}, int n = 1,
                         bool waitForSocket = true) {
        std::vector<std::string> args = {X10D_BINARY,
                                         "--port",
                                         "COM" + std::to_string(n),
                                         "--socket",
                                         socketPath(n).string(),
                                         "--state",
                                         (work / ("state" + std::to_string(n))).string(),
                                         "--mqtt-host",
                                         "127.0.0.1",
                                         "--mqtt-port",
                                         std::to_string(broker->port())};
        args.insert(args.end(), more.begin(), more.end());
        daemons.push_back(std::make_unique<Process>(
            args, environment(), work / ("daemon" + std::to_string(daemons.size()) + ".log")));
        Process& d = *daemons.back();
        if (waitForSocket) {
            EXPECT_TRUE(eventually([&] {
                return SocketClient(socketPath(n).string()).connected();
            })) << d.output();
        }
        return d;
    }

    // SIGTERM: x10d says offline and ends with 0 (under ThreadSanitizer, a
    // report would have ended it otherwise).
    void stopDaemon(Process& d) {
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(), 0) << d.output();
        EXPECT_EQ(d.output().find("ThreadSanitizer"), std::string::npos) << d.output();
    }

    // Waits until interface n has received `count` bytes in all.
    Bytes received(size_t count, int n = 1) {
        simulators[n]->waitForReceived(count, 20s);
        return simulators[n]->receivedBytes();
    }

    fs::path work;
    std::unique_ptr<Broker> broker;
    std::map<int, std::unique_ptr<cp290sim::PtyServer>> simulators;
    std::vector<std::unique_ptr<Process>> daemons;
};

const std::string kNode = "x10/n1";

TEST_F(MqttTest, EveryCommandTopicSendsItsFrameAndTheStatesAreRetained) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    Process& d = startDaemon({"--node", "n1"});
    Peer phone(broker->port(), {kNode + "/#"});
    // Once connected: online, and every unit's state, retained.
    EXPECT_EQ(phone.payloadOf(kNode + "/status"), "online");
    for (const char* unit : {"A1", "A2", "A3", "A4"}) {
        EXPECT_EQ(phone.payloadOf(kNode + "/" + unit + "/state"), "OFF") << unit;
    }

    const struct {
        std::string topic, payload;
        Bytes wire;
        std::string unit, state;  // the state message it brings, if any
    } cases[] = {
        {"A1/set", "ON", frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}), "A1", "ON"},
        {"A2/set", "ON", frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}), "A2", "ON"},
        {"A2/set", "OFF", frame({0x01, 0x03, 0x60, 0x00, 0x40, 0xA3}), "A2", "OFF"},
        // Brightness 128 is level 8; 255 level 0, the brightest; 0 is Off.
        {"A1/brightness/set", "128", frame({0x01, 0x85, 0x60, 0x00, 0x80, 0x65}), "", ""},
        {"A1/brightness/set", "255", frame({0x01, 0x05, 0x60, 0x00, 0x80, 0xE5}), "", ""},
        {"A1/brightness/set", "0", frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3}), "A1", "OFF"},
        {"A/all/set", "ALL_ON", frame({0x01, 0x02, 0x60, 0xFF, 0xFF, 0x60}), "A3", "ON"},
        {"A/all/set", "ALL_OFF", frame({0x01, 0x03, 0x60, 0xFF, 0xFF, 0x61}), "A3", "OFF"},
        {"A/all/set", "ALL_LAMPS_DIM 3", frame({0x01, 0x35, 0x60, 0xFF, 0xFF, 0x93}), "A1", "ON"},
        {"A/all/set", "ALL_LAMPS_FADE", frame({0x01, 0x04, 0x60, 0xFF, 0xFF, 0x62}), "A1", "OFF"},
        {"C/all/set", "ALL_ON", frame({0x01, 0x02, 0x20, 0xFF, 0xFF, 0x20}), "", ""},
    };
    Bytes wire;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic + " " + c.payload);
        const size_t from = phone.next();
        phone.publish(kNode + "/" + c.topic, c.payload);
        wire = join(wire, c.wire);
        EXPECT_EQ(received(wire.size()), wire);
        if (!c.unit.empty()) {
            auto state = phone.waitFor(kNode + "/" + c.unit + "/state", from);
            ASSERT_TRUE(state.has_value());
            EXPECT_EQ(state->payload, c.state);
        }
        // Every command is an event as x10ctl's JSON lines give it.
        auto event = nlohmann::json::parse(phone.payloadOf(kNode + "/events", from));
        EXPECT_EQ(event["event"], "command");
        EXPECT_EQ(event["source"], "mqtt");
    }
    // The whole event of the first kind, as a subscriber of the socket sees it.
    const size_t from = phone.next();
    phone.publish(kNode + "/A1/set", "ON");
    wire = join(wire, frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(received(wire.size()), wire);
    auto event = nlohmann::json::parse(phone.payloadOf(kNode + "/events", from));
    event.erase("time");
    EXPECT_EQ(event,
              nlohmann::json::parse(R"({"event":"command","source":"mqtt","command":"on",)"
                                    R"("house":"A","units":[1],"descriptions":["Hall lamp"]})"));

    // Refused: nothing sent, the reason on the error topic and in the log.
    const std::string profile = (work / "profile" / "X10.INI").string();
    const struct {
        std::string topic, payload, error;
    } refused[] = {
        {"A9/set", "ON", "there is no unit A9 in " + profile},
        {"A9/brightness/set", "10", "there is no unit A9 in " + profile},
        {"A1/set", "on", "'on' is not ON or OFF"},
        {"A1/set", "TOGGLE", "'TOGGLE' is not ON or OFF"},
        {"A1/brightness/set", "300", "'300' is not a brightness from 0 to 255"},
        {"A/all/set", "ALL_LAMPS_DIM 16",
         "'ALL_LAMPS_DIM 16' is not ALL_ON, ALL_OFF, ALL_LAMPS_FADE or ALL_LAMPS_DIM and a level 0 "
         "to 15"},
        {"A01/set", "ON", "there is no such command topic"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.topic + " " + r.payload);
        const size_t at = phone.next();
        phone.publish(kNode + "/" + r.topic, r.payload);
        nlohmann::ordered_json expected = {
            {"topic", kNode + "/" + r.topic}, {"payload", r.payload}, {"error", r.error}};
        EXPECT_EQ(phone.payloadOf(kNode + "/error", at), expected.dump());
        EXPECT_TRUE(eventually([&] {
            return d.output().find(expected.dump()) != std::string::npos;
        })) << d.output();
    }
    // A command after them goes out alone: the refused ones sent nothing.
    const size_t before = phone.next();
    phone.publish(kNode + "/A2/set", "ON");
    wire = join(wire, frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}));
    EXPECT_EQ(received(wire.size()), wire);
    EXPECT_TRUE(phone.sees(kNode + "/A2/state", "ON", before));

    // A fresh subscriber reads the retained states and status back.
    Peer fresh(broker->port(), {kNode + "/+/state", kNode + "/status"});
    const std::map<std::string, std::string> states = {
        {"A1", "ON"}, {"A2", "ON"}, {"A3", "OFF"}, {"A4", "OFF"}};
    for (const auto& [unit, state] : states) {
        auto m = fresh.waitFor(kNode + "/" + unit + "/state");
        ASSERT_TRUE(m.has_value()) << unit;
        EXPECT_EQ(m->payload, state) << unit;
        EXPECT_TRUE(m->retained) << unit;
    }
    auto status = fresh.waitFor(kNode + "/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->payload, "online");
    EXPECT_TRUE(status->retained);

    // SIGTERM: offline, retained, before it goes.
    stopDaemon(d);
    Peer after(broker->port(), {kNode + "/status"});
    auto offline = after.waitFor(kNode + "/status");
    ASSERT_TRUE(offline.has_value());
    EXPECT_EQ(offline->payload, "offline");
    EXPECT_TRUE(offline->retained);
}

TEST_F(MqttTest, ReportsOfTheLineBecomeStatesAndEventsAndALineDownRefusesCommands) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    Process& d = startDaemon({"--node", "n1"});
    Peer phone(broker->port(), {kNode + "/#"});
    ASSERT_EQ(phone.payloadOf(kNode + "/A1/state"), "OFF");

    size_t from = phone.next();
    simulators[1]->sendReport(0, 2, 0x8000);  // A1 On from a wall switch
    EXPECT_EQ(phone.payloadOf(kNode + "/A1/state", from), "ON");
    auto report = nlohmann::json::parse(phone.payloadOf(kNode + "/events", from));
    report.erase("time");
    EXPECT_EQ(report,
              nlohmann::json::parse(
                  R"({"event":"report","house":"A","units":[1],"descriptions":["Hall lamp"],)"
                  R"("all_units":false,"function":"On","code":2,"raw":"01 62 00 80 00 E2"})"));
    from = phone.next();
    simulators[1]->sendReport(0, 3, 0x4000);  // A2 Off
    simulators[1]->sendReport(0, 2, 0x4000);  // A2 On
    auto off = phone.waitFor(kNode + "/A2/state", from);
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->payload, "ON");  // A2 was off: only the On changes it

    // The line's own traffic, as cp290-sim --traffic makes it: states follow.
    from = phone.next();
    simulators[1]->setTrafficInterval(0ms, 20ms);
    simulators[1]->setTraffic(true);
    EXPECT_TRUE(phone.waitFor(kNode + "/events", from).has_value());
    simulators[1]->setTraffic(false);

    // The adapter pulled out: offline, and a command refused, not kept.
    from = phone.next();
    simulators.erase(1);
    EXPECT_EQ(phone.payloadOf(kNode + "/status", from), "offline");
    phone.publish(kNode + "/A1/set", "OFF");
    nlohmann::ordered_json refused = {
        {"topic", kNode + "/A1/set"},
        {"payload", "OFF"},
        {"error", "the line to the interface is down: the command is not sent and not kept"}};
    EXPECT_EQ(phone.payloadOf(kNode + "/error", from), refused.dump());

    from = phone.next();
    simulators[1] = simulator(1);  // put back
    EXPECT_EQ(phone.payloadOf(kNode + "/status", from), "online");
    // Nothing of the refused command went out on the new line.
    phone.publish(kNode + "/A3/set", "ON");
    EXPECT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x20, 0x82}));
    stopDaemon(d);
}

// Home Assistant's keys for an MQTT light and switch: each config field by
// field.
nlohmann::json expectedConfig(const std::string& unit, const std::string& name, bool light) {
    const std::string base = kNode + "/" + unit;
    // An entity id is in lower case: "A5" is "a5" in it.
    std::string lower = unit;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    nlohmann::json c = {
        {"name", name},
        {"unique_id", "n1_" + unit},
        {"default_entity_id", (light ? "light.n1_" : "switch.n1_") + lower},
        {"command_topic", base + "/set"},
        {"state_topic", base + "/state"},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"availability_topic", kNode + "/status"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device",
         {{"identifiers", {"x10d_n1"}},
          {"name", "X10 CP290 n1"},
          {"manufacturer", "X-10"},
          {"model", "CP290 on COM1 (/dev/null)"}}},
    };
    if (light) {
        c["brightness_command_topic"] = base + "/brightness/set";
        c["brightness_scale"] = 255;
        c["on_command_type"] = "brightness";
    } else {
        c["state_on"] = "ON";
        c["state_off"] = "OFF";
    }
    return c;
}

TEST_F(MqttTest, DiscoveryConfigsForEveryUnitFollowX10IniAndHomeAssistantsRestart) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    Process& d = startDaemon({"--node", "n1"});
    Peer ha(broker->port(), {"homeassistant/#"});
    const struct {
        std::string topic, unit, name;
        bool light;
    } units[] = {
        {"homeassistant/light/n1_A1/config", "A1", "Hall lamp", true},
        {"homeassistant/switch/n1_A2/config", "A2", "Kettle", false},
        {"homeassistant/switch/n1_A3/config", "A3", "Doorbell", false},
        {"homeassistant/switch/n1_A4/config", "A4", "Gadget", false},
    };
    auto model = [this](nlohmann::json c) {
        // The device's port is the daemon's: the link of the test's.
        c["device"]["model"] = "CP290 on COM1 (" + (work / "tty1").string() + ")";
        return c;
    };
    for (const auto& u : units) {
        auto m = ha.waitFor(u.topic);
        ASSERT_TRUE(m.has_value()) << u.topic;
        EXPECT_EQ(nlohmann::json::parse(m->payload), model(expectedConfig(u.unit, u.name, u.light)))
            << u.topic;
    }
    // Retained: a fresh subscriber has them all.
    {
        Peer fresh(broker->port(), {"homeassistant/+/+/config"});
        for (const auto& u : units) {
            auto m = fresh.waitFor(u.topic);
            ASSERT_TRUE(m.has_value()) << u.topic;
            EXPECT_TRUE(m->retained);
        }
    }

    // Home Assistant started again: every config once more.
    size_t from = ha.next();
    ha.publish("homeassistant/status", "online");
    for (const auto& u : units) {
        auto m = ha.waitFor(u.topic, from);
        ASSERT_TRUE(m.has_value()) << u.topic;
        EXPECT_FALSE(m->retained);  // sent to the subscribers as it is published
    }

    // The window edits X10.INI: A2 renamed, A4 deleted, A5 added; A1 and A3
    // as they were.
    from = ha.next();
    writeProfile(
        "[Interface]\nPort=COM1:\n"
        "[Units]\nA1=\nA2=\nA3=\nA5=\n"
        "[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n"
        "[A2]\nDESCR=Tea kettle\nTYPE=Appliance\n"
        "[A3]\nDESCR=Doorbell\nTYPE=Misc\n"
        "[A5]\nDESCR=Desk lamp\nTYPE=Lamp\n");
    auto added = ha.waitFor("homeassistant/light/n1_A5/config", from);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(nlohmann::json::parse(added->payload),
              model(expectedConfig("A5", "Desk lamp", true)));
    auto changed = ha.waitFor("homeassistant/switch/n1_A2/config", from);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(nlohmann::json::parse(changed->payload),
              model(expectedConfig("A2", "Tea kettle", false)));
    auto deleted = ha.waitFor("homeassistant/switch/n1_A4/config", from);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->payload, "");
    // The unchanged ones are not sent again.
    EXPECT_FALSE(ha.waitFor("homeassistant/light/n1_A1/config", from, 500ms).has_value());

    // The new unit takes commands; the deleted one is refused.
    Peer phone(broker->port(), {kNode + "/#"});
    EXPECT_EQ(phone.payloadOf(kNode + "/A5/state"), "OFF");
    phone.publish(kNode + "/A5/set", "ON");
    EXPECT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x08, 0x6A}));
    phone.publish(kNode + "/A4/set", "ON");
    EXPECT_NE(phone.payloadOf(kNode + "/error").find("there is no unit A4"), std::string::npos);

    // A retained empty config is all that is left of A4 for a fresh
    // subscriber: the broker forgets a retained message emptied.
    Peer fresh(broker->port(), {"homeassistant/+/+/config"});
    ASSERT_TRUE(fresh.waitFor("homeassistant/light/n1_A5/config").has_value());
    EXPECT_FALSE(fresh.waitFor("homeassistant/switch/n1_A4/config", 0, 500ms).has_value());
    // Its state is gone too; the others' stay.
    Peer states(broker->port(), {kNode + "/+/state"});
    EXPECT_TRUE(states.sees(kNode + "/A5/state", "ON"));
    EXPECT_TRUE(states.waitFor(kNode + "/A2/state").has_value());
    EXPECT_FALSE(states.waitFor(kNode + "/A4/state", 0, 500ms).has_value());
    stopDaemon(d);
}

TEST_F(MqttTest, AWrongPasswordIsRefusedAndSaidAndTheRightOneConnects) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker",
                                      std::make_pair(std::string("x10"), std::string("right-one")));
    writeFile(work / "wrong", "wrong-one\n");
    ::chmod((work / "wrong").c_str(), 0600);
    Process& wrong = startDaemon(
        {"--node", "n1", "--mqtt-user", "x10", "--mqtt-password-file", (work / "wrong").string()});
    EXPECT_TRUE(eventually([&] {
        return wrong.output().find("the MQTT broker 127.0.0.1:" + std::to_string(broker->port()) +
                                   " refused the connection: Connection Refused: not authorised. "
                                   "(check the MQTT user and its password file)") !=
               std::string::npos;
    })) << wrong.output();
    // The line is served all the same.
    SocketClient client(socketPath(1).string());
    client.send(R"({"id":1,"command":"on","units":["A1"]})"
                "\n");
    EXPECT_EQ(client.readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");
    stopDaemon(wrong);
    EXPECT_EQ(wrong.output().find("wrong-one"), std::string::npos) << wrong.output();

    writeFile(work / "right", "right-one\n");
    ::chmod((work / "right").c_str(), 0600);
    Process& right = startDaemon(
        {"--node", "n1", "--mqtt-user", "x10", "--mqtt-password-file", (work / "right").string()});
    Peer phone(broker->port(), {kNode + "/status"}, "x10", "right-one");
    EXPECT_EQ(phone.payloadOf(kNode + "/status"), "online");
    stopDaemon(right);
    EXPECT_EQ(right.output().find("right-one"), std::string::npos) << right.output();
}

TEST_F(MqttTest, APasswordFileOthersMayReadIsRefusedAndTheDaemonDoesNotStart) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    const fs::path file = work / "password";
    writeFile(file, "s3cret\n");
    ::chmod(file.c_str(), 0644);
    Process& d =
        startDaemon({"--mqtt-user", "x10", "--mqtt-password-file", file.string()}, 1, false);
    EXPECT_EQ(d.waitExit(), 1);
    EXPECT_EQ(d.output(), "x10d: error: the MQTT password file " + file.string() +
                              " may be read or written by others (mode 0644): refused; make it "
                              "the owner's alone (chmod 600 " +
                              file.string() + ")\n");
    // The line was never touched.
    EXPECT_EQ(simulators[1]->receivedBytes(), Bytes());
}

TEST_F(MqttTest, TheBrokerAwayForSecondsAndStartedAgain) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    Process& d = startDaemon({"--node", "n1"});
    {
        Peer phone(broker->port(), {kNode + "/#"});
        ASSERT_TRUE(phone.sees(kNode + "/status", "online"));
        phone.publish(kNode + "/A1/set", "ON");
        ASSERT_TRUE(phone.sees(kNode + "/A1/state", "ON"));
    }
    Bytes wire = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
    ASSERT_EQ(received(wire.size()), wire);

    broker->stop();
    // The broker away while x10d knocks at its port four times more (its
    // pauses 1, 2 and 4 s: more than seven seconds): a socket client is
    // served all along, one command for each knock.
    SocketClient client(socketPath(1).string());
    int id = 1;
    {
        Knocks knocks(broker->port());
        ASSERT_TRUE(knocks.bound());
        for (; id <= 4; id++) {
            const bool on = id % 2 == 0;
            client.send("{\"id\":" + std::to_string(id) + ",\"command\":\"" + (on ? "on" : "off") +
                        "\",\"units\":[\"A2\"]}\n");
            ASSERT_EQ(client.readLineWith("\"ok\""),
                      "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":{}}");
            wire = join(wire, on ? frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2})
                                 : frame({0x01, 0x03, 0x60, 0x00, 0x40, 0xA3}));
            ASSERT_EQ(received(wire.size()), wire);
            ASSERT_TRUE(knocks.waitFor(id, 120s)) << "x10d knocked " << knocks.seen() << " times";
        }
    }
    const std::string lastA2 = id % 2 == 0 ? "OFF" : "ON";  // the last one sent was id - 1
    broker->start();  // at the same port, with no retained message left

    // x10d is back by itself, with its status and every state again.
    Peer fresh(broker->port(), {kNode + "/#"});
    EXPECT_EQ(fresh.payloadOf(kNode + "/status", 0, 60s), "online");
    EXPECT_EQ(fresh.payloadOf(kNode + "/A1/state", 0, 60s), "ON");
    EXPECT_EQ(fresh.payloadOf(kNode + "/A2/state", 0, 60s), lastA2);
    EXPECT_NE(d.output().find("lost the MQTT broker"), std::string::npos) << d.output();
    // And it takes commands again.
    fresh.publish(kNode + "/A1/set", "OFF");
    wire = join(wire, frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3}));
    EXPECT_EQ(received(wire.size()), wire);
    stopDaemon(d);
}

TEST_F(MqttTest, TwoDaemonsOnOneBrokerEachUnderItsOwnNode) {
    writeProfile(kProfile);
    simulators[2] = simulator(2);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    // The nodes by default: the host name and the port.
    const std::string one = "x10/" + hostName() + "_COM1", two = "x10/" + hostName() + "_COM2";
    Process& first = startDaemon({}, 1);
    Process& second = startDaemon({}, 2);
    Peer phone(broker->port(), {"x10/#"});
    EXPECT_TRUE(phone.sees(one + "/status", "online"));
    EXPECT_TRUE(phone.sees(two + "/status", "online"));
    // Both have published their states before the commands.
    EXPECT_TRUE(phone.sees(one + "/A4/state", "OFF"));
    EXPECT_TRUE(phone.sees(two + "/A4/state", "OFF"));

    size_t from = phone.next();
    phone.publish(two + "/A1/set", "ON");
    EXPECT_EQ(received(22, 2), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_TRUE(phone.sees(two + "/A1/state", "ON", from));
    phone.publish(one + "/A2/set", "ON");
    EXPECT_EQ(received(22, 1), frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}));
    EXPECT_TRUE(phone.sees(one + "/A2/state", "ON", from));
    // Neither saw the other's command.
    EXPECT_EQ(simulators[1]->receivedBytes().size(), 22u);
    EXPECT_EQ(simulators[2]->receivedBytes().size(), 22u);
    EXPECT_FALSE(phone.sees(one + "/A1/state", "ON", 0, 300ms));
    EXPECT_FALSE(phone.sees(two + "/A2/state", "ON", 0, 300ms));

    // Home Assistant tells them apart.
    Peer ha(broker->port(), {"homeassistant/+/+/config"});
    EXPECT_TRUE(ha.waitFor("homeassistant/light/" + hostName() + "_COM1_A1/config").has_value());
    EXPECT_TRUE(ha.waitFor("homeassistant/light/" + hostName() + "_COM2_A1/config").has_value());
    stopDaemon(first);
    stopDaemon(second);
}

TEST_F(MqttTest, ABurstOfMessagesIsHandedToTheLoopWholeAndInOrder) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    Process& d = startDaemon({"--node", "n1"});
    Peer phone(broker->port(), {kNode + "/error"});
    Peer status(broker->port(), {kNode + "/status"});
    ASSERT_TRUE(status.sees(kNode + "/status", "online"));
    // Each refused at once: every message crosses from libmosquitto's
    // thread to the loop while the next ones come in behind it.
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; i++) {
        phone.publish(kNode + "/A1/set", "X" + std::to_string(i));
    }
    ASSERT_TRUE(eventually([&] { return phone.next() == kCount; }, 60s)) << phone.next() << "\n"
                                                                         << d.output();
    std::vector<Peer::Message> errors = phone.messages();
    for (int i = 0; i < kCount; i++) {
        const std::string payload = "X" + std::to_string(i);
        nlohmann::ordered_json expected = {{"topic", kNode + "/A1/set"},
                                           {"payload", payload},
                                           {"error", "'" + payload + "' is not ON or OFF"}};
        ASSERT_EQ(errors[static_cast<size_t>(i)].payload, expected.dump()) << i;
    }
    stopDaemon(d);
}

TEST_F(MqttTest, SighupReadsX10IniAgainWhereTheWatchCannotSeeIt) {
    // X10.INI a link to a file elsewhere, whose directory is not watched:
    // only SIGHUP tells x10d of its change.
    fs::create_directories(work / "elsewhere");
    writeFile(work / "elsewhere" / "X10.INI", kProfile);
    fs::create_symlink(work / "elsewhere" / "X10.INI", work / "profile" / "X10.INI");
    broker = std::make_unique<Broker>(work / "broker", std::nullopt);
    Process& d = startDaemon({"--node", "n1"});
    Peer ha(broker->port(), {"homeassistant/#"});
    ASSERT_TRUE(ha.waitFor("homeassistant/switch/n1_A4/config").has_value());

    writeFile(work / "elsewhere" / "X10.INI.new",
              std::string(kProfile) + "[Units]\nA5=\n[A5]\nDESCR=Desk lamp\nTYPE=Lamp\n");
    fs::rename(work / "elsewhere" / "X10.INI.new", work / "elsewhere" / "X10.INI");
    EXPECT_FALSE(ha.waitFor("homeassistant/light/n1_A5/config", 0, 500ms).has_value());
    d.signal(SIGHUP);
    auto added = ha.waitFor("homeassistant/light/n1_A5/config");
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(nlohmann::json::parse(added->payload)["name"], "Desk lamp");
    stopDaemon(d);
}

// A CA of the test's, the broker's certificate for 127.0.0.1 and a client's,
// all signed by it; a second CA, which signed another certificate of the
// broker's (server-other.crt) and nothing else.
void makeCertificates(const fs::path& dir) {
    fs::create_directories(dir);
    const std::string d = "'" + dir.string() + "'";
    const std::string script =
        "set -e; cd " + d +
        "; for ca in ca other; do openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
        "-subj /CN=x10-test-$ca -keyout $ca.key -out $ca.crt; done; "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out "
        "server.csr; printf 'subjectAltName=IP:127.0.0.1\\n' > san; "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile san -out server.crt; "
        "openssl x509 -req -in server.csr -CA other.crt -CAkey other.key -CAcreateserial -days 2 "
        "-extfile san -out server-other.crt; "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=x10d -keyout client.key -out client.csr; "
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-out client.crt; chmod 0644 *.key";
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
}

TEST_F(MqttTest, TlsWithTheBrokersCaAndAClientCertificate) {
    writeProfile(kProfile);
    const fs::path certs = work / "certs";
    makeCertificates(certs);
    fs::permissions(certs, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    const int tlsPort = testsupport::freePort();
    // The plain listener for the test's own client; TLS, asking for a
    // client certificate, for x10d.
    broker = std::make_unique<Broker>(
        work / "broker", std::nullopt,
        "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " +
            (certs / "ca.crt").string() + "\ncertfile " + (certs / "server.crt").string() +
            "\nkeyfile " + (certs / "server.key").string() + "\nrequire_certificate true\n");
    Peer phone(broker->port(), {"x10/+/status", kNode + "/A1/state"});

    // A CA that did not sign the broker's certificate: no connection, said.
    Process& wrong = startDaemon({"--node", "other", "--mqtt-port", std::to_string(tlsPort),
                                  "--mqtt-cafile", (certs / "other.crt").string(),
                                  "--mqtt-certfile", (certs / "client.crt").string(),
                                  "--mqtt-keyfile", (certs / "client.key").string()});
    EXPECT_TRUE(eventually([&] {
        return wrong.output().find("cannot connect to the MQTT broker 127.0.0.1:" +
                                   std::to_string(tlsPort)) != std::string::npos;
    })) << wrong.output();
    EXPECT_FALSE(phone.sees("x10/other/status", "online", 0, 500ms));
    stopDaemon(wrong);

    Process& d = startDaemon(
        {"--node", "n1", "--mqtt-port", std::to_string(tlsPort), "--mqtt-cafile",
         (certs / "ca.crt").string(), "--mqtt-certfile", (certs / "client.crt").string(),
         "--mqtt-keyfile", (certs / "client.key").string()},
        1);
    EXPECT_TRUE(phone.sees(kNode + "/status", "online")) << d.output();
    const size_t from = phone.next();
    phone.publish(kNode + "/A1/set", "ON");  // through the plain listener, to x10d over TLS
    EXPECT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_TRUE(phone.sees(kNode + "/A1/state", "ON", from));
    stopDaemon(d);
}

// The broker's certificate one that x10d's CA file did not sign: x10d
// cannot connect, and says why. The broker's keeper gives it a certificate
// of the right CA and starts it again, as one would, and x10d, untouched,
// is there within its pauses with its status and every state.
TEST_F(MqttTest, ABrokersCertificateRefusedThenReplacedIsReachedWithoutARestart) {
    writeProfile(kProfile);
    const fs::path certs = work / "certs";
    makeCertificates(certs);
    fs::permissions(certs, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    const int tlsPort = testsupport::freePort();
    auto listener = [&](const std::string& certificate) {
        return "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncertfile " +
               (certs / certificate).string() + "\nkeyfile " + (certs / "server.key").string() +
               "\n";
    };
    broker = std::make_unique<Broker>(work / "broker", std::nullopt, listener("server-other.crt"));
    Process& d = startDaemon({"--node", "n1", "--mqtt-port", std::to_string(tlsPort),
                              "--mqtt-cafile", (certs / "ca.crt").string()});
    EXPECT_TRUE(eventually([&] {
        return d.output().find("certificate verify failed") != std::string::npos;
    })) << d.output();

    broker->stop();
    broker->configure(listener("server.crt"));
    broker->start();
    Peer fresh(broker->port(), {kNode + "/#"});
    EXPECT_EQ(fresh.payloadOf(kNode + "/status", 0, 60s), "online") << d.output();
    for (const char* unit : {"A1", "A2", "A3", "A4"}) {
        EXPECT_EQ(fresh.payloadOf(kNode + "/" + unit + "/state", 0, 60s), "OFF") << unit;
    }
    fresh.publish(kNode + "/A1/set", "ON");
    EXPECT_EQ(received(22), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    stopDaemon(d);
}

// No broker yet when x10d starts (its port closed): x10d serves its
// socket, and is on the broker by itself once the broker has come, five
// seconds later.
TEST_F(MqttTest, ABrokerStartedAfterTheDaemonIsReachedByItself) {
    writeProfile(kProfile);
    broker = std::make_unique<Broker>(work / "broker", std::nullopt, "", false);
    Process& d = startDaemon({"--node", "n1"});
    EXPECT_TRUE(eventually([&] {
        return d.output().find("cannot connect to the MQTT broker 127.0.0.1:" +
                               std::to_string(broker->port())) != std::string::npos;
    })) << d.output();
    // The broker comes once x10d has tried its port twice more.
    {
        Knocks knocks(broker->port());
        ASSERT_TRUE(knocks.bound());
        ASSERT_TRUE(knocks.waitFor(2, 120s)) << "x10d knocked " << knocks.seen() << " times";
    }
    broker->start();
    Peer fresh(broker->port(), {kNode + "/#"});
    EXPECT_EQ(fresh.payloadOf(kNode + "/status", 0, 60s), "online") << d.output();
    EXPECT_EQ(fresh.payloadOf(kNode + "/A1/state", 0, 60s), "OFF");
    stopDaemon(d);
}

}  // namespace
