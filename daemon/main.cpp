// x10d: the one owner of the serial line to an X-10 CP290 interface, shared by
// the window, x10ctl and every automation through a Unix socket.
#include <sys/resource.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "log.h"
#include "options.h"
#include "profile.h"
#include "schedule_service.h"
#include "server.h"
#include "sockets.h"

namespace {

int run(int argc, char** argv) {
    using namespace x10d;
    auto parsed = parseArguments(argc, argv);
    if (auto* message = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "x10d: %s\nTry 'x10d --help'.\n", message->c_str());
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs("x10d " X10_VERSION "\n", stdout);
        return 0;
    }
    // The system's daemon reads the profile the administrator keeps.
    if (options.system && std::getenv("X10_PROFILE_DIR") == nullptr) {
        ::setenv("X10_PROFILE_DIR", "/etc/x10", 1);
    }

    // One descriptor a client: as many as this user may have (the loop is
    // epoll's, which takes any number).
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    Log log;
    if (options.log) {
        if (auto why = log.openFile(*options.log)) {
            log.note(LOG_ERR, "cannot open the log " + options.log->string() + ": " + *why);
            return 1;
        }
    }
    ServerConfig config;
    config.profile = loadProfile(profileFile());
    config.paths = choosePaths(options, config.profile);
    config.system = options.system;
    if (options.system) {
        const std::string group = peerGroupName();
        config.group = groupId(group);
        if (!config.group) {
            log.note(LOG_WARNING, "there is no group " + group +
                                      ": only this daemon's user and root may use it");
        }
    }
    // The system's daemon keeps the dates of today and tomorrow, and the
    // one-off events that have run, in its state directory: /etc/x10/ is
    // the administrator's.
    std::optional<std::filesystem::path> scheduleDates;
    if (options.system) {
        scheduleDates =
            config.paths.state.parent_path() / (config.paths.portName + ".schedule.ini");
    }
    // When the schedule was last in force, beside the state file, so the
    // runs of the time x10d was stopped are logged as missed at its start.
    const std::filesystem::path scheduleSeen =
        config.paths.state.parent_path() / (config.paths.portName + ".schedule-seen.ini");
    Server server(std::move(config), log);
    if (auto failure = server.start()) {
        log.note(LOG_ERR, failure->message);
        return failure->status;
    }
    // The schedule beside X10.INI (for the system's daemon, /etc/x10/).
    ScheduleService schedule(server, log, profileFile().parent_path() / "schedule.ini",
                             scheduleDates, scheduleSeen);
    return server.run();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "x10d: error: %s\n", e.what());
        return 1;
    }
}
