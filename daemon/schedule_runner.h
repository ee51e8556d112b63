// The schedule as x10d runs it: the file read (again on request, the last
// good reading kept when it cannot be), today and tomorrow written back as
// their dates, each event's run handed to the host as a request when its
// time comes, a one-off event removed from the file once it has run, and a
// run whose time passed while nobody looked logged as missed, never run
// late. It has no clock: every call is told the time.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"
#include "protocol.h"
#include "schedule.h"
#include "schedule_plan.h"

namespace x10d {

class ScheduleRunner {
  public:
    // Where the runs go and the notes are told.
    class Host {
      public:
        virtual ~Host() = default;
        virtual void run(const schedule::Event& event, protocol::Request request) = 0;
        virtual void note(int priority, const std::string& message) = 0;
        virtual const Profile& profile() const = 0;
    };

    // A run later than this after its time is missed.
    static constexpr std::time_t kLateSeconds = 60;
    // How far back the runs missed while x10d was stopped are looked for.
    static constexpr std::time_t kLookBack = std::time_t{7} * 24 * 60 * 60;

    // `dates`, when given, is where today and tomorrow written as their
    // dates and the one-off events that have run are kept instead of the
    // schedule file itself (the system's daemon, whose schedule in /etc/x10/
    // is the administrator's): in its [Read] section each such event's text
    // as the schedule file has it, in [Now] what it has become (empty once
    // it has run). An entry counts while the schedule file's event is still
    // the text of [Read].
    //
    // `seen`, when given, is where the moment the schedule was last in force
    // is kept across stops ([Seen] Time= in seconds since 1970, Local= the
    // same for a person): read at the first load, so that every run between
    // then and the start is logged as missed (at most kLookBack back), and
    // written at each tick that had something come due and at stop. The
    // timer comes for every run, so a daemon that dies between two writes
    // had nothing due since the last one: the time kept still holds.
    ScheduleRunner(std::filesystem::path file, Host& host, uint64_t seed,
                   std::optional<std::filesystem::path> dates = std::nullopt,
                   std::optional<std::filesystem::path> seen = std::nullopt);

    const std::filesystem::path& file() const { return file_; }

    // Reads the file at `now`; false (the schedule before kept, `readProblem`
    // saying why) when it cannot be read. A missing file is an empty
    // schedule.
    bool load(std::time_t now);
    // Runs what has come due up to `now`.
    void tick(std::time_t now);
    // When tick wants to be called next; none with nothing to come.
    std::optional<std::time_t> wake() const;
    // The daemon stops at `now`: the schedule was in force until then, or
    // until just before a run that has come due and not been made.
    void stop(std::time_t now);

    // Every event with its next run (or the day it does not run, and why).
    struct Entry {
        const schedule::Event* event = nullptr;
        std::optional<schedule::Next> next;  // the next of its days
        std::optional<schedule::Next> run;   // its next run
        std::string problem;                 // a unit it cannot name, empty when none
    };
    std::vector<Entry> entries(std::time_t now) const;
    // The next `count` runs after `now`, in time order.
    struct Run {
        std::time_t at = 0;
        const schedule::Event* event = nullptr;
    };
    std::vector<Run> nextRuns(std::time_t now, size_t count) const;
    // The lines of the file that cannot be read, and the events whose units
    // the profile does not have.
    std::vector<schedule::Problem> check() const;
    const std::string& readProblem() const { return readProblem_; }
    const std::optional<schedule::Place>& place() const { return file_contents_.place; }

    // The request of an event, its descriptions found in the profile (a whole
    // description, without regard to case); the reason when it cannot be made.
    static std::optional<protocol::Request> requestOf(const schedule::Event& event,
                                                      const Profile& profile, std::string* why);

  private:
    struct State {
        schedule::Event event;
        std::optional<schedule::Next> next;
        std::string source;  // the event's text in the schedule file
    };
    void forget(const std::string& name, const std::string& source, const std::string& text);
    void dated(schedule::Event& event, const std::string& source, const schedule::Date& date);
    std::optional<std::time_t> readSeen();
    void writeSeen(std::time_t at);

    std::filesystem::path file_;
    std::optional<std::filesystem::path> dates_;
    std::optional<std::filesystem::path> seen_;
    Host& host_;
    uint64_t seed_;
    schedule::File file_contents_;
    std::vector<State> states_;
    std::string readProblem_;
    std::optional<std::time_t> last_;
};

}  // namespace x10d
