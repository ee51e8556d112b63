// The schedule inside x10d's server, its clock the test's: a week of the
// example's runs reach the simulated interface on its pseudo-terminal, the
// frames on the line checked byte for byte in time order, each told to
// subscribers as a command of source schedule; the schedule requests
// answered over the server's seam.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-event.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log.h"
#include "pty_server.h"
#include "schedule_plan.h"
#include "schedule_service.h"
#include "server.h"
#include "support/frames.h"
#include "support/time_zone.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace x10d;
using testsupport::Bytes;
using testsupport::frame;

namespace {

// Runs a real server against a simulated interface in a temporary directory, with the schedule's
// clock held in `now`. A test writes the schedule file, sets `now`, starts the service, then moves
// `now` forward and calls tick(); pump() or received() works the server's event loop so that the
// effects come out. They are gathered in three places: bytes at the simulator, event lines at a
// subscribed local client, and log messages in `notes`. The file and `now` must be ready before
// startSchedule().
class ScheduleX10dTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests write their times as New York wall clock and expect its offsets, -05:00 and
        // -04:00, in the answers, so the zone is fixed before any time is worked out.
        setenv("TZ", "America/New_York", 1);
        tzset();
        // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/tmp/x10d-schedule-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        for (const char* dir : {"profile", "run", "runtime"}) {
            fs::create_directories(work / dir);
        }
        fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("X10_PROFILE_DIR", (work / "profile").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
        cp290sim::PtyServer::Options o;
        o.linkPath = (work / "tty").string();
        o.fast = true;
        simulator = std::make_unique<cp290sim::PtyServer>(o);

        ServerConfig config;
        config.profile.file = work / "profile" / "X10.INI";
        for (uint16_t unit : {1, 2, 5}) {
            config.profile.units.push_back(ProfileUnit{0, unit, true, "", "Lamp"});
        }
        // The first test's schedule calls this unit "porch LIGHT" and expects A1's frames, so a
        // description has to match whatever its case.
        config.profile.units[0].descr = "Porch light";
        config.paths.port = PortChoice{"COM1", (work / "tty").string()};
        config.paths.portName = "COM1";
        config.paths.socket = work / "run" / "COM1.sock";
        config.paths.state = work / "state";
        log.useJournal([this](const std::vector<std::string>& fields) {
            for (const std::string& f : fields) {
                // Only the message text is kept: "MESSAGE=" is 8 characters long, and substr(8)
                // starts just after it.
                if (f.rfind("MESSAGE=", 0) == 0) {
                    notes.push_back(f.substr(8));
                }
            }
            return 0;
        });
        server = std::make_unique<Server>(std::move(config), log);
        ASSERT_FALSE(server->start());
        // A subscriber inside the daemon, to see the commands as clients do.
        watcher = server->addLocalClient("test", [this](const std::string& line) {
            if (line.find("\"event\":\"command\"") != std::string::npos) {
                events.push_back(line);
            }
            if (line.find("\"event\":\"line\"") != std::string::npos) {
                lineEvents.push_back(line);
            }
        });
        protocol::Request subscribe;
        subscribe.id.json = "1";
        subscribe.command = protocol::SubscribeRequest{};
        // Being added is not enough for the watcher: it sends a subscribe request as any client
        // would, before a schedule is started, so that the first run's events are already caught.
        server->submit(watcher, subscribe);
    }
    void TearDown() override {
        // The service was given a reference to the server, so it goes first; the directory goes
        // last, when nothing that uses its files is left.
        service.reset();
        server.reset();
        simulator.reset();
        fs::remove_all(work);
        unsetenv("X10_PROFILE_DIR");
        unsetenv("XDG_RUNTIME_DIR");
    }

    void writeSchedule(const std::string& text) {
        // The stream is a temporary, closed at the end of the statement, so the whole text is on
        // disk before the service reads it. An earlier schedule is overwritten.
        std::ofstream(work / "profile" / "schedule.ini", std::ios::binary) << text;
    }
    // The clock lambda reads `now` at each call, so a test moves time simply by assigning to it.
    // `seen` names a file that outlives the service; giving the same path to a second start lets
    // it tell which runs fell in between.
    void startSchedule(std::optional<fs::path> seen = std::nullopt) {
        service = std::make_unique<ScheduleService>(*server, log, work / "profile" / "schedule.ini",
                                                    std::nullopt, std::move(seen),
                                                    [this] { return now; });
    }
    // The loop's pending work done, without waiting.
    void pump() {
        // A timeout of 0 makes sd_event_run return 0 as soon as nothing is pending, which ends the
        // loop; the bound of 20 keeps a source that is always ready from holding the test for
        // ever.
        for (int i = 0; i < 20 && sd_event_run(server->loop(), 0) > 0; i++) {
        }
    }
    // Until the interface has received `count` bytes, the loop at work.
    Bytes received(size_t count) {
        // Each pass waits at most 10 ms, as sd_event_run counts in microseconds. A timeout is not
        // reported here: the bytes that did come are returned, and the caller's comparison fails
        // on them.
        testsupport::eventually(
            [&] {
                sd_event_run(server->loop(), 10'000);
                return simulator->receivedBytes().size() >= count;
            },
            60s);
        return simulator->receivedBytes();
    }
    // The answer has to come within submit(), since the loop is not run here. The client is
    // removed before returning because its callback holds a reference to the local `answer`.
    std::string ask(protocol::ScheduleRequest::What what, uint16_t count = 10) {
        std::string answer;
        ClientId asker =
            server->addLocalClient("asker", [&answer](const std::string& line) { answer = line; });
        protocol::Request r;
        r.id.json = "7";
        r.command = protocol::ScheduleRequest{what, count};
        server->submit(asker, r);
        server->removeLocalClient(asker);
        return answer;
    }

    static std::time_t at(schedule::Date date, int hour, int minute) {
        // The time is passed as minutes from midnight: 23:30 is 23 * 60 + 30 = 1410.
        return schedule::localMoment(date, hour * 60 + minute);
    }

    // Declared first, it is built before SetUp changes TZ and destroyed after all the other
    // members.
    testsupport::SavedTimeZone saved;
    fs::path work;
    Log log;
    std::unique_ptr<cp290sim::PtyServer> simulator;
    std::unique_ptr<Server> server;
    std::unique_ptr<ScheduleService> service;
    ClientId watcher = 0;
    std::vector<std::string> events, lineEvents, notes;
    std::time_t now = 0;

    bool noted(const std::string& part) const {
        for (const std::string& n : notes) {
            if (n.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ScheduleX10dTest, AWeekOfTheExampleReachesTheLineByteForByteInTimeOrder) {
    writeSchedule(
        "[Schedule]\n"
        "porch on = \"porch LIGHT\" on at dusk+15 daily\n"
        "porch off = A1 off at 23:30 Mon-Fri\n"
        "coffee = A5 on at 06:45 Mon-Fri\n"
        "hall = A2 dim 8 at 19:00 daily security 60\n"
        "tree = P16 on at 17:00 today\n"
        "[Place]\n"
        "Latitude=42.36\n"
        "Longitude=-71.06\n");
    now = at({2026, 6, 15}, 0, 0);  // a Monday
    startSchedule();
    // Every minute of the week, as the timer would come.
    for (std::time_t t = now; t <= at({2026, 6, 21}, 23, 59); t += 60) {
        // The clock is set before the tick that reads it. Seven days of 1440 minutes make 10080
        // ticks, the first at the very minute the service started.
        now = t;
        service->tick();
        pump();
    }
    // In each of these frames the last byte is the low byte of the sum of the four before it: for
    // the dim, 0x85 + 0x60 + 0x00 + 0x40 = 0x125, so 0x25. The two bytes before it hold the unit
    // as one bit: unit 1 is 0x00 0x80, unit 5 is 0x00 0x08, unit 16 is 0x01 0x00.
    const Bytes a1On = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
    const Bytes a1Off = frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3});
    const Bytes a5On = frame({0x01, 0x02, 0x60, 0x00, 0x08, 0x6A});
    const Bytes a2Dim8 = frame({0x01, 0x85, 0x60, 0x00, 0x40, 0x25});
    const Bytes p16On = frame({0x01, 0x02, 0xC0, 0x01, 0x00, 0xC3});
    // Monday to Friday: coffee, (the tree on Monday), hall, porch on, porch
    // off; Saturday and Sunday: hall, porch on.
    std::vector<Bytes> day = {a5On, a2Dim8, a1On, a1Off};
    Bytes expected;
    for (int d = 0; d < 7; d++) {
        std::vector<Bytes> frames = d < 5 ? day : std::vector<Bytes>{a2Dim8, a1On};
        if (d == 0) {
            // The tree's 17:00 falls after the coffee at 06:45 and before the hall, so its frame
            // goes second; "today" is the Monday on which the service started, so no other day has
            // it.
            frames.insert(frames.begin() + 1, p16On);
        }
        for (const Bytes& f : frames) {
            expected.insert(expected.end(), f.begin(), f.end());
        }
    }
    EXPECT_EQ(received(expected.size()), expected);
    // Five weekdays of 4 runs, two weekend days of 2, and the tree once: 20 + 4 + 1 = 25. The
    // assertion also guards the use of events[1] below.
    ASSERT_EQ(events.size(), 25u);
    for (const std::string& e : events) {
        EXPECT_NE(e.find("\"source\":\"schedule\""), std::string::npos) << e;
    }
    EXPECT_NE(events[1].find("\"house\":\"P\",\"units\":[16]"), std::string::npos) << events[1];
}

TEST_F(ScheduleX10dTest, TheRequestsAnswerWithTheEventsTheirRunsAndTheBadLines) {
    writeSchedule(
        "[Schedule]\n"
        "off = A1 off at 23:30 daily\n"
        "bad = A1 on at 25:00 daily\n"
        "on = A2 on at 02:30 on 2026-03-08\n");
    // From noon, three runs are due: tonight's, the single one, and tomorrow's. Clocks go from
    // 02:00 to 03:00 on 2026-03-08, so 02:30 does not exist that day and the run is expected at
    // 03:00, already at -04:00. The bad line does not keep the good ones from running.
    now = at({2026, 3, 7}, 12, 0);
    startSchedule();
    EXPECT_EQ(
        ask(protocol::ScheduleRequest::What::Next, 3),
        R"({"id":7,"ok":true,"result":{"runs":[)"
        R"({"time":"2026-03-07T23:30:00-05:00","name":"off","event":"A1 off at 23:30 daily"},)"
        R"({"time":"2026-03-08T03:00:00-04:00","name":"on","event":"A2 on at 02:30 on 2026-03-08"},)"
        R"({"time":"2026-03-08T23:30:00-04:00","name":"off","event":"A1 off at 23:30 daily"}]}})"
        "\n");
    const std::string file = (work / "profile" / "schedule.ini").string();
    EXPECT_EQ(
        ask(protocol::ScheduleRequest::What::Check),
        R"({"id":7,"ok":true,"result":{"file":")" + file +
            R"(","read":true,"problems":[{"line":3,"reason":"\"25:00\" is not a time: hh:mm, dawn or dusk"}]}})"
            "\n");
    // Mended and read again, as on SIGHUP.
    writeSchedule("[Schedule]\noff = A1 off at 23:30 daily\n");
    EXPECT_EQ(ask(protocol::ScheduleRequest::What::Reload),
              R"({"id":7,"ok":true,"result":{"file":")" + file +
                  R"(","read":true,"problems":[]}})"
                  "\n");
    // After the reload only the mended file counts: the event "on" is gone, and the place is null
    // because there is no [Place] section.
    EXPECT_EQ(
        ask(protocol::ScheduleRequest::What::List),
        R"({"id":7,"ok":true,"result":{"file":")" + file +
            R"(","place":null,"events":[{"name":"off","line":2,"event":"A1 off at 23:30 daily",)"
            R"("next":"2026-03-07T23:30:00-05:00"}]}})"
            "\n");
}

TEST_F(ScheduleX10dTest, ARunWhileTheLineIsDownIsLoggedAsMissed) {
    writeSchedule("[Schedule]\nhall = A2 on at 18:00 daily\n");
    now = at({2026, 6, 15}, 17, 59);
    startSchedule();
    simulator.reset();  // the interface unplugged
    // The server notices the loss only while its loop runs, so the test works the loop until a
    // line event arrives, and only then lets 18:00 come.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            sd_event_run(server->loop(), 10'000);
            return !lineEvents.empty();
        },
        30s));
    now = at({2026, 6, 15}, 18, 0);
    service->tick();
    pump();
    // A missed run must not be told to subscribers as a command; the log alone speaks of it.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(noted("schedule: missed the event hall: the line to ")) << notes.back();
}

TEST_F(ScheduleX10dTest, TheRunsOfTheTimeX10dWasStoppedAreMissedAndOnlyTheLaterOnesReachTheLine) {
    writeSchedule(
        "[Schedule]\n"
        "porch off = A1 off at 23:30 Mon-Fri\n"
        "coffee = A5 on at 06:45 Mon-Fri\n");
    const fs::path seen = work / "COM1.schedule-seen.ini";
    now = at({2026, 6, 16}, 22, 0);  // a Tuesday
    startSchedule(seen);
    // The last tick is at 22:59, before the porch's 23:30, and `now` stands at 23:00 when the loop
    // ends.
    for (; now < at({2026, 6, 16}, 23, 0); now += 60) {
        service->tick();
        pump();
    }
    // Only the service stops; the server and the watcher stay, so `events` counts the commands of
    // both spans together.
    service.reset();  // stopped at 23:00
    now = at({2026, 6, 17}, 8, 0);
    startSchedule(seen);
    pump();
    // Both notes are expected from the start itself, before any tick at the new time.
    EXPECT_TRUE(
        noted("schedule: missed the event porch off of 2026-06-16 23:30 Tue: the daemon "
              "was not running then"));
    EXPECT_TRUE(
        noted("schedule: missed the event coffee of 2026-06-17 06:45 Wed: the daemon was "
              "not running then"));
    for (; now <= at({2026, 6, 18}, 7, 0); now += 60) {
        service->tick();
        pump();
    }
    // Wednesday 23:30's porch off, then Thursday's coffee: nothing of the
    // night before.
    Bytes expected = frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3});
    const Bytes a5On = frame({0x01, 0x02, 0x60, 0x00, 0x08, 0x6A});
    expected.insert(expected.end(), a5On.begin(), a5On.end());
    EXPECT_EQ(received(expected.size()), expected);
    // Runs made up late would send the same two frames in the same order, porch off then coffee,
    // so the first bytes alone could not tell them apart; the count of two commands does.
    ASSERT_EQ(events.size(), 2u);
}

}  // namespace
