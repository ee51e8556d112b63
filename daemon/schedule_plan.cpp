#include "schedule_plan.h"

#include <libnova/julian_day.h>
#include <libnova/solar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace x10d::schedule {

namespace {

constexpr int64_t kDay = 86400;
// The Julian day of 1970-01-01 0h UT.
constexpr double kUnixEpochJd = 2440587.5;

// The local wall clock of a moment, counted as if it were UTC: seconds
// since 1970-01-01 00:00 of the local calendar.
int64_t wallOf(std::time_t at) {
    std::tm t{};
    localtime_r(&at, &t);
    return dayNumber(Date{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday}) * kDay +
           int64_t{t.tm_hour} * 3600 + int64_t{t.tm_min} * 60 + t.tm_sec;
}

int64_t offsetAt(std::time_t at) {
    return wallOf(at) - static_cast<int64_t>(at);
}

std::time_t fromJulian(double jd) {
    return static_cast<std::time_t>(std::llround((jd - kUnixEpochJd) * kDay));
}

// To the next whole minute (a moment on the minute stays).
std::time_t minuteUp(std::time_t at) {
    int64_t r = static_cast<int64_t>(at) % 60;
    if (r < 0) {
        r += 60;
    }
    return r == 0 ? at : at + (60 - r);
}

uint64_t mix(uint64_t x) {
    // splitmix64's finaliser.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string placeText(const Place& place) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%c %.2f%c", std::fabs(place.latitude),
                  place.latitude < 0 ? 'S' : 'N', std::fabs(place.longitude),
                  place.longitude < 0 ? 'W' : 'E');
    return text;
}

}  // namespace

Date localDate(std::time_t at) {
    return dateOfDay(static_cast<int64_t>(std::floor(static_cast<double>(wallOf(at)) / kDay)));
}

std::time_t localMoment(const Date& date, int minuteOfDay) {
    const int64_t wall = dayNumber(date) * kDay + int64_t{minuteOfDay} * 60;
    // Every offset in force within a day of the moment: a change of the
    // rules happens at most once or twice in such a span.
    const int64_t offsets[] = {offsetAt(static_cast<std::time_t>(wall - kDay)),
                               offsetAt(static_cast<std::time_t>(wall)),
                               offsetAt(static_cast<std::time_t>(wall + kDay))};
    std::optional<std::time_t> best;
    for (int64_t off : offsets) {
        auto at = static_cast<std::time_t>(wall - off);
        if (wallOf(at) == wall && (!best || at < *best)) {
            best = at;
        }
    }
    if (best) {
        return *best;
    }
    // In a gap: the first moment whose wall clock is at or past the time,
    // between the two readings on either side of the change.
    int64_t low = wall - std::max({offsets[0], offsets[1], offsets[2]});
    int64_t high = wall - std::min({offsets[0], offsets[1], offsets[2]});
    if (wallOf(static_cast<std::time_t>(high)) < wall) {
        return static_cast<std::time_t>(high);
    }
    while (low + 1 < high) {
        int64_t mid = low + (high - low) / 2;
        if (wallOf(static_cast<std::time_t>(mid)) >= wall) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return static_cast<std::time_t>(high);
}

Sun sunOn(const Date& date, const Place& place) {
    std::time_t midnight = localMoment(date, 0);
    double jd = ln_get_julian_from_timet(&midnight);
    ln_lnlat_posn observer{place.longitude, place.latitude};
    ln_rst_time rst{};
    // ln_get_solar_rst takes the standard horizon for the sun,
    // LN_SOLAR_STANDART_HORIZON: its upper limb with the mean refraction.
    int rc = ln_get_solar_rst_horizon(jd, &observer, LN_SOLAR_STANDART_HORIZON, &rst);
    Sun sun;
    if (rc == 1) {
        sun.kind = Sun::Kind::AlwaysUp;
    } else if (rc == -1) {
        sun.kind = Sun::Kind::AlwaysDown;
    } else {
        sun.rise = fromJulian(rst.rise);
        sun.set = fromJulian(rst.set);
    }
    // libnova gives the events of the day that starts at the moment it is
    // handed, so on a summer's night far north, where the sun sets just
    // after midnight, the sunset it gives is that of the evening before.
    // Dusk is the sunset after the day's sunrise: the one counted from the
    // sunrise.
    if (sun.kind == Sun::Kind::RisesAndSets && sun.set < sun.rise) {
        ln_rst_time later{};
        if (ln_get_solar_rst_horizon(rst.rise, &observer, LN_SOLAR_STANDART_HORIZON, &later) == 0 &&
            fromJulian(later.set) > sun.rise) {
            sun.set = fromJulian(later.set);
        }
    }
    return sun;
}

int securityDelay(const Event& event, const Date& date, uint64_t seed) {
    if (event.security <= 0) {
        return 0;
    }
    uint64_t h = mix(seed);
    for (char c : event.name) {
        h = mix(h ^ static_cast<unsigned char>(c));
    }
    h = mix(h ^ static_cast<uint64_t>(dayNumber(date)));
    return static_cast<int>(h % static_cast<uint64_t>(event.security + 1));
}

bool onDay(const Event& event, const Date& date) {
    if (event.days == Event::Days::Weekly) {
        return (event.weekdays >> weekdayOf(date)) & 1;
    }
    // Today and tomorrow stand for a date once they are read.
    return event.days == Event::Days::On && event.date == date;
}

DayRun runOn(const Event& event, const Date& date, const std::optional<Place>& place,
             uint64_t seed) {
    DayRun run;
    std::time_t base = 0;
    if (event.anchor == Event::Anchor::Clock) {
        base = localMoment(date, event.minute);
    } else {
        if (!place) {
            run.why = "dawn and dusk need the house's place";
            return run;
        }
        Sun sun = sunOn(date, *place);
        const bool dawn = event.anchor == Event::Anchor::Dawn;
        if (sun.kind == Sun::Kind::AlwaysUp) {
            run.why = std::string("the sun does not ") + (dawn ? "rise" : "set") + " on " +
                      dateText(date) + " at " + placeText(*place) + ": it is up all day";
            return run;
        }
        if (sun.kind == Sun::Kind::AlwaysDown) {
            run.why = std::string("the sun does not ") + (dawn ? "rise" : "set") + " on " +
                      dateText(date) + " at " + placeText(*place) + ": it is down all day";
            return run;
        }
        base = minuteUp(dawn ? sun.rise : sun.set) + std::time_t{event.minute} * 60;
    }
    run.at = base + std::time_t{securityDelay(event, date, seed)} * 60;
    return run;
}

namespace {

// The first of an event's days after a moment: its run, or (unless
// `runsOnly`) a day on which it does not run, at that day's midnight.
std::optional<Next> scan(const Event& event, std::time_t after, const std::optional<Place>& place,
                         uint64_t seed, bool runsOnly) {
    const int64_t today = dayNumber(localDate(after));
    // From the day before: yesterday's dusk+300 may still be ahead.
    for (int64_t d = today - 1; d <= today + 370; d++) {
        Date date = dateOfDay(d);
        if (!onDay(event, date)) {
            continue;
        }
        DayRun run = runOn(event, date, place, seed);
        if (run.at) {
            if (*run.at > after) {
                return Next{*run.at, date, true, {}};
            }
            continue;
        }
        std::time_t midnight = localMoment(date, 0);
        if (!runsOnly && midnight > after) {
            return Next{midnight, date, false, run.why};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Next> nextAfter(const Event& event, std::time_t after,
                              const std::optional<Place>& place, uint64_t seed) {
    return scan(event, after, place, seed, false);
}

std::optional<Next> nextRunAfter(const Event& event, std::time_t after,
                                 const std::optional<Place>& place, uint64_t seed) {
    return scan(event, after, place, seed, true);
}

std::string isoTime(std::time_t at) {
    std::tm t{};
    localtime_r(&at, &t);
    char date[32], offset[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &t);
    std::strftime(offset, sizeof offset, "%z", &t);
    std::string zone = offset;
    if (zone.size() == 5) {
        zone.insert(3, ":");
    }
    return std::string(date) + zone;
}

std::string localText(std::time_t at) {
    std::tm t{};
    localtime_r(&at, &t);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %a", &t);
    return text;
}

}  // namespace x10d::schedule
