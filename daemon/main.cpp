// x10d: the one owner of the serial line to an X-10 CP290 interface, shared by
// the window, x10ctl and every automation through a Unix socket.
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "log.h"
#include "mqtt.h"
#include "mqtt_settings.h"
#include "options.h"
#include "profile.h"
#include "schedule_service.h"
#include "server.h"
#include "sockets.h"

namespace {

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

// The MQTT settings of x10d.ini and the options, with the password read;
// the message that stops the start when they are wrong.
struct Mqtt {
    x10d::MqttSettings settings;
    std::optional<std::string> password;
};
std::variant<Mqtt, std::string> mqttSettings(const x10d::Options& options,
                                             const std::string& portName) {
    using namespace x10d;
    const std::filesystem::path file = mqttSettingsFile();
    auto section = readMqttSection(file);
    if (auto* why = std::get_if<std::string>(&section)) {
        return "cannot read " + file.string() + ": " + *why;
    }
    MqttContext context{hostName(), portName, std::nullopt};
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        credentials != nullptr && *credentials != '\0') {
        context.credentialsDirectory = credentials;
    }
    auto chosen = chooseMqttSettings(
        options.mqtt, std::get<std::map<std::string, std::string>>(section), context);
    if (auto* why = std::get_if<std::string>(&chosen)) {
        return *why;
    }
    Mqtt mqtt{std::get<MqttSettings>(chosen), std::nullopt};
    if (mqtt.settings.enabled && !mqtt.settings.passwordFile.empty()) {
        PasswordRead read = readPasswordFile(mqtt.settings.passwordFile);
        if (!read.password) {
            return read.problem;
        }
        mqtt.password = std::move(read.password);
    }
    return mqtt;
}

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
    auto mqtt = mqttSettings(options, config.paths.portName);
    if (auto* why = std::get_if<std::string>(&mqtt)) {
        log.note(LOG_ERR, *why);
        return 1;
    }
    const std::string portLabel = config.paths.port.label();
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
    std::unique_ptr<MqttBridge> bridge;
    if (Mqtt& m = std::get<Mqtt>(mqtt); m.settings.enabled) {
        bridge = std::make_unique<MqttBridge>(server, log, std::move(m.settings),
                                              std::move(m.password), portLabel);
        if (auto why = bridge->start()) {
            log.note(LOG_ERR, *why);
            return 1;
        }
    }
    int status = server.run();
    if (bridge) {
        bridge->stop();
    }
    return status;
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
