// The interface's clock runs on from the time it was started or set.
#include <gtest/gtest.h>

#include <ctime>

#include "cp290_clock.h"

using namespace cp290sim;
using namespace std::chrono_literals;

namespace {

// Runs InterfaceClock on a hand-moved time, so hours and whole weeks pass without sleeping. The
// fixture holds now, and fake() gives the clock a callback that reads it; a test builds a clock,
// adds to now, and compares what read() returns. The callback keeps a pointer to the fixture, so a
// clock made from it must not outlive the test. hostLocalTime and weekdayNames are checked on
// their own, without the fixture.
class ClockTest : public ::testing::Test {
  protected:
    std::chrono::steady_clock::time_point now{};
    InterfaceClock::SteadyNow fake() {
        return [this] { return now; };
    }
};

}  // namespace

TEST_F(ClockTest, ReadsWhatItStartedAtUntilTimePasses) {
    InterfaceClock clock({13, 45, 10, 0x04}, fake());
    EXPECT_EQ(clock.read(), (ClockTime{13, 45, 10, 0x04}));
    // From second 10 this reaches 59, the last reading before the minute carries.
    now += 49s;
    EXPECT_EQ(clock.read(), (ClockTime{13, 45, 59, 0x04}));
    now += 1s;
    EXPECT_EQ(clock.read(), (ClockTime{13, 46, 0, 0x04}));
}

TEST_F(ClockTest, SettingStartsAgainFromThatTime) {
    InterfaceClock clock({8, 0, 30, 0x01}, fake());
    now += 3h;
    // set takes no seconds: the old 30 are dropped, and the three hours already passed must not be
    // added to the new time.
    clock.set(13, 45, 0x04);
    EXPECT_EQ(clock.read(), (ClockTime{13, 45, 0, 0x04}));
    now += 15min;
    EXPECT_EQ(clock.read(), (ClockTime{14, 0, 0, 0x04}));
}

TEST_F(ClockTest, MidnightMovesTheWeekdayOn) {
    struct Case {
        uint8_t before;
        std::chrono::hours after;
        uint8_t weekdays;
    };
    // Weekdays are a seven-bit ring that moves one bit left per midnight. 0x60 becomes 0xC0, whose
    // bit 7 wraps to bit 0, giving 0x41. The 169 hours cross eight midnights, which comes to one
    // step.
    const Case cases[] = {
        {0x01, 1h, 0x02},            // Monday 23:30 -> Tuesday
        {0x40, 1h, 0x01},            // Sunday -> Monday
        {0x40, 24h * 7 + 1h, 0x01},  // a whole week and a night later
        {0x05, 1h, 0x0A},            // several days move together
        {0x60, 1h, 0x41},            // Saturday+Sunday -> Sunday+Monday
        {0x00, 1h, 0x00},            // no day stays no day
        {0x81, 1h, 0x82},            // bit 7 is left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        now = {};
        InterfaceClock clock({23, 30, 0, c.before}, fake());
        now += c.after;
        const ClockTime t = clock.read();
        EXPECT_EQ(t.hours, 0);
        EXPECT_EQ(t.minutes, 30);
        EXPECT_EQ(t.weekdays, c.weekdays);
    }
}

TEST_F(ClockTest, OneDayLaterIsTheSameTimeOnTheNextDay) {
    InterfaceClock clock({6, 15, 0, 0x10}, fake());
    now += 24h;
    EXPECT_EQ(clock.read(), (ClockTime{6, 15, 0, 0x20}));
}

TEST(HostLocalTime, IsTheLocalTimeWithMondayAsBitZero) {
    auto local = [] {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return tm;
    };
    const std::tm before = local();
    const ClockTime got = hostLocalTime();
    const std::tm after = local();
    // The host clock may tick between the readings; either side will do.
    auto matches = [&got](const std::tm& tm) {
        // tm_wday counts from Sunday as 0; adding 6 modulo 7 puts Monday at 0 and Sunday at 6, bit
        // 0x40.
        const uint8_t monday0 = static_cast<uint8_t>(1u << ((tm.tm_wday + 6) % 7));
        return got.hours == tm.tm_hour && got.minutes == tm.tm_min && got.weekdays == monday0;
    };
    EXPECT_TRUE(matches(before) || matches(after))
        << got.hours << ":" << got.minutes << " weekdays " << int(got.weekdays);
}

TEST(WeekdayNames, NameEveryDaySet) {
    EXPECT_EQ(weekdayNames(0x01), "Mon");
    EXPECT_EQ(weekdayNames(0x04), "Wed");
    EXPECT_EQ(weekdayNames(0x40), "Sun");
    EXPECT_EQ(weekdayNames(0x05), "Mon+Wed");
    EXPECT_EQ(weekdayNames(0x00), "no day");
    EXPECT_EQ(weekdayNames(0x80), "no day");
}
