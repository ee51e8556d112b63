// The schedule as x10d runs it, its clock the test's: each minute of a week
// handed to it, every run turned into the frame the daemon's core sends for
// it, the schedule file as the runner leaves it.
#include "schedule_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "request.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/time_zone.h"

namespace fs = std::filesystem;
using namespace x10d;
using testsupport::Bytes;
using testsupport::frame;

namespace {

// The frames of a request as the daemon's core builds them: one a house
// code, in the order the house codes first come.
std::vector<Bytes> framesOf(const protocol::Request& request) {
    std::vector<Bytes> frames;
    if (const auto* house = std::get_if<protocol::HouseRequest>(&request.command)) {
        // Indexed by the numeric value of the house verb, so this order has to match the order of
        // the verb's enumerators. Reordering either one would make the tests expect the wrong
        // command.
        const Command commands[] = {Command::AllOn, Command::AllOff, Command::AllLampsDim,
                                    Command::AllLampsFade};
        // A house command has no unit list, so the whole mask 0xFFFF is passed and one frame is
        // enough.
        frames.push_back(directRequest(1, commands[static_cast<int>(house->verb)], house->hc,
                                       0xFFFF, house->level)
                             .frame);
        return frames;
    }
    // With the house alternative handled above, this takes the unit one; std::get throws if the
    // variant holds anything else.
    const auto& units = std::get<protocol::UnitRequest>(request.command);
    // The same rule as for the house verbs: the position in the array is the enumerator's value.
    const Command commands[] = {Command::On, Command::Off, Command::Dim, Command::Fade,
                                Command::Up};
    // A vector of pairs and not a map, because a map would sort by house code and lose the order
    // in which the units were given. A1, B2, A3 gives A with 0xA000, then B with 0x4000: two
    // frames, A first.
    std::vector<std::pair<uint8_t, uint16_t>> masks;
    for (const protocol::UnitArg& u : units.units) {
        // House code and unit are dereferenced without a check, so a unit given by its description
        // must have been resolved to both before the request gets here.
        auto it = std::find_if(masks.begin(), masks.end(),
                               [&u](const auto& m) { return m.first == *u.hc; });
        if (it == masks.end()) {
            masks.emplace_back(*u.hc, 0);
            // emplace_back may move the vector's storage and leave the old iterator dangling, so
            // it is taken afresh.
            it = masks.end() - 1;
        }
        // Unit 1 is the top bit and unit 16 the lowest: unit 3 gives 0x8000 >> 2 = 0x2000. Units
        // count from 1, hence the minus one. A unit named twice sets the same bit again and
        // changes nothing.
        it->second = static_cast<uint16_t>(it->second | (0x8000u >> (*u.unit - 1)));
    }
    for (const auto& [hc, mask] : masks) {
        frames.push_back(
            directRequest(1, commands[static_cast<int>(units.verb)], hc, mask, units.level).frame);
    }
    return frames;
}

// Stands in for the daemon on the runner's side: it records what would be sent and said. It has no
// clock of its own, so `now` must be set before each tick or a send is stamped with an older time.
struct FakeHost : ScheduleRunner::Host {
    struct Sent {
        std::time_t at;
        std::string name;
        Bytes bytes;
    };
    void run(const schedule::Event& event, protocol::Request request) override {
        // One entry for each frame, so a request over two house codes would show as two sends with
        // the same time and name.
        for (const Bytes& f : framesOf(request)) {
            sent.push_back({now, event.name, f});
        }
    }
    // The first argument is dropped; the tests look at the text of a message alone.
    void note(int, const std::string& message) override { notes.push_back(message); }
    const Profile& profile() const override { return prof; }

    // Looks for a part of a message anywhere in the notes so far. Notes are not cleared between
    // steps, so a match may come from an earlier load or tick of the same test.
    bool noted(const std::string& part) const {
        for (const std::string& n : notes) {
            if (n.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::time_t now = 0;
    std::vector<Sent> sent;
    std::vector<std::string> notes;
    // Empty unless a test adds units, so an event that names a unit by description has nothing to
    // match by default.
    Profile prof;
};

// Gives each test its own directory, a fixed time zone and one host. The host outlives the runners
// a test creates, so sends and notes add up over restarts and reloads.
class ScheduleRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected times carry New York offsets, so the zone of the machine must not come
        // through. The C library reads TZ again at tzset().
        setenv("TZ", "America/New_York", 1);
        tzset();
        // mkdtemp replaces the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/x10-schedule-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir / "schedule.ini";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps \r\n and \n as given, which the tests of the rewritten file compare byte
    // for byte. The temporary stream closes at the end of the statement, so the text is on disk
    // before a runner reads it.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string text() const { return testsupport::readFile(file); }

    static std::time_t at(schedule::Date date, int hour, int minute) {
        // Takes local wall time as minutes since midnight: 23:30 is 23 * 60 + 30 = 1410.
        return schedule::localMoment(date, hour * 60 + minute);
    }

    // Every minute from `from` to `to`, as the daemon's timer would come.
    void runMinutes(ScheduleRunner& runner, std::time_t from, std::time_t to) {
        // Both ends are included, so a run due exactly at `to` is still made. The step is 60
        // seconds of absolute time, whatever the local clock does.
        for (std::time_t t = from; t <= to; t += 60) {
            // Set ahead of the tick, because the runner may call run() from inside it and the host
            // stamps the send with this value.
            host.now = t;
            runner.tick(t);
        }
    }

    // A member, so it is constructed before SetUp() puts its own zone into TZ.
    testsupport::SavedTimeZone saved;
    fs::path dir, file;
    FakeHost host;
};

TEST_F(ScheduleRunnerTest, AWeekOfTheExampleSendsItsFramesInTimeOrder) {
    write(
        "[Schedule]\n"
        "porch on = A1 on at dusk+15 daily\n"
        "porch off = A1 off at 23:30 Mon-Fri\n"
        "coffee = A5 on at 06:45 Mon-Fri\n"
        "hall = A2 dim 8 at 19:00 daily security 60\n"
        "tree = P16 on at 17:00 today\n"
        "[Place]\n"
        "Latitude=42.36\n"
        "Longitude=-71.06\n");
    ScheduleRunner runner(file, host, 42);
    // Monday 2026-06-15 at midnight to the Sunday's last minute.
    const std::time_t begin = at({2026, 6, 15}, 0, 0);
    ASSERT_TRUE(runner.load(begin));
    // Seven days of 1440 minutes: 10080 ticks, with the first at the moment of the load.
    runMinutes(runner, begin, at({2026, 6, 21}, 23, 59));

    // The expected bytes are written out instead of built with directRequest, which framesOf uses,
    // so a mistake in the builder cannot hide on both sides. A5 is the mask 0x8000 >> 4 = 0x0800,
    // low byte first 0x00, 0x08.
    const Bytes a1On = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
    const Bytes a1Off = frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3});
    const Bytes a5On = frame({0x01, 0x02, 0x60, 0x00, 0x08, 0x6A});
    const Bytes a2Dim8 = frame({0x01, 0x85, 0x60, 0x00, 0x40, 0x25});
    const Bytes p16On = frame({0x01, 0x02, 0xC0, 0x01, 0x00, 0xC3});

    // What each day sends, in time order: coffee, tree (Monday only), hall
    // and porch on in the evening (hall 19:00-20:00, dusk+15 after 20:30),
    // porch off on working days.
    std::vector<std::string> order;
    for (size_t i = 0; i < host.sent.size(); i++) {
        const auto& s = host.sent[i];
        if (i > 0) {
            // Equal times are let through, as two events may fall in the same minute.
            EXPECT_GE(s.at, host.sent[i - 1].at);
        }
        order.push_back(schedule::dateText(schedule::localDate(s.at)) + " " + s.name);
        // The last branch takes the tree and also any name not listed; the full list of names
        // below would catch a stray one.
        const Bytes& expected = s.name == "porch on"    ? a1On
                                : s.name == "porch off" ? a1Off
                                : s.name == "coffee"    ? a5On
                                : s.name == "hall"      ? a2Dim8
                                                        : p16On;
        EXPECT_EQ(s.bytes, expected) << s.name;
    }
    // 25 runs: five on Monday, four on each of the other working days and two on each day of the
    // weekend. Dates and names are compared without the time of day, since the hall's minute is
    // drawn and dusk moves.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "2026-06-15 coffee",    "2026-06-15 tree",      "2026-06-15 hall",
                         "2026-06-15 porch on",  "2026-06-15 porch off", "2026-06-16 coffee",
                         "2026-06-16 hall",      "2026-06-16 porch on",  "2026-06-16 porch off",
                         "2026-06-17 coffee",    "2026-06-17 hall",      "2026-06-17 porch on",
                         "2026-06-17 porch off", "2026-06-18 coffee",    "2026-06-18 hall",
                         "2026-06-18 porch on",  "2026-06-18 porch off", "2026-06-19 coffee",
                         "2026-06-19 hall",      "2026-06-19 porch on",  "2026-06-19 porch off",
                         "2026-06-20 hall",      "2026-06-20 porch on",  "2026-06-21 hall",
                         "2026-06-21 porch on"}));
    // The fixed times to the minute.
    std::set<std::string> fixed;
    for (const auto& s : host.sent) {
        if (s.name == "coffee" || s.name == "porch off" || s.name == "tree") {
            fixed.insert(s.name + " " + schedule::isoTime(s.at));
        }
    }
    EXPECT_TRUE(fixed.count("coffee 2026-06-15T06:45:00-04:00"));
    EXPECT_TRUE(fixed.count("tree 2026-06-15T17:00:00-04:00"));
    EXPECT_TRUE(fixed.count("porch off 2026-06-19T23:30:00-04:00"));
    // The tree ran and went; the rest of the file is as it was.
    EXPECT_EQ(text(),
              "[Schedule]\n"
              "porch on = A1 on at dusk+15 daily\n"
              "porch off = A1 off at 23:30 Mon-Fri\n"
              "coffee = A5 on at 06:45 Mon-Fri\n"
              "hall = A2 dim 8 at 19:00 daily security 60\n"
              "[Place]\n"
              "Latitude=42.36\n"
              "Longitude=-71.06\n");
}

// A relative day must be turned into a date at the first load. If the word stayed in the file, a
// later start would read "today" as its own day and the event would move along with it.
TEST_F(ScheduleRunnerTest, TodayAndTomorrowAreDatedOnceRunOnceAndLeaveTheFile) {
    write(
        "; my house\r\n"
        "[Schedule]\r\n"
        "tree = P16 on at 17:00 today\r\n"
        "star = P15 on at 08:00 tomorrow\r\n"
        "[Other]\r\n"
        "kept = as it was\r\n");
    const std::time_t morning = at({2026, 12, 25}, 9, 0);
    {
        // The runner ends with this block, so the file on disk is what carries the dates over to
        // the second runner.
        ScheduleRunner runner(file, host, 1);
        ASSERT_TRUE(runner.load(morning));
    }
    EXPECT_EQ(text(),
              "; my house\r\n"
              "[Schedule]\r\n"
              // The INI store writes a line it changes as name=value.
              "tree=P16 on at 17:00 on 2026-12-25\r\n"
              "star=P15 on at 08:00 on 2026-12-26\r\n"
              "[Other]\r\n"
              "kept = as it was\r\n");
    // Read again the next day, as after a restart: the dates do not move.
    ScheduleRunner runner(file, host, 1);
    ASSERT_TRUE(runner.load(at({2026, 12, 25}, 10, 0)));
    // The range goes past both runs into the 27th, so a second run of either event would show in
    // the count below.
    runMinutes(runner, at({2026, 12, 25}, 10, 0), at({2026, 12, 27}, 12, 0));
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].name, "tree");
    EXPECT_EQ(schedule::isoTime(host.sent[0].at), "2026-12-25T17:00:00-05:00");
    EXPECT_EQ(host.sent[1].name, "star");
    EXPECT_EQ(schedule::isoTime(host.sent[1].at), "2026-12-26T08:00:00-05:00");
    EXPECT_EQ(text(),
              "; my house\r\n"
              "[Schedule]\r\n"
              "[Other]\r\n"
              "kept = as it was\r\n");
    // With both events run and removed there is nothing left to wake for.
    EXPECT_FALSE(runner.wake());
}

// When a fourth argument names a dates file, the dating and the removal of one-off events are
// recorded there, and the schedule file stays as written. That file then keeps saying "today", so
// the record has to decide which day was meant.
TEST_F(ScheduleRunnerTest, WithADatesFileTheScheduleFileIsNeverWritten) {
    const std::string schedule =
        "[Schedule]\n"
        "tree = P16 on at 17:00 today\n"
        "daily = A1 on at 18:00 daily\n";
    write(schedule);
    // The fixture makes only `dir`; the "state" directory does not exist yet and has to be created
    // along with the file.
    const fs::path dates = dir / "state" / "COM1.schedule.ini";
    {
        ScheduleRunner runner(file, host, 1, dates);
        ASSERT_TRUE(runner.load(at({2026, 12, 25}, 9, 0)));
    }
    EXPECT_EQ(text(), schedule);
    // [Read] holds the event as the schedule file words it and [Now] what it stands for. The first
    // is what a later load can compare with the schedule file, to tell a line already dated from a
    // new one.
    EXPECT_EQ(testsupport::readFile(dates),
              "[Read]\ntree=P16 on at 17:00 today\n\n[Now]\ntree=P16 on at 17:00 on 2026-12-25\n");
    // A restart the next day: still the 25th, gone by then; the daily one runs.
    ScheduleRunner runner(file, host, 1, dates);
    ASSERT_TRUE(runner.load(at({2026, 12, 25}, 16, 0)));
    // Stops at 17:30, short of the daily event at 18:00, so the tree alone is sent.
    runMinutes(runner, at({2026, 12, 25}, 16, 0), at({2026, 12, 25}, 17, 30));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].name, "tree");
    // An empty value under [Now] marks the event as done. The entry stays, because the schedule
    // file still has its line and without the record it would be dated anew at the next load.
    EXPECT_EQ(testsupport::readFile(dates), "[Read]\ntree=P16 on at 17:00 today\n\n[Now]\ntree=\n");
    ScheduleRunner again(file, host, 1, dates);
    ASSERT_TRUE(again.load(at({2026, 12, 26}, 9, 0)));
    // These minutes pass 17:00 on the 26th. A tree event wrongly read as today's would be sent
    // there and make three sends instead of two.
    runMinutes(again, at({2026, 12, 26}, 9, 0), at({2026, 12, 26}, 18, 0));
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[1].name, "daily");
    EXPECT_EQ(text(), schedule);
    // The administrator writes the event anew: it counts again.
    write("[Schedule]\ntree = P16 on at 19:00 today\n");
    // The new text says 19:00 where the record has 17:00, so it no longer matches and is dated
    // from this load. The same runner loads again, without a restart.
    ASSERT_TRUE(again.load(at({2026, 12, 26}, 18, 30)));
    runMinutes(again, at({2026, 12, 26}, 18, 30), at({2026, 12, 26}, 19, 0));
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(schedule::isoTime(host.sent[2].at), "2026-12-26T19:00:00-05:00");
}

TEST_F(ScheduleRunnerTest, BadLinesAreNamedWhileTheGoodOnesRun) {
    write(
        "[Schedule]\n"
        "good = A1 on at 18:00 daily\n"
        "bad = A1 on at 18:00 Funday\n"
        "worse = A1 blink at 18:00 daily\n"
        "porch = \"Porch\" on at 18:01 daily\n");
    // House code 0 and unit 3, which is A3; the frame at the end of the test shows it as the mask
    // 0x2000.
    host.prof.units.push_back(ProfileUnit{0, 3, true, "Porch light", "Lamp"});
    ScheduleRunner runner(file, host, 1);
    const std::time_t start = at({2026, 6, 15}, 17, 0);
    ASSERT_TRUE(runner.load(start));
    // Lines that do not parse are reported by the load itself, while load() still returns true for
    // the rest.
    EXPECT_TRUE(host.noted("line 3: \"Funday\" is not a day"));
    EXPECT_TRUE(host.noted("line 4: no command"));
    auto problems = runner.check();
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].line, 3);
    EXPECT_EQ(problems[1].line, 4);
    // A description is matched whole: "Porch" is not "Porch light".
    EXPECT_EQ(problems[2].line, 5);
    EXPECT_EQ(problems[2].reason, "no unit of the profile is described \"Porch\"");
    // Passes 18:00 and 18:01, the times of the good event and of the one whose unit cannot be
    // found.
    runMinutes(runner, start, at({2026, 6, 15}, 18, 5));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].name, "good");
    // The event stays in the schedule, so the failed lookup is reported when its time comes, and
    // no frame is sent for it.
    EXPECT_TRUE(host.noted("cannot run the event porch: no unit of the profile"));

    // The whole description, in any case, names the unit.
    write("[Schedule]\nporch = \"PORCH light\" off at 18:30 daily\n");
    ASSERT_TRUE(runner.load(at({2026, 6, 15}, 18, 5)));
    // The reload replaces the events and problems of the file before; the bad lines are gone with
    // their text.
    EXPECT_TRUE(runner.check().empty());
    runMinutes(runner, at({2026, 6, 15}, 18, 6), at({2026, 6, 15}, 18, 31));
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[1].bytes, frame({0x01, 0x03, 0x60, 0x00, 0x20, 0x83}));
}

TEST_F(ScheduleRunnerTest, ARunWhoseTimeHasGoneIsMissedNotRunLate) {
    write(
        "[Schedule]\n"
        "daily = A1 on at 17:00 daily\n"
        "gone = A2 on at 08:00 on 2026-06-14\n");
    ScheduleRunner runner(file, host, 1);
    const std::time_t start = at({2026, 6, 15}, 16, 0);
    ASSERT_TRUE(runner.load(start));
    // The one-off event of yesterday: missed, and out of the file.
    EXPECT_TRUE(host.noted("missed the event gone of 2026-06-14"));
    // The removal happens in load(), before any tick.
    EXPECT_EQ(text(), "[Schedule]\ndaily = A1 on at 17:00 daily\n");
    // The machine asleep from 16:00 to 17:05.
    host.now = start;
    // Gives the runner a moment before the gap. The next tick comes 65 minutes later, so the run
    // at 17:00 lies between the two and is five minutes old when it is found.
    runner.tick(start);
    host.now = at({2026, 6, 15}, 17, 5);
    runner.tick(host.now);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(host.noted("missed the event daily of 2026-06-15 17:00"));
    // The next day it runs on time.
    runMinutes(runner, at({2026, 6, 16}, 16, 58), at({2026, 6, 16}, 17, 1));
    // One send in total: the missed run of the 15th is not made up for on the 16th.
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(schedule::isoTime(host.sent[0].at), "2026-06-16T17:00:00-04:00");
}

// x10d stopped and started again, the moment the schedule was last in force
// kept in the seen file between the two.
class ScheduleRestartTest : public ScheduleRunnerTest {
  protected:
    // One x10d from `start` to `stop`, every minute between handed to it.
    void runDaemon(std::time_t start, std::time_t stop) {
        // No dates file is given, so one-off events are removed from the schedule file itself; the
        // last argument is where the runner keeps the moment of its stop.
        ScheduleRunner runner(file, host, 1, std::nullopt, seen());
        host.now = start;
        // A failed ASSERT in a helper returns from the helper alone; the test that called it goes
        // on.
        ASSERT_TRUE(runner.load(start));
        // runMinutes begins at `start` as well, so that moment is ticked twice. A run due then
        // must still be sent once, which the expected sends rely on.
        runner.tick(start);
        runMinutes(runner, start, stop);
        runner.stop(stop);
    }
    fs::path seen() const { return dir / "COM1.schedule-seen.ini"; }
    std::vector<std::string> missed() const {
        std::vector<std::string> lines;
        for (const std::string& n : host.notes) {
            // rfind with position 0 matches at the start of the text only, so notes that merely
            // contain the words are left out.
            if (n.rfind("missed the event", 0) == 0) {
                lines.push_back(n);
            }
        }
        return lines;
    }
    std::vector<std::string> sentAt() const {
        std::vector<std::string> runs;
        for (const auto& s : host.sent) {
            runs.push_back(s.name + " " + schedule::isoTime(s.at));
        }
        return runs;
    }
};

// Covers the three ways a stop meets the schedule: a run of the evening, one of the next morning,
// and a one-off event whose only run falls in the gap. The runs after the new start must come as
// usual.
TEST_F(ScheduleRestartTest, TheRunsOfTheNightStoppedAreMissedAndTheLaterOnesRun) {
    write(
        "[Schedule]\n"
        "porch off = A1 off at 23:30 Mon-Fri\n"
        "coffee = A5 on at 06:45 Mon-Fri\n"
        "tree = P16 on at 07:00 on 2026-06-17\n");
    // Stopped on Tuesday at 23:00, started on Wednesday at 08:00.
    runDaemon(at({2026, 6, 16}, 22, 0), at({2026, 6, 16}, 23, 0));
    // Both lines name one moment: 23:00 at -04:00 is 03:00 UTC on 2026-06-17, day 20621 since
    // 1970, and 20621 * 86400 + 10800 = 1781665200.
    EXPECT_EQ(testsupport::readFile(seen()),
              "[Seen]\nTime=1781665200\nLocal=2026-06-16T23:00:00-04:00\n");
    EXPECT_TRUE(host.sent.empty());
    runDaemon(at({2026, 6, 17}, 8, 0), at({2026, 6, 18}, 0, 0));
    // The order is part of the test: the one-off event comes first though its time is the latest,
    // then the repeating ones from the oldest run on.
    EXPECT_EQ(missed(),
              (std::vector<std::string>{
                  "missed the event tree of 2026-06-17 at 2026-06-17 07:00 Wed; it is removed "
                  "from " +
                      file.string(),
                  "missed the event porch off of 2026-06-16 23:30 Tue: the daemon was not "
                  "running then",
                  "missed the event coffee of 2026-06-17 06:45 Wed: the daemon was not running "
                  "then"}));
    // The run at 23:30 on Wednesday is the one event due between 08:00 and midnight, so it alone
    // is sent.
    EXPECT_EQ(sentAt(), (std::vector<std::string>{"porch off 2026-06-17T23:30:00-04:00"}));
    // The one-off event missed is out of the file, as when it is missed
    // with x10d running.
    EXPECT_EQ(text(),
              "[Schedule]\n"
              "porch off = A1 off at 23:30 Mon-Fri\n"
              "coffee = A5 on at 06:45 Mon-Fri\n");
}

TEST_F(ScheduleRestartTest, AWeekBackAtMostAndOneLineAnEvent) {
    write("[Schedule]\nlamp = A1 on at 17:00 daily\n");
    // Stopped for two weeks: the runs of the last seven days are missed.
    runDaemon(at({2026, 6, 1}, 11, 0), at({2026, 6, 1}, 12, 0));
    // Start and stop are the same moment, which is enough to look back. Seven days before it is
    // 2026-06-08 12:00, so the runs at 17:00 from the 8th to the 14th count, seven in all. The run
    // of the 15th is still to come.
    runDaemon(at({2026, 6, 15}, 12, 0), at({2026, 6, 15}, 12, 0));
    EXPECT_EQ(missed(), (std::vector<std::string>{
                            "missed the event lamp 7 times, from 2026-06-08 17:00 Mon to "
                            "2026-06-14 17:00 Sun: the daemon was not running then"}));
    EXPECT_TRUE(
        host.noted("the schedule was last in force at 2026-06-01 12:00 Mon: the runs "
                   "missed before 2026-06-08 12:00 Mon are not looked for"));
    EXPECT_TRUE(host.sent.empty());
}

// The offsets in seconds put the stops and starts on either side of 08:00:00. Between two daemons
// that run may be neither lost nor sent twice, and a restart 20 s late is still within the minute
// in which a run is made.
TEST_F(ScheduleRestartTest,
       AFirstStartAndARestartWithinTheMinuteMissNothingAStopWithARunDueMissesIt) {
    write("[Schedule]\nlamp = A1 on at 08:00 daily\n");
    // No seen file: the first start at 09:00 misses nothing.
    runDaemon(at({2026, 6, 15}, 9, 0), at({2026, 6, 16}, 7, 59) + 50);
    // Stopped 10 s before the run, started 20 s after it: it runs then.
    runDaemon(at({2026, 6, 16}, 8, 0) + 20, at({2026, 6, 16}, 8, 0) + 30);
    // Stopped 30 s after the run, started 30 s later: not run again.
    runDaemon(at({2026, 6, 16}, 8, 1), at({2026, 6, 16}, 8, 2));
    EXPECT_EQ(missed(), std::vector<std::string>{});
    // One entry for three daemons: the second sends at 08:00:20, its first tick, and the third,
    // started at 08:01, does not repeat it.
    EXPECT_EQ(sentAt(), (std::vector<std::string>{"lamp 2026-06-16T08:00:20-04:00"}));

    // Stopped with the next day's run come due and not made: it is missed.
    {
        ScheduleRunner runner(file, host, 1, std::nullopt, seen());
        ASSERT_TRUE(runner.load(at({2026, 6, 17}, 7, 59)));
        // No tick came between the load at 07:59 and this stop at 08:00:30, so the run was due but
        // not made. A stop must not cover it up: the next start has to find it in the gap.
        runner.stop(at({2026, 6, 17}, 8, 0) + 30);
    }
    runDaemon(at({2026, 6, 17}, 9, 0), at({2026, 6, 17}, 9, 0));
    EXPECT_EQ(missed(), (std::vector<std::string>{"missed the event lamp of 2026-06-17 08:00 Wed: "
                                                  "the daemon was not running then"}));
    // Still the send of the 16th; the missed run is reported and not sent late.
    EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(ScheduleRunnerTest, AFileThatCannotBeReadKeepsTheLastGoodSchedule) {
    write("[Schedule]\na = A1 on at 17:00 daily\n");
    ScheduleRunner runner(file, host, 1);
    const std::time_t start = at({2026, 6, 15}, 16, 0);
    ASSERT_TRUE(runner.load(start));
    fs::remove(file);
    // A directory under the file's name makes the read fail whoever runs the test, which taking
    // away permissions would not do for root.
    fs::create_directory(file);
    EXPECT_FALSE(runner.load(start + 60));
    EXPECT_FALSE(runner.readProblem().empty());
    EXPECT_TRUE(host.noted("the schedule read before is kept"));
    // The reload failed, so the event sent at 17:00 can only come from the schedule loaded first.
    runMinutes(runner, start + 60, at({2026, 6, 15}, 17, 0));
    EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(ScheduleRunnerTest, AnEventOfTheMidnightSunSaysWhyItDoesNotRun) {
    // Replaces the zone SetUp() chose, so the dates in the messages are those of the place.
    setenv("TZ", "Europe/Oslo", 1);
    tzset();
    write("[Schedule]\nporch = A1 on at dusk daily\n[Place]\nLatitude=69.65\nLongitude=18.96\n");
    ScheduleRunner runner(file, host, 1);
    const std::time_t start = at({2026, 6, 20}, 12, 0);
    ASSERT_TRUE(runner.load(start));
    auto entries = runner.entries(start);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].next);
    // The entry still has a next day, with `runs` false and a reason, so a listing can say why
    // nothing happens instead of showing nothing.
    EXPECT_FALSE(entries[0].next->runs);
    EXPECT_EQ(entries[0].next->why,
              "the sun does not set on 2026-06-21 at 69.65N 18.96E: it is up all day");
    // Two minutes into the 21st are enough: the day is reported as it begins, since it has no dusk
    // to wait for.
    runMinutes(runner, start, at({2026, 6, 21}, 0, 1));
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(host.noted("the event porch does not run on 2026-06-21: the sun does not set"));
}

TEST_F(ScheduleRunnerTest, TheNextRunsInTimeOrder) {
    write(
        "[Schedule]\n"
        "late = A1 off at 23:00 daily\n"
        "early = A2 on at 06:00 Mon-Fri\n");
    ScheduleRunner runner(file, host, 1);
    // Friday matters: the early event does not run at the weekend, so its first run is on Monday
    // and three runs of the other come before it.
    const std::time_t start = at({2026, 6, 19}, 12, 0);  // a Friday
    ASSERT_TRUE(runner.load(start));
    std::vector<std::string> runs;
    // Asks for four runs over the whole schedule and not for each event, so one event may fill
    // several places in a row.
    for (const auto& r : runner.nextRuns(start, 4)) {
        runs.push_back(r.event->name + " " + schedule::isoTime(r.at));
    }
    EXPECT_EQ(runs, (std::vector<std::string>{
                        "late 2026-06-19T23:00:00-04:00", "late 2026-06-20T23:00:00-04:00",
                        "late 2026-06-21T23:00:00-04:00", "early 2026-06-22T06:00:00-04:00"}));
}

}  // namespace
