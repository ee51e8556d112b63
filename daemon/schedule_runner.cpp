/*
 * Works through a list of pending moments against the times it is handed. load parses the file,
 * settles relative days into dates and fills states_ with each event's next moment; wake gives the
 * earliest of these, and tick handles those that have come and moves their events on. Until a
 * first load succeeds states_ is empty, so the other calls find nothing to do. load and tick both
 * leave their time in last_, and the next load looks for runs from there rather than from its own
 * time. Failed writes of dates or of the last time in force are noted, and the work goes on in
 * memory.
 */
#include "schedule_runner.h"

#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "inifile.h"

namespace x10d {

namespace {

using schedule::Event;

// Folds byte by byte, so a letter that takes several bytes in UTF-8 is not folded as a letter. The
// cast to unsigned char is needed because tolower is undefined for negative values other than EOF,
// which a plain char may hold.
std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The match is exact and minds case. A new unit command needs a line here: requestOf turns an
// empty result into On.
std::optional<protocol::UnitRequest::Verb> unitVerb(const std::string& command) {
    using V = protocol::UnitRequest::Verb;
    if (command == "on")
        return V::On;
    if (command == "off")
        return V::Off;
    if (command == "dim")
        return V::Dim;
    if (command == "fade")
        return V::Fade;
    if (command == "up")
        return V::Up;
    return std::nullopt;
}

// Whatever the three tests do not match becomes AllLampsFade, so this is for commands of
// house-wide events only, and a new one needs a test of its own.
protocol::HouseRequest::Verb houseVerb(const std::string& command) {
    using V = protocol::HouseRequest::Verb;
    if (command == "all-on")
        return V::AllOn;
    if (command == "all-off")
        return V::AllOff;
    if (command == "all-lamps-dim")
        return V::AllLampsDim;
    return V::AllLampsFade;
}

}  // namespace

// Nothing is read here; the first load does that. The host is held by reference and has to outlive
// the runner.
ScheduleRunner::ScheduleRunner(std::filesystem::path file, Host& host, uint64_t seed,
                               std::optional<std::filesystem::path> dates,
                               std::optional<std::filesystem::path> seen)
    : file_(std::move(file)),
      dates_(std::move(dates)),
      seen_(std::move(seen)),
      host_(host),
      seed_(seed) {}

// An empty result makes load start from its own time, so a file that is absent, unreadable or
// malformed costs only the report of missed runs, not the schedule.
std::optional<std::time_t> ScheduleRunner::readSeen() {
    if (!seen_ || !std::filesystem::exists(*seen_)) {
        return std::nullopt;  // the first start: nothing was missed
    }
    auto doc = platform::ini::read(*seen_);
    if (!doc) {
        host_.note(LOG_WARNING, "cannot read " + seen_->string() + ": " +
                                    platform::ini::describe(platform::ini::lastFailure()) +
                                    "; no run is looked for as missed");
        return std::nullopt;
    }
    const std::string text = doc->value("Seen", "Time").value_or("");
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // strtoll stops at the first character that is no digit, so "1700000000x" leaves end on the x
    // and is refused. Empty text needs its own test: there end already points at the terminator
    // and the value is 0, which would pass as 1970.
    if (text.empty() || *end != '\0' || value < 0) {
        host_.note(LOG_WARNING, seen_->string() + " has no time the schedule was last in force" +
                                    "; no run is looked for as missed");
        return std::nullopt;
    }
    return static_cast<std::time_t>(value);
}

// Only Time is read back by readSeen; Local is there for a person looking at the file.
void ScheduleRunner::writeSeen(std::time_t at) {
    if (!seen_) {
        return;
    }
    const bool ok = platform::ini::update(*seen_, [at](platform::ini::Document& doc) {
        return doc.set("Seen", "Time", std::to_string(at)) &&
               doc.set("Seen", "Local", schedule::isoTime(at));
    });
    if (!ok) {
        host_.note(LOG_WARNING, "cannot write " + seen_->string() + ": " +
                                    platform::ini::describe(platform::ini::lastFailure()));
    }
}

void ScheduleRunner::stop(std::time_t now) {
    std::time_t until = now;
    // The search for a next run takes only moments strictly later than its start. With a run due
    // at 1000 and a stop at 1005, writing 1005 would lose it; 999 lets the next start find it.
    if (auto due = wake(); due && *due <= now) {
        until = *due - 1;  // a run that came due and was not made is missed at the next start
    }
    writeSeen(until);
}

// One target that cannot be resolved refuses the whole request, so an event is not sent for part
// of its units. A null `why` is allowed. The profile is searched at each call, so a changed
// description counts from the next run on without a new load.
std::optional<protocol::Request> ScheduleRunner::requestOf(const Event& event,
                                                           const Profile& profile,
                                                           std::string* why) {
    protocol::Request request;
    // The id is kept as JSON text: an event Porch gives "schedule Porch" with its quotes. The
    // replace handler puts U+FFFD for bytes that are not valid UTF-8, where the default handler
    // would throw.
    request.id.json = nlohmann::json("schedule " + event.name)
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (event.houseWide()) {
        protocol::HouseRequest house;
        house.verb = houseVerb(event.command);
        house.hc = event.house;
        house.level = event.level;
        request.command = house;
        return request;
    }
    protocol::UnitRequest units;
    units.verb = unitVerb(event.command).value_or(protocol::UnitRequest::Verb::On);
    units.level = event.level;
    for (const schedule::Target& t : event.units) {
        if (!t.description) {
            units.units.push_back({t.given, t.hc, t.unit});
            continue;
        }
        // The whole description: a prefix that names one unit today could
        // name another tomorrow.
        std::vector<const ProfileUnit*> found;
        // All units are gone through even after a match, because a second one with the same
        // description makes the name ambiguous and has to be noticed. Units without a description
        // are passed over.
        for (const ProfileUnit& u : profile.units) {
            if (!u.descr.empty() && lower(u.descr) == lower(t.given)) {
                found.push_back(&u);
            }
        }
        if (found.size() != 1) {
            if (why) {
                *why = found.empty() ? "no unit of the profile is described \"" + t.given + "\""
                                     : "more than one unit is described \"" + t.given + "\"";
            }
            return std::nullopt;
        }
        units.units.push_back({found[0]->address(), found[0]->hc, found[0]->unit});
    }
    request.command = units;
    return request;
}

// A failed read returns before states_, file_contents_ and last_ are touched, so the earlier
// schedule goes on running.
bool ScheduleRunner::load(std::time_t now) {
    auto doc = platform::ini::read(file_);
    if (!doc) {
        readProblem_ = "cannot read " + file_.string() + ": " +
                       platform::ini::describe(platform::ini::lastFailure());
        host_.note(LOG_WARNING, readProblem_ + "; the schedule read before is kept");
        return false;
    }
    readProblem_.clear();
    // Only a runner that has no time yet asks the seen file; on a later load last_ is already the
    // time of the latest load or tick.
    if (!last_) {
        last_ = readSeen();
    }
    // The runs from the moment the schedule was last in force come due at
    // the next tick, past their time: missed.
    std::time_t from = last_ ? std::min(*last_, now) : now;
    // This can hold only when last_ has a value, since `from` is otherwise `now`, so last_ can be
    // dereferenced in the note.
    if (now - from > kLookBack) {
        from = now - kLookBack;
        host_.note(LOG_WARNING, "the schedule was last in force at " + schedule::localText(*last_) +
                                    ": the runs missed before " + schedule::localText(from) +
                                    " are not looked for");
    }
    file_contents_ = schedule::parse(doc->text());
    for (const schedule::Problem& p : file_contents_.problems) {
        host_.note(LOG_WARNING, file_.string() + " line " + std::to_string(p.line) + ": " +
                                    p.reason + "; the line is left out");
    }
    std::optional<platform::ini::Document> overlay;
    if (dates_) {
        overlay = platform::ini::read(*dates_);
        if (!overlay) {
            host_.note(LOG_WARNING, "cannot read " + dates_->string() + ": " +
                                        platform::ini::describe(platform::ini::lastFailure()));
        }
    }
    const schedule::Date today = schedule::localDate(now);
    std::vector<State> states;
    for (Event& e : file_contents_.events) {
        // Copied before e.text can change below: the dates file is keyed on the text as the
        // schedule file has it, and both dated and forget need that text.
        const std::string source = e.text;
        // The texts must be equal to the letter. An event edited since then no longer matches and
        // is taken afresh, even if its earlier form has already run.
        if (auto read = overlay ? overlay->value("Read", e.name) : std::nullopt;
            read && *read == source) {
            const std::string became = overlay->value("Now", e.name).value_or("");
            if (became.empty()) {
                continue;  // run already
            }
            // parseEvent sees only the value, so name and line are carried over by hand: the name
            // keys the stored entries and feeds the security delay, the line orders the problems
            // in check. If the stored text does not parse, the event stays as the schedule file
            // has it.
            schedule::Parsed parsed = schedule::parseEvent(became);
            if (parsed.event) {
                parsed.event->name = e.name;
                parsed.event->line = e.line;
                e = std::move(*parsed.event);
            }
        }
        // This comes after the stored text is taken in, so an event dated on an earlier day keeps
        // that date instead of becoming today again at each load.
        if (e.days == Event::Days::Today) {
            dated(e, source, today);
        } else if (e.days == Event::Days::Tomorrow) {
            dated(e, source, schedule::dateOfDay(schedule::dayNumber(today) + 1));
        }
        State s{e, std::nullopt, source};
        // A one-off event whose time has gone was missed.
        if (e.once()) {
            schedule::DayRun run = schedule::runOn(e, e.date, file_contents_.place, seed_);
            // A day without a run ends at minute 1439, 23:59. With the 60 seconds of grace the
            // event is kept until midnight has passed, and its reason can be listed until then.
            std::time_t end = run.at ? *run.at : schedule::localMoment(e.date, 24 * 60 - 1);
            if (end + kLateSeconds < now) {
                host_.note(LOG_WARNING,
                           "missed the event " + e.name + " of " + schedule::dateText(e.date) +
                               (run.at ? " at " + schedule::localText(*run.at) : ": " + run.why) +
                               "; it is removed from " + file_.string());
                forget(e.name, source, e.text);
                continue;
            }
        }
        // Counted from `from`, not `now`, so that tick meets the runs in between and can log them.
        // The moment found may therefore already be past, and wake then returns a past time.
        s.next = schedule::nextAfter(s.event, from, file_contents_.place, seed_);
        states.push_back(std::move(s));
    }
    // Replacing the list ends the life of the old events, and with them the Event pointers that
    // entries and nextRuns gave out.
    states_ = std::move(states);
    last_ = now;
    return true;
}

// Fixes a relative day to a date, on disk and in the event. If the write fails, the event in
// memory takes the date all the same.
void ScheduleRunner::dated(Event& event, const std::string& source, const schedule::Date& date) {
    const std::string was = event.text;
    const std::string text = schedule::withDate(event, date);
    const std::string name = event.name;
    bool ok = dates_ ? platform::ini::update(*dates_,
                                             [&](platform::ini::Document& doc) {
                                                 return doc.set("Read", name, source) &&
                                                        doc.set("Now", name, text);
                                             })
                     : platform::ini::update(file_, [&](platform::ini::Document& doc) {
                           // Written only while the file still holds the text that was read, so an
                           // edit made in the meantime is not overwritten.
                           auto value = doc.value("Schedule", name);
                           return value && *value == was && doc.set("Schedule", name, text);
                       });
    if (!ok) {
        host_.note(LOG_WARNING, "cannot write the date of " + name + " into " +
                                    dates_.value_or(file_).string() + ": " +
                                    platform::ini::describe(platform::ini::lastFailure()));
    }
    event.days = Event::Days::On;
    event.date = date;
    event.text = text;
    // Where the days stand now.
    event.daysEnd = event.daysBegin + std::string("on ").size() + 10;
}

// Makes a one-off event stay gone at later loads. With a dates file the schedule file is left
// alone, and the empty Now text is the mark on which load skips the event; otherwise its key is
// removed, provided its text is still the one given.
void ScheduleRunner::forget(const std::string& name, const std::string& source,
                            const std::string& text) {
    bool ok = dates_ ? platform::ini::update(*dates_,
                                             [&](platform::ini::Document& doc) {
                                                 return doc.set("Read", name, source) &&
                                                        doc.set("Now", name, "");
                                             })
                     : platform::ini::update(file_, [&](platform::ini::Document& doc) {
                           auto value = doc.value("Schedule", name);
                           return value && *value == text && doc.removeKey("Schedule", name);
                       });
    if (!ok) {
        host_.note(LOG_WARNING, "cannot remove " + name + " from " +
                                    dates_.value_or(file_).string() + ": " +
                                    platform::ini::describe(platform::ini::lastFailure()));
    }
}

// Each event is worked forward until its next moment lies after `now`. The host must not load the
// schedule from within run or note, because states_ is being walked here.
void ScheduleRunner::tick(std::time_t now) {
    std::vector<std::string> done;
    bool due = false;
    for (State& s : states_) {
        // The runs of this event missed since the last tick: one line for
        // them all, however many days x10d was stopped.
        int missed = 0;
        std::time_t firstMissed = 0;
        std::time_t lastMissed = 0;
        while (s.next && s.next->at <= now) {
            due = true;
            const schedule::Next next = *s.next;
            if (!next.runs) {
                host_.note(LOG_INFO, "the event " + s.event.name + " does not run on " +
                                         schedule::dateText(next.date) + ": " + next.why);
            } else if (now - next.at > kLateSeconds) {
                if (missed++ == 0) {
                    firstMissed = next.at;
                }
                lastMissed = next.at;
            } else {
                std::string why;
                if (auto request = requestOf(s.event, host_.profile(), &why)) {
                    host_.note(LOG_INFO, "the event " + s.event.name + " runs: " + s.event.text);
                    host_.run(s.event, std::move(*request));
                } else {
                    host_.note(LOG_WARNING, "cannot run the event " + s.event.name + ": " + why);
                }
            }
            // A one-off is dropped whether it ran, was missed or could not be made into a request.
            // One whose day has no run is not dropped here; load removes it once that day is over.
            if (s.event.once() && next.runs) {
                // As the interface does with its own: gone once it has run.
                forget(s.event.name, s.source, s.event.text);
                done.push_back(s.event.name);
                s.next.reset();
                break;
            }
            // Goes on from the moment just handled, not from `now`, so that several missed days
            // are each counted. The next moment is strictly later, which is what ends the loop.
            s.next = schedule::nextAfter(s.event, next.at, file_contents_.place, seed_);
        }
        if (missed == 1) {
            host_.note(LOG_WARNING, "missed the event " + s.event.name + " of " +
                                        schedule::localText(firstMissed) +
                                        ": the daemon was not running then");
        } else if (missed > 1) {
            host_.note(LOG_WARNING,
                       "missed the event " + s.event.name + " " + std::to_string(missed) +
                           " times, from " + schedule::localText(firstMissed) + " to " +
                           schedule::localText(lastMissed) + ": the daemon was not running then");
        }
    }
    // Erased after the walk, since erasing inside it would invalidate the loop's iterators.
    std::erase_if(states_, [&done](const State& s) {
        return std::find(done.begin(), done.end(), s.event.name) != done.end();
    });
    last_ = now;
    // Days without a run count as due too. A tick with nothing due leaves the file as it is and
    // moves only last_.
    if (due) {
        writeSeen(now);
    }
}

// Empty when no event has anything ahead.
std::optional<std::time_t> ScheduleRunner::wake() const {
    std::optional<std::time_t> first;
    for (const State& s : states_) {
        if (s.next && (!first || s.next->at < *first)) {
            first = s.next->at;
        }
    }
    return first;
}

// Both answers are worked out from `now` and leave the pending s.next alone, so listing does not
// disturb what tick has still to do. They differ when the event's next day has no run. The event
// pointers hold until the next load, or a tick that removes events.
std::vector<ScheduleRunner::Entry> ScheduleRunner::entries(std::time_t now) const {
    std::vector<Entry> list;
    for (const State& s : states_) {
        Entry e;
        e.event = &s.event;
        e.next = schedule::nextAfter(s.event, now, file_contents_.place, seed_);
        e.run = schedule::nextRunAfter(s.event, now, file_contents_.place, seed_);
        // Called for the reason alone; the request itself is dropped.
        requestOf(s.event, host_.profile(), &e.problem);
        list.push_back(std::move(e));
    }
    return list;
}

// No event can fill more than `count` places of the result, so `count` candidates from each are
// enough. With a count of 2, A on days 1 and 2 and B on days 2 and 3 give four candidates, of
// which A's day 1 and one run of day 2 remain.
std::vector<ScheduleRunner::Run> ScheduleRunner::nextRuns(std::time_t now, size_t count) const {
    std::vector<Run> runs;
    // Each event's next `count` runs, then the first `count` of them all.
    for (const State& s : states_) {
        std::time_t at = now;
        for (size_t i = 0; i < count; i++) {
            auto next = schedule::nextRunAfter(s.event, at, file_contents_.place, seed_);
            if (!next) {
                break;
            }
            runs.push_back({next->at, &s.event});
            at = next->at;
        }
    }
    // A stable sort keeps runs of the same moment in the order of states_, so the cut below falls
    // the same way each time.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.at < b.at; });
    if (runs.size() > count) {
        runs.resize(count);
    }
    return runs;
}

// Tests the events against the profile as it is now. Each event adds at most one problem, that of
// its first unit that cannot be found, and events already dropped from states_ are not tested.
std::vector<schedule::Problem> ScheduleRunner::check() const {
    std::vector<schedule::Problem> problems = file_contents_.problems;
    for (const State& s : states_) {
        std::string why;
        if (!requestOf(s.event, host_.profile(), &why)) {
            problems.push_back({s.event.line, why});
        }
    }
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const schedule::Problem& a, const schedule::Problem& b) { return a.line < b.line; });
    return problems;
}

}  // namespace x10d
