// The schedule file read into events, and when each runs: local time with
// its daylight saving changes, dawn and dusk against a second computation
// of the sun written here (NOAA's solar calculator), security windows.
#include "schedule.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "schedule_plan.h"
#include "support/time_zone.h"

using namespace x10d::schedule;

namespace {

// Checks the schedule in the order the code uses it: text is parsed into events, an event and a
// date give a moment, and a search from a moment gives the next run. The zone set here belongs to
// the whole process, and the results that name an hour depend on it, so the tests that call this
// hold a SavedTimeZone first. Sun times are compared with a separate calculation instead of stored
// values, and the security draws by their spread and by being repeatable for one seed. The events
// are never sent; commands are checked as names.
void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

Event eventOf(const std::string& text, const std::string& name = "e") {
    Parsed p = parseEvent(text);
    // ASSERT needs a function that returns void, so a bad text is only recorded here, and the
    // default event below lets the caller go on without reading an empty optional.
    EXPECT_TRUE(p.event.has_value()) << text << ": " << p.reason;
    Event e = p.event.value_or(Event{});
    e.name = name;
    return e;
}

// ---------------------------------------------------------------------------
// Reading events.

struct GoodCase {
    std::string text;
    std::string command;
    std::vector<std::string> units;  // "A1", or "=Porch light" for a description
    int house;                       // -1 for unit commands
    // 0 for commands that take no level.
    int level;
    Event::Anchor anchor;
    // Depends on the anchor: minutes since midnight for a clock time, so 23:30 is 1410, or a
    // signed offset from dawn or dusk, so dawn-30 is -30.
    int minute;
    Event::Days days;
    // Bit 0 is Monday and bit 6 Sunday: Mon-Fri is 0x1F, Sat,Sun is 0x60. It is 0 when the event
    // is tied to a date instead.
    int weekdays;
    // Length of the security window in minutes, 0 for none.
    int security;
};

class ScheduleGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ScheduleGoodTest, ReadsTheEvent) {
    const GoodCase& c = GetParam();
    Parsed p = parseEvent(c.text);
    // Stops here on a text that was refused, before the optional is dereferenced.
    ASSERT_TRUE(p.event) << p.reason;
    const Event& e = *p.event;
    EXPECT_EQ(e.command, c.command);
    std::vector<std::string> units;
    for (const Target& t : e.units) {
        // The "=" keeps a description apart from a unit with the same text, so a quoted name taken
        // for a unit would fail the comparison.
        units.push_back(t.description ? "=" + t.given : t.given);
    }
    EXPECT_EQ(units, c.units);
    // The event's house is compared for house commands alone; for unit commands the row says
    // nothing of what the field holds.
    if (c.house >= 0) {
        EXPECT_EQ(e.house, c.house);
    }
    EXPECT_EQ(e.level, c.level);
    EXPECT_EQ(e.anchor, c.anchor);
    EXPECT_EQ(e.minute, c.minute);
    EXPECT_EQ(e.days, c.days);
    EXPECT_EQ(e.weekdays, c.weekdays);
    EXPECT_EQ(e.security, c.security);
}

using A = Event::Anchor;
using D = Event::Days;

// Besides the plain forms, the rows fix what the parser forgives: small letters in units and
// commands, a space before the offset, and commas or spaces between units and between days. A
// range of days may pass the end of the week: Fri-Mon is Friday, Saturday, Sunday and Monday, 0x10
// + 0x20 + 0x40 + 0x01 = 0x71. A security window of 720 is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Events, ScheduleGoodTest,
    ::testing::Values(
        GoodCase{"A1 on at dusk+15 daily", "on", {"A1"}, -1, 0, A::Dusk, 15, D::Weekly, 0x7F, 0},
        GoodCase{
            "A1 off at 23:30 Mon-Fri", "off", {"A1"}, -1, 0, A::Clock, 1410, D::Weekly, 0x1F, 0},
        GoodCase{"A5 on at 06:45 Mon-Fri", "on", {"A5"}, -1, 0, A::Clock, 405, D::Weekly, 0x1F, 0},
        GoodCase{"A2 dim 8 at 19:00 daily security 60",
                 "dim",
                 {"A2"},
                 -1,
                 8,
                 A::Clock,
                 1140,
                 D::Weekly,
                 0x7F,
                 60},
        GoodCase{"P16 on at 17:00 today", "on", {"P16"}, -1, 0, A::Clock, 1020, D::Today, 0, 0},
        GoodCase{"p16 ON at 7:05 tomorrow", "on", {"P16"}, -1, 0, A::Clock, 425, D::Tomorrow, 0, 0},
        GoodCase{"\"Porch light\" \"hall\" B3,c4 off at dawn-30 Sat,Sun",
                 "off",
                 {"=Porch light", "=hall", "B3", "C4"},
                 -1,
                 0,
                 A::Dawn,
                 -30,
                 D::Weekly,
                 0x60,
                 0},
        GoodCase{
            "A1 fade at dusk +5 Fri-Mon", "fade", {"A1"}, -1, 0, A::Dusk, 5, D::Weekly, 0x71, 0},
        GoodCase{
            "A1 up at 00:00 mon wed, friday", "up", {"A1"}, -1, 0, A::Clock, 0, D::Weekly, 0x15, 0},
        GoodCase{"C all-off at 23:59 daily security 720",
                 "all-off",
                 {},
                 2,
                 0,
                 A::Clock,
                 1439,
                 D::Weekly,
                 0x7F,
                 720},
        GoodCase{"m all-lamps-dim 15 at dusk on 2026-12-25",
                 "all-lamps-dim",
                 {},
                 12,
                 15,
                 A::Dusk,
                 0,
                 D::On,
                 0,
                 0}));

struct BadCase {
    std::string text;
    std::string reason;  // a part of it
};

class ScheduleBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScheduleBadTest, NamesWhy) {
    Parsed p = parseEvent(GetParam().text);
    EXPECT_FALSE(p.event);
    // Matches a part of the reason, so the rest of the message can be reworded without touching
    // the rows.
    EXPECT_NE(p.reason.find(GetParam().reason), std::string::npos) << p.reason;
}

// Many rows sit just past a limit: unit 17, level 16, 24:00, 12:60, security 0 and 721. "A01" is
// refused although 1 is a unit, and 2026-02-29 because 2026 is not a leap year.
INSTANTIATE_TEST_SUITE_P(
    Events, ScheduleBadTest,
    ::testing::Values(BadCase{"A1 at 12:00 daily", "no command"},
                      BadCase{"on at 12:00 daily", "no unit"},
                      BadCase{"A17 on at 12:00 daily", "\"A17\" is not a unit"},
                      BadCase{"A01 on at 12:00 daily", "\"A01\" is not a unit"},
                      BadCase{"Q1 on at 12:00 daily", "\"Q1\" is not a unit"},
                      BadCase{"\"Porch on at 12:00 daily", "not closed"},
                      BadCase{"A1 dim at 12:00 daily", "dim takes a level"},
                      BadCase{"A1 dim 16 at 12:00 daily", "dim takes a level"},
                      BadCase{"A1 all-on at 12:00 daily", "all-on takes one house"},
                      BadCase{"A1 on 12:00 daily", "no \"at\""},
                      BadCase{"A1 on at 24:00 daily", "\"24:00\" is not a time"},
                      BadCase{"A1 on at 12:60 daily", "\"12:60\" is not a time"},
                      BadCase{"A1 on at noon daily", "\"noon\" is not a time"},
                      BadCase{"A1 on at dusk+721 daily", "is not dawn or dusk"},
                      BadCase{"A1 on at dusk*5 daily", "is not dawn or dusk"},
                      BadCase{"A1 on at 12:00", "no days"},
                      BadCase{"A1 on at 12:00 Mon-Funday", "\"Mon-Funday\" is not a day"},
                      BadCase{"A1 on at 12:00 on 2026-02-29", "\"on\" takes one date"},
                      BadCase{"A1 on at 12:00 on 2026-13-01", "\"on\" takes one date"},
                      BadCase{"A1 on at 12:00 daily security", "security takes"},
                      BadCase{"A1 on at 12:00 daily security 0", "security takes"},
                      BadCase{"A1 on at 12:00 daily security 721", "security takes"},
                      BadCase{"A1 on at 12:00 daily security 5 now", "\"now\" after the end"}));

// A bad line costs that line alone. Line numbers count from 1 over the whole text, comments and
// headings included, so that they match what an editor shows.
TEST(ScheduleFileTest, NamesEveryBadLineWithItsNumberAndKeepsTheGoodOnes) {
    const std::string text =
        "; the house\n"                        // 1
        "[Schedule]\n"                         // 2
        "porch on = A1 on at dusk+15 daily\n"  // 3
        "broken = A1 on at 25:00 daily\n"      // 4
        "no equals sign here\n"                // 5
        "coffee = A5 on at 06:45 Mon-Fri\n"    // 6
        "Porch On = A2 off at 12:00 daily\n"   // 7: the name again
        "[Other]\n"                            // 8
        "anything = at all\n"                  // 9
        "[Place]\n"                            // 10
        "Latitude=42.36\n"                     // 11
        "Longitude=-71.06\n"                   // 12
        "Altitude=10\n";                       // 13
    File f = parse(text);
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].name, "porch on");
    EXPECT_EQ(f.events[0].line, 3);
    EXPECT_EQ(f.events[1].name, "coffee");
    EXPECT_EQ(f.events[1].line, 6);
    ASSERT_EQ(f.problems.size(), 4u);
    EXPECT_EQ(f.problems[0].line, 4);
    EXPECT_EQ(f.problems[0].reason, "\"25:00\" is not a time: hh:mm, dawn or dusk");
    EXPECT_EQ(f.problems[1].line, 5);
    EXPECT_EQ(f.problems[1].reason, "not an event: name = event");
    EXPECT_EQ(f.problems[2].line, 7);
    // Names are compared without regard to case, and the first event to use one keeps it.
    EXPECT_EQ(f.problems[2].reason, "the name \"Porch On\" is taken by the event of line 3");
    EXPECT_EQ(f.problems[3].line, 13);
    // The bad Altitude line does not take the place with it, as latitude and longitude were both
    // read.
    ASSERT_TRUE(f.place);
    EXPECT_DOUBLE_EQ(f.place->latitude, 42.36);
    EXPECT_DOUBLE_EQ(f.place->longitude, -71.06);
}

TEST(ScheduleFileTest, DawnAndDuskWithoutAPlaceAreBadLines) {
    // The dusk event is well formed by itself; it becomes a problem when the whole file has been
    // read and no place was found. The \r\n endings must not end up in the event's text or upset
    // the line count.
    File f = parse("[Schedule]\r\na = A1 on at dusk daily\r\nb = A1 off at 23:00 daily\r\n");
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].name, "b");
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_EQ(f.problems[0].line, 2);
    EXPECT_NE(f.problems[0].reason.find("[Place]"), std::string::npos);
}

TEST(ScheduleFileTest, TodayAndTomorrowAreWrittenAsTheirDate) {
    EXPECT_EQ(withDate(eventOf("P16 on at 17:00 today"), Date{2026, 12, 25}),
              "P16 on at 17:00 on 2026-12-25");
    // Only the word for the day is replaced, in any case; the double spaces around it and the
    // words after it stay, so the rest of what the user wrote survives the rewrite.
    EXPECT_EQ(withDate(eventOf("A2 dim 8 at dusk-10  Tomorrow  security 30"), Date{2027, 1, 1}),
              "A2 dim 8 at dusk-10  on 2027-01-01  security 30");
}

// ---------------------------------------------------------------------------
// Local time and its daylight saving changes.

struct ZoneCase {
    const char* zone;
    Date date;
    // Minutes by the wall clock, not elapsed since midnight: 180 means 03:00 even on a day when
    // 02:00 to 03:00 does not exist.
    int minute;
    const char* expected;  // ISO 8601
};

class ScheduleZoneTest : public ::testing::TestWithParam<ZoneCase> {
  protected:
    // Constructed with the fixture, so it exists before the test body changes the zone.
    testsupport::SavedTimeZone saved;
};

TEST_P(ScheduleZoneTest, LocalTimeRunsOnceAtTheRightMoment) {
    const ZoneCase& c = GetParam();
    useZone(c.zone);
    EXPECT_EQ(isoTime(localMoment(c.date, c.minute)), c.expected);
}

// A time inside the hour that is skipped moves to the first moment after it: 150 is 02:30, and
// becomes 03:00, not 03:30. A time that comes twice takes the first: 90 is 01:30, given at -04:00
// and not at -05:00. The minutes at the edges, 119, 120 and 180, show where each rule begins and
// ends.
INSTANTIATE_TEST_SUITE_P(
    Changes, ScheduleZoneTest,
    ::testing::Values(
        // New York: 2026-03-08 02:00 EST becomes 03:00 EDT; 2026-11-01 02:00
        // EDT becomes 01:00 EST.
        ZoneCase{"America/New_York", {2026, 3, 8}, 150, "2026-03-08T03:00:00-04:00"},
        ZoneCase{"America/New_York", {2026, 3, 8}, 120, "2026-03-08T03:00:00-04:00"},
        ZoneCase{"America/New_York", {2026, 3, 8}, 119, "2026-03-08T01:59:00-05:00"},
        ZoneCase{"America/New_York", {2026, 3, 8}, 180, "2026-03-08T03:00:00-04:00"},
        ZoneCase{"America/New_York", {2026, 11, 1}, 90, "2026-11-01T01:30:00-04:00"},
        ZoneCase{"America/New_York", {2026, 11, 1}, 120, "2026-11-01T02:00:00-05:00"},
        // Berlin: 2026-03-29 02:00 CET becomes 03:00 CEST; 2026-10-25 03:00
        // CEST becomes 02:00 CET.
        ZoneCase{"Europe/Berlin", {2026, 3, 29}, 135, "2026-03-29T03:00:00+02:00"},
        ZoneCase{"Europe/Berlin", {2026, 10, 25}, 150, "2026-10-25T02:30:00+02:00"},
        ZoneCase{"Europe/Berlin", {2026, 10, 25}, 180, "2026-10-25T03:00:00+01:00"}));

struct RepeatCase {
    const char* zone;
    const char* event;
    Date from;  // runs listed from its midnight
    // Its length also sets how many runs the test asks for.
    std::vector<std::string> runs;
};

class ScheduleRepeatTest : public ::testing::TestWithParam<RepeatCase> {
  protected:
    testsupport::SavedTimeZone saved;
};

// Each run found is the start of the next search, which is how a second run on the day of the
// change would come to light.
TEST_P(ScheduleRepeatTest, ADailyEventAcrossTheChangeRunsOnceADay) {
    const RepeatCase& c = GetParam();
    useZone(c.zone);
    Event e = eventOf(c.event);
    std::vector<std::string> runs;
    std::time_t at = localMoment(c.from, 0);
    for (size_t i = 0; i < c.runs.size(); i++) {
        // The search has to be strictly after `at`; if it included that moment, the same run would
        // come back each time.
        auto next = nextRunAfter(e, at, std::nullopt, 1);
        ASSERT_TRUE(next);
        runs.push_back(isoTime(next->at));
        at = next->at;
    }
    EXPECT_EQ(runs, c.runs);
}

// On the autumn days the repeated hour brings the same wall time again an hour later. The next run
// expected is that of the following day, so the second 01:30 or 02:30 does not count.
INSTANTIATE_TEST_SUITE_P(
    Changes, ScheduleRepeatTest,
    ::testing::Values(RepeatCase{"America/New_York",
                                 "A1 on at 02:30 daily",
                                 {2026, 3, 7},
                                 {"2026-03-07T02:30:00-05:00", "2026-03-08T03:00:00-04:00",
                                  "2026-03-09T02:30:00-04:00"}},
                      RepeatCase{"America/New_York",
                                 "A1 on at 01:30 daily",
                                 {2026, 10, 31},
                                 {"2026-10-31T01:30:00-04:00", "2026-11-01T01:30:00-04:00",
                                  "2026-11-02T01:30:00-05:00"}},
                      RepeatCase{"Europe/Berlin",
                                 "A1 on at 02:15 daily",
                                 {2026, 3, 28},
                                 {"2026-03-28T02:15:00+01:00", "2026-03-29T03:00:00+02:00",
                                  "2026-03-30T02:15:00+02:00"}},
                      RepeatCase{"Europe/Berlin",
                                 "A1 on at 02:30 daily",
                                 {2026, 10, 24},
                                 {"2026-10-24T02:30:00+02:00", "2026-10-25T02:30:00+02:00",
                                  "2026-10-26T02:30:00+01:00"}}));

// ---------------------------------------------------------------------------
// Dawn and dusk.

// Sunrise and sunset by NOAA's solar calculator (the equations of its
// spreadsheet, after Meeus), in seconds since 1970 UTC: the sun's centre
// 0.833 degrees below the horizon. Nullopt where the sun does not rise or
// set that day.
struct NoaaSun {
    // Kept as fractions of a second, without rounding to a minute, so the tolerance in the
    // comparisons covers the rounding of the code under test.
    double rise = 0;
    double set = 0;
};
std::optional<NoaaSun> noaa(const Date& date, double lat, double lon) {
    const double kPi = 3.14159265358979323846;
    auto rad = [kPi](double d) { return d * kPi / 180; };
    auto deg = [kPi](double r) { return r * 180 / kPi; };
    const double day0 = static_cast<double>(dayNumber(date)) * 86400;  // 0h UT
    // 2440587.5 is the Julian date of 1970-01-01 00:00 UT. Half a day brings it to noon, and the
    // longitude shifts that to about local noon: at -71.06 it adds 0.197 of a day, some 4.7 hours.
    // The sun's position is worked out once, for that moment, and used for both rise and set.
    const double jd = 2440587.5 + static_cast<double>(dayNumber(date)) + 0.5 - lon / 360;
    // Julian centuries since the epoch J2000, the variable of the polynomials below; about 0.26
    // for the dates used here.
    const double jc = (jd - 2451545) / 36525;
    const double l = std::fmod(280.46646 + jc * (36000.76983 + jc * 0.0003032), 360);
    // Not brought into 0 to 360 degrees, as it goes only into sines.
    const double m = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
    const double ecc = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
    const double centre = std::sin(rad(m)) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                          std::sin(rad(2 * m)) * (0.019993 - 0.000101 * jc) +
                          std::sin(rad(3 * m)) * 0.000289;
    const double apparent = l + centre - 0.00569 - 0.00478 * std::sin(rad(125.04 - 1934.136 * jc));
    // 23 degrees 26 minutes 21.448 seconds at J2000 with its slow change, nested so that seconds
    // and minutes come out as degrees.
    const double mean =
        23 + (26 + ((21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813)))) / 60) / 60;
    const double obliq = mean + 0.00256 * std::cos(rad(125.04 - 1934.136 * jc));
    const double decl = deg(std::asin(std::sin(rad(obliq)) * std::sin(rad(apparent))));
    const double y = std::pow(std::tan(rad(obliq / 2)), 2);
    // The bracket is an angle in radians; turned into degrees and times 4 it is minutes, since the
    // earth turns one degree in four minutes.
    const double eqTime =
        4 * deg(y * std::sin(2 * rad(l)) - 2 * ecc * std::sin(rad(m)) +
                4 * ecc * y * std::sin(rad(m)) * std::cos(2 * rad(l)) -
                0.5 * y * y * std::sin(4 * rad(l)) - 1.25 * ecc * ecc * std::sin(2 * rad(m)));
    // The cosine of the hour angle at which the sun's centre stands 90.833 degrees from the
    // zenith, which is the 0.833 degrees below the horizon.
    const double cosHa = std::cos(rad(90.833)) / (std::cos(rad(lat)) * std::cos(rad(decl))) -
                         std::tan(rad(lat)) * std::tan(rad(decl));
    // Outside -1 to 1 there is no such angle and acos would give NaN. Below -1 the sun stays up,
    // above 1 it stays down; the result does not tell the two apart.
    if (cosHa < -1 || cosHa > 1) {
        return std::nullopt;
    }
    const double ha = deg(std::acos(cosHa));
    // For Boston on 2026-06-21, 720 + 284.24 puts solar noon near 1004 minutes, before the small
    // equation of time.
    const double noon = 720 - 4 * lon - eqTime;  // minutes after 0h UT
    // Minutes may go below 0 or past 1440 and are not wrapped. Boston's sunset in June comes to
    // about 1465 minutes, which is 00:25 UT of the next day and 20:25 local time on the date asked
    // for.
    return NoaaSun{day0 + (noon - 4 * ha) * 60, day0 + (noon + 4 * ha) * 60};
}

struct SunCase {
    const char* zone;
    // Degrees, north and east positive: Sydney is -33.87, 151.21.
    double lat, lon;
    Date date;
};

class ScheduleSunTest : public ::testing::TestWithParam<SunCase> {
  protected:
    testsupport::SavedTimeZone saved;
};

TEST_P(ScheduleSunTest, DawnAndDuskWithinTwoMinutesOfNoaa) {
    const SunCase& c = GetParam();
    useZone(c.zone);
    Sun sun = sunOn(c.date, Place{c.lat, c.lon});
    auto expected = noaa(c.date, c.lat, c.lon);
    // A place without a sunrise or sunset that day cannot be used as a row here.
    ASSERT_TRUE(expected);
    ASSERT_EQ(sun.kind, Sun::Kind::RisesAndSets);
    // Two minutes, in seconds. The two calculations need not agree more closely, and sunOn gives
    // whole seconds.
    EXPECT_NEAR(static_cast<double>(sun.rise), expected->rise, 120) << isoTime(sun.rise);
    EXPECT_NEAR(static_cast<double>(sun.set), expected->set, 120) << isoTime(sun.set);
    // Both on the evening and morning of the date asked for.
    EXPECT_EQ(localDate(sun.rise), c.date);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ScheduleSunTest,
    ::testing::Values(SunCase{"America/New_York", 42.36, -71.06, {2026, 6, 21}},
                      SunCase{"America/New_York", 42.36, -71.06, {2026, 12, 21}},
                      SunCase{"Australia/Sydney", -33.87, 151.21, {2026, 6, 21}},
                      // Far north in summer: the sun sets just after midnight, on the
                      // next day's date.
                      SunCase{"Atlantic/Reykjavik", 64.15, -21.94, {2026, 6, 21}},
                      SunCase{"America/Anchorage", 61.22, -149.90, {2026, 6, 21}}));

TEST(ScheduleSunTest, AnEvenOfTheMidnightSunDoesNotRunAndSaysWhy) {
    // A plain TEST has no fixture to hold it, so it is a local, made before the zone changes.
    testsupport::SavedTimeZone saved;
    useZone("Europe/Oslo");
    const Place tromso{69.65, 18.96};
    // Makes sure of the premise with the second calculation before anything is asked of the code
    // under test.
    ASSERT_FALSE(noaa(Date{2026, 6, 21}, tromso.latitude, tromso.longitude));
    EXPECT_EQ(sunOn(Date{2026, 6, 21}, tromso).kind, Sun::Kind::AlwaysUp);
    Event dusk = eventOf("A1 on at dusk daily");
    DayRun run = runOn(dusk, Date{2026, 6, 21}, tromso, 1);
    // An empty moment together with a reason is how a day without a run is told from one with a
    // run.
    EXPECT_FALSE(run.at);
    EXPECT_EQ(run.why, "the sun does not set on 2026-06-21 at 69.65N 18.96E: it is up all day");
    // What comes next is that day, not run, then the first day it sets.
    std::time_t from = localMoment(Date{2026, 6, 20}, 12 * 60);
    // nextAfter stops at a day that does not run and gives its reason, while nextRunAfter below
    // passes over such days until one has a moment.
    auto next = nextAfter(dusk, from, tromso, 1);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->runs);
    EXPECT_EQ(next->date, (Date{2026, 6, 21}));
    auto run2 = nextRunAfter(dusk, from, tromso, 1);
    ASSERT_TRUE(run2);
    // The first date from 2026-06-21 on which NOAA's equations have a sunset.
    Date firstSet{2026, 6, 21};
    // Walks on a day at a time by day number, so the change from June to July needs no special
    // case.
    while (!noaa(firstSet, tromso.latitude, tromso.longitude)) {
        firstSet = dateOfDay(dayNumber(firstSet) + 1);
    }
    // One day either way: near the end of the midnight sun the sun barely touches the horizon, and
    // a small difference between the calculations can move the first sunset to a neighbouring day.
    EXPECT_LE(std::abs(dayNumber(run2->date) - dayNumber(firstSet)), 1) << dateText(run2->date);
    EXPECT_EQ(run2->date.month, 7);
}

// ---------------------------------------------------------------------------
// A week of the example.

TEST(ScheduleWeekTest, TheExampleRunsAsItSaysForAWeekInBoston) {
    testsupport::SavedTimeZone saved;
    useZone("America/New_York");
    File f = parse(
        "[Schedule]\n"
        "porch on = A1 on at dusk+15 daily\n"
        "porch off = A1 off at 23:30 Mon-Fri\n"
        "coffee = A5 on at 06:45 Mon-Fri\n"
        "hall = A2 dim 8 at 19:00 daily security 60\n"
        "tree = P16 on at 17:00 on 2026-06-17\n"
        "[Place]\nLatitude=42.36\nLongitude=-71.06\n");
    ASSERT_TRUE(f.problems.empty());
    ASSERT_EQ(f.events.size(), 5u);
    // From Monday 2026-06-15 00:00 to the next Monday.
    const std::time_t begin = localMoment(Date{2026, 6, 15}, 0);
    // The end is not part of the week. It is found from the calendar date and not by adding seven
    // times 24 hours.
    const std::time_t end = localMoment(Date{2026, 6, 22}, 0);
    struct Run {
        std::time_t at;
        std::string name;
    };
    std::vector<Run> runs;
    // Each event is followed through the week by itself, so `runs` is grouped by event and not
    // sorted by time; the sets below make that order irrelevant.
    for (const Event& e : f.events) {
        std::time_t at = begin;
        // Ends in two ways: the tree has no run after its date, so the optional comes back empty,
        // while the repeating events go on for ever and need the break at the end of the week.
        while (auto next = nextRunAfter(e, at, f.place, 42)) {
            if (next->at >= end) {
                break;
            }
            runs.push_back({next->at, e.name});
            // Without this step the search would find the same run again and the loop would not
            // end.
            at = next->at;
        }
    }
    std::set<std::string> fixed, porchOn, hall;
    for (const Run& r : runs) {
        if (r.name == "porch on") {
            porchOn.insert(isoTime(r.at));
            Date d = localDate(r.at);
            // The second calculation is asked for the local date of the run. The tolerance below
            // is 120 seconds for the difference between the two and 60 more because dusk is taken
            // to the next whole minute.
            auto sun = noaa(d, 42.36, -71.06);
            ASSERT_TRUE(sun);
            // Dusk to the next minute, then 15 minutes.
            EXPECT_NEAR(static_cast<double>(r.at), sun->set + 15 * 60, 120 + 60) << isoTime(r.at);
        } else if (r.name == "hall") {
            hall.insert(isoTime(r.at));
            std::tm t{};
            localtime_r(&r.at, &t);
            int minute = t.tm_hour * 60 + t.tm_min;
            // The window is 19:00 plus 0 to 60 minutes with both ends allowed, so 20:00 itself is
            // still right.
            EXPECT_GE(minute, 19 * 60);
            EXPECT_LE(minute, 20 * 60);
        } else {
            fixed.insert(r.name + " " + isoTime(r.at));
        }
    }
    // A set drops repeated times, so seven entries mean seven different runs, one for each day of
    // the week.
    EXPECT_EQ(porchOn.size(), 7u);
    EXPECT_EQ(hall.size(), 7u);
    EXPECT_EQ(fixed, (std::set<std::string>{
                         "coffee 2026-06-15T06:45:00-04:00",
                         "coffee 2026-06-16T06:45:00-04:00",
                         "coffee 2026-06-17T06:45:00-04:00",
                         "coffee 2026-06-18T06:45:00-04:00",
                         "coffee 2026-06-19T06:45:00-04:00",
                         "porch off 2026-06-15T23:30:00-04:00",
                         "porch off 2026-06-16T23:30:00-04:00",
                         "porch off 2026-06-17T23:30:00-04:00",
                         "porch off 2026-06-18T23:30:00-04:00",
                         "porch off 2026-06-19T23:30:00-04:00",
                         "tree 2026-06-17T17:00:00-04:00",
                     }));
}

TEST(ScheduleSecurityTest, TimesSpreadOverTheWindowAndRepeatForOneSeed) {
    Event e = eventOf("A2 dim 8 at 19:00 daily security 60", "hall");
    std::vector<int> delays;
    std::set<int> distinct;
    int low = 0, high = 0;  // delays in the first and last quarter
    // 400 days give each of the 61 possible delays six or seven draws on average, enough to judge
    // the spread with limits that leave room for chance.
    for (int64_t d = 0; d < 400; d++) {
        Date date = dateOfDay(dayNumber(Date{2026, 1, 1}) + d);
        int delay = securityDelay(e, date, 7);
        ASSERT_GE(delay, 0);
        ASSERT_LE(delay, 60);
        // The same event, date and seed must give the same delay: a search made again later has to
        // find the run where it was before.
        EXPECT_EQ(delay, securityDelay(e, date, 7));
        delays.push_back(delay);
        distinct.insert(delay);
        // Adds 1 when the comparison holds. Each quarter has 15 of the 61 values, 0 to 14 and 46
        // to 60, so about 98 of the 400 draws are expected in each and more than 60 are asked for.
        low += delay < 15;
        high += delay > 45;
    }
    // Over the whole window, both ends reached, not piled in one place.
    EXPECT_GE(distinct.size(), 50u);
    // The end or its neighbour will do, as 400 draws need not hit one given value.
    EXPECT_TRUE(distinct.count(0) || distinct.count(1));
    EXPECT_TRUE(distinct.count(60) || distinct.count(59));
    EXPECT_GT(low, 60);
    EXPECT_GT(high, 60);
    // Another seed draws other times.
    int same = 0;
    for (int64_t d = 0; d < 400; d++) {
        Date date = dateOfDay(dayNumber(Date{2026, 1, 1}) + d);
        // Compares the same date under the two seeds, by its index in the list made above.
        same += securityDelay(e, date, 8) == delays[static_cast<size_t>(d)];
    }
    // Two unrelated draws agree about once in 61, some 7 times in 400; 40 is far above that and
    // far below a draw that ignores the seed.
    EXPECT_LT(same, 40);
    // The run itself moves by the draw.
    Date day{2026, 6, 15};
    // The delay is in minutes and the moment in seconds, hence the 60. Both sides use the zone now
    // in force, so the test need not set one.
    EXPECT_EQ(*runOn(e, day, std::nullopt, 7).at,
              localMoment(day, 19 * 60) + std::time_t{securityDelay(e, day, 7)} * 60);
}

TEST(ScheduleDatesTest, CalendarArithmetic) {
    EXPECT_EQ(dayNumber(Date{1970, 1, 1}), 0);
    // 56 years of 365 days with 14 leap days make 20454 on 2026-01-01, and 358 more days lead to
    // 25 December: 20812. The next line goes back the other way.
    EXPECT_EQ(dayNumber(Date{2026, 12, 25}), 20812);
    EXPECT_EQ(dateOfDay(20812), (Date{2026, 12, 25}));
    // Counts from Monday as 0, the same order as the bits of an event's weekdays, so Friday is bit
    // 4, or 0x10.
    EXPECT_EQ(weekdayOf(Date{2026, 12, 25}), 4);  // Friday
    EXPECT_EQ(weekdayOf(Date{2026, 6, 21}), 6);   // Sunday
    // Month and day are padded to two digits, the form in which a date is written into the
    // schedule file.
    EXPECT_EQ(dateText(Date{2026, 3, 8}), "2026-03-08");
}

}  // namespace
