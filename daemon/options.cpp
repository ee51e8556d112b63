/*
 * Turns the command line into Options, and Options with a loaded profile into the port, socket and
 * state file the daemon uses. Parsing goes from left to right, writes each value straight into its
 * field and stops at the first usage error; --help and --version are only recorded, for the caller
 * to act on. Choosing the paths is a separate, later step because it needs the profile. It reads
 * the environment but creates no file or directory.
 */
#include "options.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace x10d {

namespace {

// The defaults named in this text are set in choosePaths, choosePort and chooseMqttSettings, so a
// default changed there must be changed here as well.
constexpr const char* kHelp =
    "Usage: x10d [--system] [--port PORT] [--socket PATH] [--state FILE] [--log FILE]\n"
    "            [--mqtt-host HOST [--mqtt-...]] [--node NODE]\n"
    "Owns the serial line to an X-10 CP290 interface and shares it with every\n"
    "program: x10ctl, the X10 window and automations send their commands through\n"
    "it on a Unix socket, one exchange with the interface at a time, and subscribed\n"
    "clients see every report of the power line. Runs in the foreground.\n"
    "\n"
    "Options:\n"
    "  --system       the system's daemon: the profile of /etc/x10, the socket in\n"
    "                 /run/x10 (or $RUNTIME_DIRECTORY) for the members of group x10\n"
    "  --port PORT    COM1 to COM4, or a device such as /dev/ttyUSB0; by default the\n"
    "                 port of X10.INI\n"
    "  --socket PATH  the socket clients connect to; by default\n"
    "                 $XDG_RUNTIME_DIR/x10/COMn.sock\n"
    "  --state FILE   where the believed state of every unit is kept; by default\n"
    "                 $STATE_DIRECTORY/COMn.state, else $XDG_STATE_HOME/x10/COMn.state\n"
    "  --log FILE     also log every report and command to FILE as JSON Lines,\n"
    "                 opened again on SIGHUP\n"
    "  --mqtt-host HOST             the MQTT broker: with it x10d publishes the\n"
    "                               units and takes their commands (x10d.ini's\n"
    "                               [MQTT] section has the same settings)\n"
    "  --mqtt-port PORT             1883, or 8883 with TLS\n"
    "  --mqtt-user USER             the user at the broker\n"
    "  --mqtt-password-file FILE    its password, on the first line of FILE, which\n"
    "                               only its owner may read\n"
    "  --mqtt-cafile FILE           TLS with the broker's CA certificates\n"
    "  --mqtt-certfile FILE         a client certificate for TLS, with\n"
    "  --mqtt-keyfile FILE          its key\n"
    "  --mqtt-client-id ID          by default x10d_<node>\n"
    "  --mqtt-prefix PREFIX         the topics' prefix, by default x10/<node>\n"
    "  --mqtt-discovery-prefix P    Home Assistant's, by default homeassistant\n"
    "  --node NODE                  this daemon's name on the broker, by default\n"
    "                               the host name, _ and the port (myhost_COM1)\n"
    "  --help         show this text\n"
    "  --version      show the version of x10d\n"
    "\n"
    "The profile directory is $X10_PROFILE_DIR, else $XDG_CONFIG_HOME/x10, else\n"
    "~/.config/x10. COM1 to COM4 are the devices of X10_COM1 to X10_COM4, else of\n"
    "the [Ports] section of platform.ini there, else /dev/ttyS0 to /dev/ttyS3.\n"
    "\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT; 1 it could not start; 2 a usage\n"
    "error; 3 the port is held by another program (another x10d, the X10 window)\n"
    "or the socket cannot be made.\n";

// The first directory of a list that systemd gives as "A:B".
std::optional<std::filesystem::path> firstOf(const char* variable) {
    // A variable that is set but empty counts as unset, so the caller goes on to its next choice.
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::string_view text = value;
    // "/run/x10:/run/other" gives "/run/x10"; without a colon find returns npos and the whole
    // value is kept.
    return std::filesystem::path(std::string(text.substr(0, text.find(':'))));
}

// The setting of an --mqtt-* option or --node; nullptr for another option.
std::optional<std::string>* mqttOption(MqttOptions& mqtt, const std::string& arg) {
    // The table is built anew in each call because it holds the addresses of the fields of the
    // mqtt passed in. The pointer returned is good only as long as that object lives.
    const std::pair<const char*, std::optional<std::string>*> table[] = {
        {"--mqtt-host", &mqtt.host},
        {"--mqtt-port", &mqtt.port},
        {"--mqtt-user", &mqtt.user},
        {"--mqtt-password-file", &mqtt.passwordFile},
        {"--mqtt-cafile", &mqtt.cafile},
        {"--mqtt-certfile", &mqtt.certfile},
        {"--mqtt-keyfile", &mqtt.keyfile},
        {"--mqtt-client-id", &mqtt.clientId},
        {"--mqtt-prefix", &mqtt.prefix},
        {"--mqtt-discovery-prefix", &mqtt.discoveryPrefix},
        {"--node", &mqtt.node},
    };
    for (const auto& [name, target] : table) {
        if (arg == name) {
            return target;
        }
    }
    return nullptr;
}

}  // namespace

const char* helpText() {
    return kHelp;
}

// An option given twice keeps its last value, as each one simply overwrites its field.
std::variant<Options, std::string> parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits: "--log=a=b" is --log with the value "a=b". An argument
        // without the leading "--" is left whole, for the message that refuses it.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Refuses "--system=yes" instead of ignoring the value. Like valued below, it returns a
        // message on failure and nullopt when all is well.
        auto flag = [&](bool& target) -> std::optional<std::string> {
            if (hasValue) {
                return "option " + arg + " takes no value";
            }
            target = true;
            return std::nullopt;
        };
        // The target is a template parameter because it may be an optional string or an optional
        // path.
        auto valued = [&](auto& target, const char* what) -> std::optional<std::string> {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    return arg + " needs " + what;
                }
                // Advancing i, captured by reference, makes the loop skip the value it takes. The
                // next argument is taken whatever it looks like, even with a leading dash.
                value = argv[++i];
            }
            // Catches both "--port=" and an empty next argument, so an option that is set never
            // holds an empty text.
            if (value.empty()) {
                return arg + " needs " + what;
            }
            target = value;
            return std::nullopt;
        };
        std::optional<std::string> problem;
        if (arg == "--help" || arg == "-h") {
            problem = flag(options.help);
        } else if (arg == "--version") {
            problem = flag(options.version);
        } else if (arg == "--system") {
            problem = flag(options.system);
        } else if (arg == "--port") {
            problem = valued(options.port, "a port, COM1 to COM4, or a device");
        } else if (arg == "--socket") {
            problem = valued(options.socket, "a path");
        } else if (arg == "--state") {
            problem = valued(options.state, "a file");
        } else if (arg == "--log") {
            // mqttOption returns nullptr for a name outside its table, and the chain then goes on
            // to the test for unknown options.
            problem = valued(options.log, "a file");
        } else if (auto* target = mqttOption(options.mqtt, arg)) {
            problem = valued(*target, "a value");
        } else if (arg.starts_with("-")) {
            // argv[i] still has the "=value" that was cut from arg, so the message shows what the
            // user typed.
            problem = "unknown option '" + std::string(argv[i]) + "'";
        } else {
            problem = "x10d takes no arguments, only options: '" + arg + "'";
        }
        if (problem) {
            return *problem;
        }
    }
    return options;
}

Paths choosePaths(const Options& options, const Profile& profile) {
    Paths paths;
    // The port comes first because its name goes into both file names below. For a bare device the
    // name is empty, and the second choosePort call, made without an override, always gives a
    // COMn: "/dev/ttyUSB0" with "COM2:" in the profile yields COM2.sock and COM2.state.
    paths.port = choosePort(options.port, profile);
    paths.portName =
        paths.port.name.empty() ? choosePort(std::nullopt, profile).name : paths.port.name;

    const std::string socketName = paths.portName + ".sock";
    // An explicit --socket wins even with --system. RUNTIME_DIRECTORY is looked at only with
    // --system, XDG_RUNTIME_DIR only without it.
    if (options.socket) {
        paths.socket = *options.socket;
    } else if (options.system) {
        paths.socket = firstOf("RUNTIME_DIRECTORY").value_or("/run/x10") / socketName;
    } else if (auto runtime = firstOf("XDG_RUNTIME_DIR")) {
        paths.socket = *runtime / "x10" / socketName;
    } else {
        paths.socket =
            std::filesystem::path("/run/user") / std::to_string(getuid()) / "x10" / socketName;
    }

    const std::string stateName = paths.portName + ".state";
    // Unlike the socket, the state file does not depend on --system: STATE_DIRECTORY is used
    // whenever it is set.
    if (options.state) {
        paths.state = *options.state;
    } else if (auto state = firstOf("STATE_DIRECTORY")) {
        // No "x10" is added here, while the XDG directory is shared with other programs and gets a
        // subdirectory.
        paths.state = *state / stateName;
    } else if (auto home = firstOf("XDG_STATE_HOME")) {
        paths.state = *home / "x10" / stateName;
    } else {
        const char* h = std::getenv("HOME");
        // Without HOME the file is /.local/state/x10/COMn.state; the test also keeps a null
        // pointer out of the path.
        paths.state =
            std::filesystem::path(h != nullptr ? h : "/") / ".local/state/x10" / stateName;
    }
    return paths;
}

}  // namespace x10d
