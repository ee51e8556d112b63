// x10d's command line and the paths it picks from it, the profile and the
// environment: the port, the socket it answers clients on and the state file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "mqtt_settings.h"
#include "profile.h"

namespace x10d {

struct Options {
    bool system = false;
    std::optional<std::string> port;
    std::optional<std::filesystem::path> socket;
    std::optional<std::filesystem::path> state;
    std::optional<std::filesystem::path> log;
    MqttOptions mqtt;  // --mqtt-* and --node
    bool help = false;
    bool version = false;
};

// The options of argv, or the message of a usage error.
std::variant<Options, std::string> parseArguments(int argc, char** argv);

// The text of --help.
const char* helpText();

struct Paths {
    PortChoice port;       // the device the daemon owns, and its COMn when it has one
    std::string portName;  // the COMn that names the socket and the state file
    std::filesystem::path socket;
    std::filesystem::path state;
};

// The port: --port, else the profile's, else COM1. The COMn of the port
// names the socket and the state file; with --port DEVICE the profile's COMn
// (else COM1) does. The socket: --socket, else for a user's daemon
// $XDG_RUNTIME_DIR/x10/COMn.sock (/run/user/UID/x10/ without it), for the
// system's $RUNTIME_DIRECTORY/COMn.sock (/run/x10/ without it). The state
// file: --state, else $STATE_DIRECTORY/COMn.state, else
// $XDG_STATE_HOME/x10/COMn.state, else ~/.local/state/x10/COMn.state.
Paths choosePaths(const Options& options, const Profile& profile);

}  // namespace x10d
