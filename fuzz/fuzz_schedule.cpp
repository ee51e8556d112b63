// x10d's reader of schedule.ini (daemon/schedule.cpp) over any bytes, and
// the run of each event it reads on one day (daemon/schedule_plan.cpp, with
// libnova's sunrise and sunset at any place the file gives).
//
// Checked:
// - every problem names a line of the file, in the order of the lines, with
//   a reason; every event a line of its own, after no problem of that line;
// - an event's text read on its own gives the same event;
// - its fields are within their bounds: a command of x10d's, a level 0-15,
//   a time of the day or an offset of at most 720 minutes, days, a security
//   window of at most 720 minutes, units for a unit command;
// - dawn and dusk events only with a place;
// - today and tomorrow written as a date read back as that date;
// - its run on a day is at or after its time, by at most the security
//   window (a gap of the clocks aside: the zone is UTC), or has a reason.
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "daemon/schedule.h"
#include "daemon/schedule_plan.h"

namespace {

using namespace x10d::schedule;

const std::set<std::string> kCommands = {
    "on", "off", "dim", "fade", "up", "all-on", "all-off", "all-lamps-dim", "all-lamps-fade"};

bool sameEvent(const Event& a, const Event& b) {
    if (a.units.size() != b.units.size()) {
        return false;
    }
    for (size_t i = 0; i < a.units.size(); i++) {
        if (a.units[i].given != b.units[i].given ||
            a.units[i].description != b.units[i].description || a.units[i].hc != b.units[i].hc ||
            a.units[i].unit != b.units[i].unit) {
            return false;
        }
    }
    return a.command == b.command && a.house == b.house && a.level == b.level &&
           a.anchor == b.anchor && a.minute == b.minute && a.days == b.days &&
           a.weekdays == b.weekdays && a.date == b.date && a.security == b.security;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool zoned = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        return true;
    }();
    (void)zoned;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = 0;
    for (size_t i = 0; i < text.size(); i++) {
        lines += text[i] == '\n';
    }
    if (!text.empty() && text.back() != '\n') {
        lines++;
    }
    File file = parse(text);
    int last = 0;
    std::set<int> bad;
    for (const Problem& p : file.problems) {
        FUZZ_CHECK(p.line >= 1 && p.line <= lines && p.line >= last && !p.reason.empty());
        last = p.line;
        bad.insert(p.line);
    }
    std::set<int> seen;
    for (const Event& e : file.events) {
        FUZZ_CHECK(e.line >= 1 && e.line <= lines && !bad.count(e.line) &&
                   seen.insert(e.line).second);
        FUZZ_CHECK(!e.name.empty());
        Parsed again = parseEvent(e.text);
        FUZZ_CHECK(again.event && sameEvent(*again.event, e));
        FUZZ_CHECK(kCommands.count(e.command) && e.level <= 15 && e.house <= 15);
        FUZZ_CHECK(e.houseWide() ? e.units.empty() : !e.units.empty());
        for (const Target& t : e.units) {
            FUZZ_CHECK(!t.given.empty());
            FUZZ_CHECK(t.description || (t.hc <= 15 && t.unit >= 1 && t.unit <= 16));
        }
        if (e.anchor == Event::Anchor::Clock) {
            FUZZ_CHECK(e.minute >= 0 && e.minute < 24 * 60);
        } else {
            FUZZ_CHECK(e.minute >= -kMaxOffset && e.minute <= kMaxOffset && file.place);
        }
        FUZZ_CHECK(e.days != Event::Days::Weekly || (e.weekdays != 0 && e.weekdays <= 0x7F));
        FUZZ_CHECK(e.security >= 0 && e.security <= kMaxSecurity);
        Event dated = e;
        const Date day{2026, 12, 25};
        if (e.days == Event::Days::Today || e.days == Event::Days::Tomorrow) {
            Parsed written = parseEvent(withDate(e, day));
            FUZZ_CHECK(written.event && written.event->days == Event::Days::On &&
                       written.event->date == day);
            dated = *written.event;
            dated.name = e.name;
        }
        if (dated.days == Event::Days::On) {
            FUZZ_CHECK(onDay(dated, dated.date));
        }
        DayRun run = runOn(dated, day, file.place, 1);
        if (run.at && dated.anchor == Event::Anchor::Clock) {
            const std::time_t base = localMoment(day, dated.minute);
            FUZZ_CHECK(*run.at >= base && *run.at <= base + std::time_t{dated.security} * 60);
        }
        FUZZ_CHECK(run.at || !run.why.empty());
    }
    return 0;
}
