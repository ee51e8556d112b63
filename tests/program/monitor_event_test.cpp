// The decoding of event reports in monitor mode: reports sent by the
// simulated interface on the program's serial line, read by the real monitor
// window, each line checked character for character and the believed state
// after it, with the computer's clock stopped and the time zone fixed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "pc_clock.h"
#include "support/monitor.h"
#include "support/time_zone.h"

using testsupport::Bytes;
using testsupport::eventReport;

namespace {

// Monday 7 January 1991, 14:03:22 in New York (EST5): 19:03:22 UTC.
constexpr time_t kMonday = 663275002;

class MonitorEventTest : public testsupport::MonitorFixture {
  protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        setenv("TZ", "EST5", 1);
        tzset();
        testsupport::setPcClock(kMonday);
    }

    void TearDown() override {
        testsupport::setPcClock(std::nullopt);
        MonitorFixture::TearDown();
    }

  private:
    testsupport::SavedTimeZone savedTz_;
};

struct Unit {
    int hc;
    int unit;
    int type;
};

struct LineCase {
    const char* name;
    std::vector<Unit> table;
    uint16_t stateBefore;  // of house A
    int dateStamp;
    int timeStamp;
    Bytes report;
    const char* line;
    uint16_t stateAfter;  // of house A
};

// A1 Lamp, A2 Appliance, A3 Lamp, A16 Misc, and C3 Lamp, which no report of
// house A may touch.
const std::vector<Unit> kHouseA = {
    {0, 1, 230}, {0, 2, 231}, {0, 3, 230}, {0, 16, 232}, {2, 3, 230}};

TEST_F(MonitorEventTest, EachReportBecomesItsLineAndMovesTheBelievedState) {
    const LineCase cases[] = {
        {"units 1 and 3 of house A switched on, both stamps", kHouseA, 0x0000, 1, 1,
         eventReport(0x62, 0x00, 0xA0), "001 Mon Jan 07 14:03:22 House A, Unit(1,3), On ", 0x0005},
        {"the same without stamps", kHouseA, 0x0000, 0, 0, eventReport(0x62, 0x00, 0xA0),
         "001 House A, Unit(1,3), On ", 0x0005},
        {"the date alone", kHouseA, 0x0000, 1, 0, eventReport(0x62, 0x00, 0xA0),
         "001 Mon Jan 07 House A, Unit(1,3), On ", 0x0005},
        {"the time alone", kHouseA, 0x0000, 0, 1, eventReport(0x62, 0x00, 0xA0),
         "001 14:03:22 House A, Unit(1,3), On ", 0x0005},
        {"all units off: every configured unit of the house, no other bit", kHouseA, 0xFFFF, 0, 0,
         eventReport(0x63, 0xFF, 0xFF), "001 House A, AllUnits, Off", 0x7FF8},
        {"all units on", kHouseA, 0x0000, 0, 0, eventReport(0x62, 0xFF, 0xFF),
         "001 House A, AllUnits, On ", 0x8007},
        {"mask 0 lists nothing and changes nothing", kHouseA, 0x0002, 0, 0,
         eventReport(0x63, 0x00, 0x00), "001 House A, Unit(), Off", 0x0002},
        {"a unit not configured is listed and changes nothing", kHouseA, 0x0000, 0, 0,
         eventReport(0x62, 0x00, 0x08), "001 House A, Unit(5), On ", 0x0000},
        {"a unit of that number in another house is not this house's",
         {{2, 5, 230}},
         0x0000,
         0,
         0,
         eventReport(0x62, 0x00, 0x08),
         "001 House A, Unit(5), On ",
         0x0000},
        {"all units on touches only the house's own units",
         {{2, 5, 230}, {0, 1, 230}},
         0x0000,
         0,
         0,
         eventReport(0x62, 0xFF, 0xFF),
         "001 House A, AllUnits, On ",
         0x0001},
        {"units 16 and 9 from the low byte", kHouseA, 0x0000, 0, 0, eventReport(0x62, 0x81, 0x00),
         "001 House A, Unit(9,16), On ", 0x8000},
        {"two records for A7, an appliance and a lamp: the lamp's dim sets the bit",
         {{0, 7, 231}, {0, 7, 230}},
         0x0000,
         0,
         0,
         eventReport(0x64, 0x00, 0x02),
         "001 House A, Unit(7), Dim",
         0x0040},
        {"two records for A7 switched off together",
         {{0, 7, 231}, {0, 7, 230}},
         0x0040,
         0,
         0,
         eventReport(0x63, 0x00, 0x02),
         "001 House A, Unit(7), Off",
         0x0000},
        {"an up for units 1 and 2: the lamp goes on, the appliance stays off", kHouseA, 0x0000, 0,
         0, eventReport(0x65, 0x00, 0xC0), "001 House A, Unit(1,2), Up ", 0x0001},
        {"house P is another house", kHouseA, 0x0000, 0, 0, eventReport(0xC2, 0x00, 0x80),
         "001 House P, Unit(1), On ", 0x0000},
        {"FF as house and function, as mask byte and as the last two bytes: data, not sync",
         kHouseA, 0x0000, 0, 0, eventReport(0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF),
         "001 House J, Unit(9,10,11,12,13,14,15,16), Function 15", 0x0000},
        {"the longest line: number, both stamps, fifteen units, a two-digit function", kHouseA,
         0x0000, 1, 1, eventReport(0x6F, 0xFF, 0xBF),
         "001 Mon Jan 07 14:03:22 House A, Unit(1,3,4,5,6,7,8,9,10,11,12,13,14,15,16), "
         "Function 15",
         0x0000},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clearUnitTable();
        for (const Unit& u : c.table) {
            addUnit(u.hc, u.unit, u.type);
        }
        state[2] = 0x0000;
        ASSERT_NO_FATAL_FAILURE(enterMonitor());
        state[0] = c.stateBefore;
        DateStamp = static_cast<int16_t>(c.dateStamp);
        TimeStamp = static_cast<int16_t>(c.timeStamp);
        ASSERT_NO_FATAL_FAILURE(feedReports(c.report));
        EXPECT_EQ(TotalEvents, 1);
        EXPECT_EQ(newest(), c.line);
        EXPECT_EQ(state[0], c.stateAfter);
        EXPECT_EQ(state[2], 0x0000) << "house C is not touched";
        SendMessage(hWnd, WM_COMMAND, IDM_BACK, 0);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }
}

TEST_F(MonitorEventTest, FunctionsWithoutAWordArePrintedByNumberAndChangeNoState) {
    struct Case {
        uint8_t function;
        const char* line;
    };
    const Case cases[] = {
        {0, "001 House A, Unit(1,2), Function 0"},   {1, "001 House A, Unit(1,2), Function 1"},
        {6, "001 House A, Unit(1,2), Function 6"},   {7, "001 House A, Unit(1,2), Function 7"},
        {8, "001 House A, Unit(1,2), Function 8"},   {9, "001 House A, Unit(1,2), Function 9"},
        {10, "001 House A, Unit(1,2), Function 10"}, {11, "001 House A, Unit(1,2), Function 11"},
        {12, "001 House A, Unit(1,2), Function 12"}, {13, "001 House A, Unit(1,2), Function 13"},
        {14, "001 House A, Unit(1,2), Function 14"}, {15, "001 House A, Unit(1,2), Function 15"},
    };
    addUnit(0, 1, 230);
    addUnit(0, 2, 231);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NO_FATAL_FAILURE(enterMonitor());
        DateStamp = 0;
        TimeStamp = 0;
        state[0] = 0x0001;  // A1 on, A2 off
        ASSERT_NO_FATAL_FAILURE(
            feedReports(eventReport(static_cast<uint8_t>(0x60 | c.function), 0x00, 0xC0)));
        EXPECT_EQ(newest(), c.line);
        EXPECT_EQ(state[0], 0x0001);
        SendMessage(hWnd, WM_COMMAND, IDM_BACK, 0);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }
}

TEST_F(MonitorEventTest, OnOffDimAndUpMoveEachTypeAsTheStateRuleSays) {
    struct Case {
        int type;
        uint8_t function;
        uint16_t before;
        uint16_t after;
    };
    const Case cases[] = {
        // Lamp
        {230, 2, 0x0000, 0x0001},
        {230, 3, 0x0001, 0x0000},
        {230, 4, 0x0000, 0x0001},
        {230, 5, 0x0000, 0x0001},
        // Appliance
        {231, 2, 0x0000, 0x0001},
        {231, 3, 0x0001, 0x0000},
        {231, 4, 0x0000, 0x0000},
        {231, 5, 0x0000, 0x0000},
        {231, 4, 0x0001, 0x0001},
        // Misc
        {232, 2, 0x0000, 0x0001},
        {232, 3, 0x0001, 0x0000},
        {232, 4, 0x0000, 0x0000},
        {232, 5, 0x0000, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", function " + std::to_string(c.function) +
                     ", before " + std::to_string(c.before));
        testsupport::clearUnitTable();
        addUnit(0, 1, c.type);
        ASSERT_NO_FATAL_FAILURE(enterMonitor());
        state[0] = c.before;
        ASSERT_NO_FATAL_FAILURE(
            feedReports(eventReport(static_cast<uint8_t>(0x60 | c.function), 0x00, 0x80)));
        EXPECT_EQ(state[0], c.after);
        SendMessage(hWnd, WM_COMMAND, IDM_BACK, 0);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }
}

TEST_F(MonitorEventTest, TheNumberGrowsToFiveAndSixDigitsAndWrapsAfter65535) {
    struct Case {
        uint16_t before;
        const char* line;
    };
    const Case cases[] = {
        {0, "001 House A, Unit(1), On "},       {998, "999 House A, Unit(1), On "},
        {999, "1000 House A, Unit(1), On "},    {9999, "10000 House A, Unit(1), On "},
        {65534, "65535 House A, Unit(1), On "}, {65535, "000 House A, Unit(1), On "},
    };
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    DateStamp = 0;
    TimeStamp = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EventCount = c.before;
        ASSERT_NO_FATAL_FAILURE(feedReports(eventReport(0x62, 0x00, 0x80)));
        EXPECT_EQ(newest(), c.line);
    }
}

TEST_F(MonitorEventTest, ReportsInARowAreNumberedInTurnAndTheStampsFollowTheMenu) {
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    Bytes two = eventReport(0x62, 0x00, 0x80);
    Bytes off = eventReport(0x63, 0x00, 0x80);
    two.insert(two.end(), off.begin(), off.end());
    ASSERT_NO_FATAL_FAILURE(feedReports(two, 2));
    SendMessage(hWnd, WM_COMMAND, IDM_DATESTAMP, 0);  // off
    ASSERT_NO_FATAL_FAILURE(feedReports(eventReport(0x64, 0x00, 0x80)));
    SendMessage(hWnd, WM_COMMAND, IDM_TIMESTAMP, 0);  // off
    ASSERT_NO_FATAL_FAILURE(feedReports(eventReport(0x65, 0x00, 0x80)));
    SendMessage(hWnd, WM_COMMAND, IDM_DATESTAMP, 0);  // on again
    ASSERT_NO_FATAL_FAILURE(feedReports(eventReport(0x62, 0x00, 0x40)));

    ASSERT_EQ(TotalEvents, 5);
    EXPECT_EQ(row(0), "001 Mon Jan 07 14:03:22 House A, Unit(1), On ");
    EXPECT_EQ(row(1), "002 Mon Jan 07 14:03:22 House A, Unit(1), Off");
    EXPECT_EQ(row(2), "003 14:03:22 House A, Unit(1), Dim");
    EXPECT_EQ(row(3), "004 House A, Unit(1), Up ");
    EXPECT_EQ(row(4), "005 Mon Jan 07 House A, Unit(2), On ");
}

TEST_F(MonitorEventTest, TheStampsShowTheLocalTimeOfDecoding) {
    struct Case {
        const char* tz;
        time_t at;
        const char* line;
    };
    const Case cases[] = {
        // The same instant in two zones: local time is used.
        {"EST5", kMonday, "001 Mon Jan 07 14:03:22 House A, Unit(1), On "},
        {"UTC0", kMonday, "001 Mon Jan 07 19:03:22 House A, Unit(1), On "},
        // 2000-02-29 23:59:09 UTC, a Tuesday: the day of month and the
        // seconds keep their leading zero, the hours are 24-hour.
        {"UTC0", 951868749, "001 Tue Feb 29 23:59:09 House A, Unit(1), On "},
        // 2024-12-01 00:00:00 UTC, a Sunday, in a zone west of it: the
        // evening before, in November.
        {"EST5", 1733011200, "001 Sat Nov 30 19:00:00 House A, Unit(1), On "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        setenv("TZ", c.tz, 1);
        tzset();
        testsupport::setPcClock(c.at);
        ASSERT_NO_FATAL_FAILURE(enterMonitor());
        ASSERT_NO_FATAL_FAILURE(feedReports(eventReport(0x62, 0x00, 0x80)));
        EXPECT_EQ(newest(), c.line);
        SendMessage(hWnd, WM_COMMAND, IDM_BACK, 0);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }
}

// A report whose bytes stop short is kept: the line is finished as soon as
// the missing bytes come, in the slot it began in, and the next report
// starts the next line.
TEST_F(MonitorEventTest, AReportThatStopsShortIsFinishedWhenItsLastBytesCome) {
    addUnit(0, 1, 230);
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    DateStamp = 0;
    TimeStamp = 0;

    // A longer synchronisation run: twelve bytes hold only four counted ones.
    ASSERT_NO_FATAL_FAILURE(
        feed({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x62, 0x00, 0x80},
             [] { return expecting == 2; }));
    EXPECT_EQ(partial_event, events[0]);
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(newest(), "001 House A, Unit(1), On ");
    EXPECT_EQ(state[0], 0x0001);

    // The two missing bytes alone complete it.
    ASSERT_NO_FATAL_FAILURE(feed({0x00, 0x00}, [] { return partial_event == nullptr; }));
    EXPECT_EQ(expecting, 12);
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(currEvent, 0);

    ASSERT_NO_FATAL_FAILURE(feedReports(eventReport(0x63, 0x00, 0x80)));
    ASSERT_EQ(TotalEvents, 2);
    EXPECT_EQ(row(0), "001 House A, Unit(1), On ");
    EXPECT_EQ(row(1), "002 House A, Unit(1), Off");
    EXPECT_EQ(state[0], 0x0000);
}

TEST_F(MonitorEventTest, AReportCutBeforeItsLineBeginsShowsNoOldTextAndIsFinishedInItsSlot) {
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    DateStamp = 0;
    TimeStamp = 0;
    ASSERT_NO_FATAL_FAILURE(feedReports(eventReport(0x62, 0x00, 0x80)));
    // Clear Screen leaves the old text in slot 0, unseen.
    SendMessage(hWnd, WM_COMMAND, IDM_CLEARSCREEN, 0);
    ASSERT_EQ(TotalEvents, 0);

    Bytes head(11, 0xFF);
    head.push_back(0x01);  // the status byte, and nothing more yet
    ASSERT_NO_FATAL_FAILURE(feed(head, [] { return expecting == 5; }));
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(newest(), "") << "the slot's old line is not shown as the new one";

    ASSERT_NO_FATAL_FAILURE(
        feed({0x63, 0x00, 0x80, 0x00, 0x00}, [] { return partial_event == nullptr; }));
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(newest(), "002 House A, Unit(1), Off");
}

// Entered in its middle, a report gives one wrong line, whose last byte is
// the first of the next report's synchronisation; the rest of that run is
// skipped and the next report read right, once a whole report's worth of
// bytes waits again.
TEST_F(MonitorEventTest, AReportEnteredInItsMiddleGivesOneWrongLineThenTheNextAreRight) {
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    DateStamp = 0;
    TimeStamp = 0;
    Bytes bytes = {0x62, 0x00, 0xA0, 0x00, 0x00};  // the tail of a report
    Bytes on = eventReport(0x62, 0x00, 0xA0);
    Bytes off = eventReport(0x63, 0x00, 0x80);
    bytes.insert(bytes.end(), on.begin(), on.end());
    bytes.insert(bytes.end(), off.begin(), off.end());
    ASSERT_NO_FATAL_FAILURE(feedReports(bytes, 3));
    ASSERT_EQ(TotalEvents, 3);
    EXPECT_EQ(row(0), "001 House M, Unit(9,11), Function 0");
    EXPECT_EQ(row(1), "002 House A, Unit(1,3), On ");
    EXPECT_EQ(row(2), "003 House A, Unit(1), Off");
}

// A report the simulated interface makes itself, as it reports a command of
// another controller on the power line.
TEST_F(MonitorEventTest, TheInterfacesOwnReportOfAnOnIsRead) {
    addUnit(3, 5, 231);  // D5 Appliance
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    DateStamp = 0;
    TimeStamp = 0;
    peer->server().sendReport(3, 2, 0x0800);
    ASSERT_TRUE(pump([] { return EventCount == 1 && partial_event == nullptr; }));
    EXPECT_EQ(newest(), "001 House D, Unit(5), On ");
    EXPECT_EQ(state[3], 0x0010);
}

}  // namespace
