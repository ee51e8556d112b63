// x10d's schedule file, schedule.ini beside X10.INI: one event a line in the
// section [Schedule], the house's place in [Place]. This reads its text into
// events and names every line it cannot read, with its number and why; it
// does no I/O of its own, so any bytes may be handed to it.
//
//   [Schedule]
//   porch on = A1 on at dusk+15 daily
//   coffee = A5 on at 06:45 Mon-Fri
//   hall = A2 dim 8 at 19:00 daily security 60
//   tree = P16 on at 17:00 today
//   [Place]
//   Latitude=42.36
//   Longitude=-71.06
//
// An event: the units (addresses A1-P16, or descriptions of the profile in
// double quotes, matched whole and without regard to case; for the
// house-wide commands one house letter), the command (on, off, dim LEVEL,
// fade, up, all-on, all-off, all-lamps-dim LEVEL, all-lamps-fade; a level 0
// brightest to 15 dimmest), "at" and the time (hh:mm, or dawn or dusk with
// an offset of minutes, dusk+15, dawn-30), the days (daily; days and ranges
// of days, Mon-Fri or Mon,Wed,Sat; today; tomorrow; on YYYY-MM-DD), and
// "security N": up to N minutes later than the time, drawn afresh each day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace x10d::schedule {

// A date of the calendar, local to the house.
struct Date {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    bool operator==(const Date&) const = default;
    auto operator<=>(const Date&) const = default;
};

// Days since 1970-01-01 and back, on the proleptic Gregorian calendar.
int64_t dayNumber(const Date& date);
Date dateOfDay(int64_t days);
// 0 Monday to 6 Sunday.
int weekdayOf(const Date& date);
// "2026-12-25"
std::string dateText(const Date& date);

// A unit of an event as the file names it.
struct Target {
    std::string given;  // "A1", or the description without its quotes
    bool description = false;
    uint8_t hc = 0;     // an address's house code index 0-15
    uint16_t unit = 0;  // an address's unit 1-16
};

struct Event {
    std::string name;  // the key
    int line = 0;      // its line in the file, from 1
    std::string text;  // the value as the file has it

    std::vector<Target> units;  // the unit commands
    uint8_t house = 0;          // the house-wide commands' house code index
    std::string command;        // as x10d's requests name it: "on", "all-lamps-dim"
    uint8_t level = 0;          // dim and all-lamps-dim

    enum class Anchor { Clock, Dawn, Dusk } anchor = Anchor::Clock;
    int minute = 0;  // Clock: minutes after midnight 0-1439; Dawn, Dusk: the offset

    enum class Days { Weekly, Today, Tomorrow, On } days = Days::Weekly;
    uint8_t weekdays = 0;  // Weekly: bit 0 Monday to bit 6 Sunday
    Date date;             // On
    // Where the days' words stand in `text`, for today and tomorrow to be
    // written back as the date they mean.
    size_t daysBegin = 0;
    size_t daysEnd = 0;

    int security = 0;  // minutes; 0 for none

    bool houseWide() const { return command.rfind("all-", 0) == 0; }
    bool once() const { return days != Days::Weekly; }
};

// The house's place, in degrees, north and east positive.
struct Place {
    double latitude = 0;
    double longitude = 0;
};

// A line that cannot be read.
struct Problem {
    int line = 0;
    std::string reason;
};

struct File {
    std::vector<Event> events;      // in file order
    std::vector<Problem> problems;  // in file order
    std::optional<Place> place;
};

// The longest security window and the largest dawn or dusk offset, in
// minutes.
constexpr int kMaxSecurity = 720;
constexpr int kMaxOffset = 720;

// Reads one event's text; the reason when it cannot be read.
struct Parsed {
    std::optional<Event> event;
    std::string reason;
};
Parsed parseEvent(std::string_view text);

// Reads the whole file. Lines outside [Schedule] and [Place] are kept by
// the file and left alone here; a dawn or dusk event with no place, and a
// second event of a name already used, are problems of their lines.
File parse(std::string_view text);

// The event's text with today or tomorrow turned into "on YYYY-MM-DD".
std::string withDate(const Event& event, const Date& date);

}  // namespace x10d::schedule
