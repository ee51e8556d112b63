// When the events of the schedule run: in the local time of the process
// (TZ) with its daylight saving rules, dawn and dusk by libnova's sunrise
// and sunset at the house's place. Nothing here reads a clock: every answer
// is for a time it is given.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "schedule.h"

namespace x10d::schedule {

// The local date of a moment.
Date localDate(std::time_t at);

// The moment a local date and time of day stand for. A time the spring
// change skips is the first moment after the gap (02:30 on the day clocks
// go from 02:00 to 03:00 is 03:00); a time the autumn change repeats is its
// first occurrence.
std::time_t localMoment(const Date& date, int minuteOfDay);

// Sunrise and sunset on a local date: the sun's upper edge at the horizon
// with refraction (libnova's LN_SOLAR_STANDART_HORIZON, -0.8333 degrees),
// computed from the Julian day of the date's local midnight.
struct Sun {
    enum class Kind { RisesAndSets, AlwaysUp, AlwaysDown } kind = Kind::RisesAndSets;
    std::time_t rise = 0;  // to the second
    std::time_t set = 0;
};
Sun sunOn(const Date& date, const Place& place);

// The minutes of an event's security window it runs after its time on a
// date: 0 to `event.security`, drawn from the seed, the event's name and the
// date, so one seed gives the same times every time.
int securityDelay(const Event& event, const Date& date, uint64_t seed);

// Whether an event runs on a date at all, by its days alone.
bool onDay(const Event& event, const Date& date);

// An event on one date: the moment it runs, or why it does not (the sun
// does not rise or set there that day). Dawn and dusk are taken to the next
// whole minute before the offset is added.
struct DayRun {
    std::optional<std::time_t> at;
    std::string why;
};
DayRun runOn(const Event& event, const Date& date, const std::optional<Place>& place,
             uint64_t seed);

// What comes next of an event after a moment: a run, or a day of its own on
// which it does not run (at that day's local midnight, with why); none when
// it never runs again (a date gone, or no run within a year).
struct Next {
    std::time_t at = 0;
    Date date;
    bool runs = true;
    std::string why;
};
std::optional<Next> nextAfter(const Event& event, std::time_t after,
                              const std::optional<Place>& place, uint64_t seed);
// The next run after a moment, passing over the days it does not run.
std::optional<Next> nextRunAfter(const Event& event, std::time_t after,
                                 const std::optional<Place>& place, uint64_t seed);

// A moment as ISO 8601 local time with its offset from UTC,
// "2026-06-21T20:24:00-04:00".
std::string isoTime(std::time_t at);
// A moment as a person reads it: "2026-06-21 20:24 Sun".
std::string localText(std::time_t at);

}  // namespace x10d::schedule
