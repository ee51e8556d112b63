/*
 * Binds a ScheduleRunner to the server's event loop. The timer, SIGHUP and a client's request all
 * enter the runner with the time told by clock_, and arm() then sets the single timer to the
 * runner's next wake. What the runner wants done comes back through the Host methods: run()
 * submits a request under the local client, and the server hands the answer line to answered(),
 * which logs a failure. The server's loop must exist before construction, since the timer is added
 * to it there.
 */
#include "schedule_service.h"

#include <syslog.h>
#include <systemd/sd-event.h>

#include <nlohmann/json.hpp>
#include <random>

namespace x10d {

namespace {

using Json = nlohmann::ordered_json;

// Indent -1 keeps the JSON on one line, as a protocol of lines needs. The replace handler turns
// invalid UTF-8, say in an event's name, into U+FFFD where the default would throw.
std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The seed of the security windows' draw: another for each start of the
// daemon, so an empty house is not lit at the same times every year.
uint64_t freshSeed() {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}

}  // namespace

ScheduleService::ScheduleService(Server& server, Log& log, std::filesystem::path file,
                                 std::optional<std::filesystem::path> dates,
                                 std::optional<std::filesystem::path> seen, Clock clock)
    : server_(server), log_(log), clock_(std::move(clock)) {
    // An empty std::function tests false, which is what the default argument gives.
    if (!clock_) {
        clock_ = [] { return std::time(nullptr); };
    }
    // Host is a private base, so the conversion works only inside this class; make_unique could
    // not do it from *this.
    ScheduleRunner::Host& host = *this;
    runner_ = std::make_unique<ScheduleRunner>(std::move(file), host, freshSeed(), std::move(dates),
                                               std::move(seen));
    // Registered before the first tick, because run() submits under client_ and the server ignores
    // an id it does not know.
    client_ =
        server_.addLocalClient("schedule", [this](const std::string& line) { answered(line); });
    server_.setScheduleAnswer([this](const protocol::Id& id, const protocol::ScheduleRequest& r) {
        return answer(id, r);
    });
    server_.onHangup([this] { reload(); });
    const std::time_t now = clock_();
    runner_->load(now);
    // What fell while x10d was stopped is logged as missed now.
    runner_->tick(now);
    // Real time, so the timer follows a clock that is set anew; it may fire up to a second late. A
    // new time source is enabled and time 0 has passed, so arm() must follow at once. If adding
    // fails, timer_ stays null and arm() does nothing.
    sd_event_add_time(server_.loop(), &timer_, CLOCK_REALTIME, 0, 1'000'000, onTimer, this);
    arm();
}

ScheduleService::~ScheduleService() {
    // The runner stops first, while the server and the client it reports through are still there.
    runner_->stop(clock_());
    sd_event_source_disable_unref(timer_);
    server_.setScheduleAnswer({});
    server_.removeLocalClient(client_);
}

void ScheduleService::tick() {
    runner_->tick(clock_());
    // The timer is oneshot and spent once it fires: without this no later event would run.
    arm();
}

void ScheduleService::reload() {
    const std::time_t now = clock_();
    // What is due is run first, so a reload loses no run.
    runner_->tick(now);
    if (runner_->load(now)) {
        log_.note(LOG_INFO, "read the schedule " + runner_->file().string());
    }
    arm();
}

void ScheduleService::arm() {
    if (timer_ == nullptr) {
        return;
    }
    auto wake = runner_->wake();
    if (!wake) {
        sd_event_source_set_enabled(timer_, SD_EVENT_OFF);
        return;
    }
    // Seconds to microseconds: 90 becomes 90'000'000. A negative time is taken as 0, since the
    // cast would make it a huge one that never comes; a time already past fires at the next turn
    // of the loop.
    uint64_t usec = *wake < 0 ? 0 : static_cast<uint64_t>(*wake) * 1'000'000;
    sd_event_source_set_time(timer_, usec);
    sd_event_source_set_enabled(timer_, SD_EVENT_ONESHOT);
}

int ScheduleService::onTimer(sd_event_source*, uint64_t, void* self) {
    static_cast<ScheduleService*>(self)->tick();
    return 0;
}

void ScheduleService::run(const schedule::Event&, protocol::Request request) {
    // The answer can arrive before submit() returns: with the line down, answered() is called from
    // inside the runner's tick.
    server_.submit(client_, std::move(request));
}

void ScheduleService::note(int priority, const std::string& message) {
    log_.note(priority, "schedule: " + message);
}

const Profile& ScheduleService::profile() const {
    return server_.profile();
}

void ScheduleService::answered(const std::string& line) {
    // Without exceptions, bad JSON parses to a discarded value, which is no object. A line with no
    // "ok" counts as no failure.
    Json answer = Json::parse(line, nullptr, false);
    if (!answer.is_object() || answer.value("ok", true)) {
        return;
    }
    // A run the daemon could not make (the line down, say) is missed.
    std::string name = answer.value("id", "");
    std::string message;
    if (auto error = answer.find("error"); error != answer.end() && error->is_object()) {
        message = error->value("message", "");
    }
    // The event's name is what follows the first space of the id: "a porch" gives "porch". With no
    // space find() gives npos, npos + 1 wraps to 0, and the whole id is shown.
    log_.note(LOG_WARNING,
              "schedule: missed the event " + name.substr(name.find(' ') + 1) + ": " + message);
}

std::string ScheduleService::answer(const protocol::Id& id,
                                    const protocol::ScheduleRequest& request) {
    using What = protocol::ScheduleRequest::What;
    const std::time_t now = clock_();
    Json result = Json::object();
    if (request.what == What::List) {
        Json events = Json::array();
        for (const ScheduleRunner::Entry& e : runner_->entries(now)) {
            Json item;
            item["name"] = e.event->name;
            item["line"] = e.event->line;
            item["event"] = e.event->text;
            item["next"] = e.run ? Json(schedule::isoTime(e.run->at)) : Json();
            // Present only when the event's next date is one on which it will not run, with the
            // reason.
            if (e.next && !e.next->runs) {
                item["not-run"] = {{"date", schedule::dateText(e.next->date)},
                                   {"why", e.next->why}};
            }
            if (!e.problem.empty()) {
                item["problem"] = e.problem;
            }
            events.push_back(item);
        }
        result["file"] = runner_->file().string();
        const auto& place = runner_->place();
        result["place"] =
            place ? Json{{"latitude", place->latitude}, {"longitude", place->longitude}} : Json();
        result["events"] = events;
    } else if (request.what == What::Next) {
        Json runs = Json::array();
        for (const ScheduleRunner::Run& r : runner_->nextRuns(now, request.count)) {
            runs.push_back({{"time", schedule::isoTime(r.at)},
                            {"name", r.event->name},
                            {"event", r.event->text}});
        }
        result["runs"] = runs;
    } else {
        // A plain check reads nothing, so it starts as true and "read" then depends on
        // readProblem() alone. A reload runs what is due first, as reload() does.
        bool read = true;
        if (request.what == What::Reload) {
            runner_->tick(now);
            read = runner_->load(now);
            arm();
        }
        result["file"] = runner_->file().string();
        result["read"] = read && runner_->readProblem().empty();
        if (!runner_->readProblem().empty()) {
            result["problem"] = runner_->readProblem();
        }
        Json problems = Json::array();
        for (const schedule::Problem& p : runner_->check()) {
            problems.push_back({{"line", p.line}, {"reason", p.reason}});
        }
        result["problems"] = problems;
    }
    Json line;
    // The id is kept as JSON text and parsed back, so a number stays a number and a string a
    // string.
    line["id"] = Json::parse(id.json, nullptr, false);
    line["ok"] = true;
    line["result"] = result;
    return dumped(line) + "\n";
}

}  // namespace x10d
