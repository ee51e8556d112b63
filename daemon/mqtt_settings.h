// x10d's MQTT settings: where the broker is, who x10d is there, and the
// topics it publishes under. They come from the [MQTT] section of x10d's own
// file, x10d.ini beside X10.INI (/etc/x10/x10d.ini for the system's daemon),
// each one replaced by its --mqtt-* option (--node for the node). The
// password is never in either: it is read from a file of its own, which
// must be closed to the group and to others.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace x10d {

// The --mqtt-* options and --node, as given.
struct MqttOptions {
    std::optional<std::string> host, port, clientId, user, passwordFile, cafile, certfile, keyfile,
        prefix, discoveryPrefix, node;
};

struct MqttSettings {
    bool enabled = false;  // a broker is named
    std::string host;
    int port = 1883;  // 8883 by default with TLS
    std::string clientId;
    std::string user;
    std::filesystem::path passwordFile;  // empty for none
    std::filesystem::path cafile, certfile, keyfile;
    std::string node;
    std::string prefix;           // the topics' beginning, without a trailing '/'
    std::string discoveryPrefix;  // Home Assistant's
};

// The name of the password's credential in $CREDENTIALS_DIRECTORY, as the
// system's unit passes it (LoadCredential=mqtt-password:...).
inline constexpr const char* kPasswordCredential = "mqtt-password";

// x10d.ini in the profile directory.
std::filesystem::path mqttSettingsFile();

// The keys of the file's [MQTT] section, their names in lower case; an
// empty map when there is no file; the reason when it cannot be read.
std::variant<std::map<std::string, std::string>, std::string> readMqttSection(
    const std::filesystem::path& file);

// The node: every character outside [A-Za-z0-9_-] made '_'.
std::string cleanNode(const std::string& text);

// What the settings come from besides the options and the file.
struct MqttContext {
    std::string hostName;                                       // this computer's
    std::string portName;                                       // the COMn the daemon serves
    std::optional<std::filesystem::path> credentialsDirectory;  // $CREDENTIALS_DIRECTORY
};

// The settings, each option winning over the file's key (Host, Port,
// ClientId, User, PasswordFile, CAFile, CertFile, KeyFile, Prefix,
// DiscoveryPrefix, Node, in either case): the node by default the host
// name, '_' and the port ("myhost_COM1"), cleaned either way; the prefix
// x10/<node>; the discovery prefix homeassistant; the client id
// x10d_<node>; the password file the credential when the unit passes one
// and none is named. The message of a setting that is wrong.
std::variant<MqttSettings, std::string> chooseMqttSettings(
    const MqttOptions& options, const std::map<std::string, std::string>& file,
    const MqttContext& context);

// The password of the first line of `file` (its line end left off). The
// file is refused, with a message saying why, when the group or others
// may read it, when it is not a regular file, or when it cannot be read.
// The message never holds the password.
struct PasswordRead {
    std::optional<std::string> password;
    std::string problem;
};
PasswordRead readPasswordFile(const std::filesystem::path& file);

}  // namespace x10d
