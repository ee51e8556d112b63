// The schedule in the running x10d: the runner of schedule.ini fed the real
// time by an sd-event timer armed for its next run, each run a request of
// the local client "schedule" in the one queue (so it is logged and told to
// subscribers as a command of source schedule), the file read again on
// SIGHUP and on request, and the answers of the schedule requests.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "log.h"
#include "protocol.h"
#include "schedule_runner.h"
#include "server.h"

struct sd_event_source;

namespace x10d {

class ScheduleService : private ScheduleRunner::Host {
  public:
    using Clock = std::function<std::time_t()>;

    // Reads `file`, logs the runs missed since the schedule was last in
    // force and arms the timer on the server's loop; `dates` and `seen` as
    // the runner takes them; `clock` tells the time (the system's by
    // default). Going, it keeps the moment in `seen`.
    ScheduleService(Server& server, Log& log, std::filesystem::path file,
                    std::optional<std::filesystem::path> dates = std::nullopt,
                    std::optional<std::filesystem::path> seen = std::nullopt, Clock clock = {});
    ~ScheduleService() override;
    ScheduleService(const ScheduleService&) = delete;
    ScheduleService& operator=(const ScheduleService&) = delete;

    // What the timer does: runs what has come due and arms it again.
    void tick();
    // The file read again (SIGHUP, schedule-reload).
    void reload();
    // The answer line of a schedule request.
    std::string answer(const protocol::Id& id, const protocol::ScheduleRequest& request);

  private:
    void run(const schedule::Event& event, protocol::Request request) override;
    void note(int priority, const std::string& message) override;
    const Profile& profile() const override;
    void arm();
    void answered(const std::string& line);
    static int onTimer(sd_event_source*, uint64_t, void* self);

    Server& server_;
    Log& log_;
    Clock clock_;
    std::unique_ptr<ScheduleRunner> runner_;
    ClientId client_ = 0;
    sd_event_source* timer_ = nullptr;
};

}  // namespace x10d
