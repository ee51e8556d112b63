/*
 * Builds the daemon's MQTT settings in two steps. The INI section is first read into a map of
 * lower-case keys, then options, map and context are merged into one MqttSettings or into a
 * message naming the first setting that is wrong. The merge only chooses the password's file;
 * readPasswordFile opens and checks it in a call of its own. Failures travel back as text, and
 * nothing is kept between calls.
 */
#include "mqtt_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "inifile.h"
#include "settings.h"

namespace x10d {

namespace {

constexpr const char* kSection = "MQTT";

std::string lower(std::string text) {
    for (char& c : text) {
        // The cast matters: tolower is undefined for negative values, which bytes above 127 are
        // where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A value the INI file may give in double quotes.
std::string unquoted(const std::string& value) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::optional<int> portNumber(const std::string& text) {
    // Five characters hold the largest port and keep n at 99999 or less, so the sum cannot
    // overflow. "01883" passes as 1883, "001883" is refused.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) {
        return std::nullopt;
    }
    return n;
}

// A topic prefix: no wildcard, no empty level at either end.
bool goodPrefix(const std::string& prefix) {
    // MQTT reserves + and # for subscription filters. The empty test must come first, since
    // front() and back() need a character.
    return !prefix.empty() && prefix.find_first_of("+#") == std::string::npos &&
           prefix.front() != '/' && prefix.back() != '/';
}

}  // namespace

std::filesystem::path mqttSettingsFile() {
    return platform::settings::profileDirectory() / "x10d.ini";
}

std::variant<std::map<std::string, std::string>, std::string> readMqttSection(
    const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return keys;
    }
    auto doc = platform::ini::read(file);
    if (!doc) {
        return platform::ini::describe(platform::ini::lastFailure());
    }
    for (const std::string& name : doc->keys(kSection)) {
        // chooseMqttSettings looks keys up by lower-case names, so they are folded here; of two
        // names that differ only in case, the later overwrites the earlier.
        keys[lower(name)] = unquoted(doc->value(kSection, name).value_or(""));
    }
    return keys;
}

// Works byte by byte and keeps the length: "my.host_COM1" becomes "my_host_COM1". As no '/', '+'
// or '#' survives, the default prefix built from the node passes goodPrefix.
std::string cleanNode(const std::string& text) {
    std::string node = text;
    for (char& c : node) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
            c = '_';
        }
    }
    return node;
}

std::variant<MqttSettings, std::string> chooseMqttSettings(
    const MqttOptions& options, const std::map<std::string, std::string>& file,
    const MqttContext& context) {
    // A key left empty in the file counts as not given, so "Port=" falls back to the default. An
    // option is taken as it stands, because parseArguments has already refused empty ones.
    auto pick = [&file](const std::optional<std::string>& option,
                        const char* key) -> std::optional<std::string> {
        if (option) {
            return option;
        }
        auto it = file.find(key);
        if (it != file.end() && !it->second.empty()) {
            return it->second;
        }
        return std::nullopt;
    };
    MqttSettings s;
    auto host = pick(options.host, "host");
    // Only a host turns MQTT on, but the remaining settings are checked either way.
    s.enabled = host.has_value();
    s.host = host.value_or("");
    s.user = pick(options.user, "user").value_or("");
    s.passwordFile = pick(options.passwordFile, "passwordfile").value_or("");
    s.cafile = pick(options.cafile, "cafile").value_or("");
    s.certfile = pick(options.certfile, "certfile").value_or("");
    s.keyfile = pick(options.keyfile, "keyfile").value_or("");
    // The two differ in emptiness exactly when one of them is missing.
    if (s.certfile.empty() != s.keyfile.empty()) {
        return std::string(
            "the MQTT client certificate and its key go together: give both "
            "CertFile and KeyFile, or neither");
    }
    if (!s.certfile.empty() && s.cafile.empty()) {
        return std::string("an MQTT client certificate needs the broker's CA file (CAFile)");
    }
    if (auto port = pick(options.port, "port")) {
        auto n = portNumber(*port);
        if (!n) {
            return "the MQTT port '" + *port + "' is not a number from 1 to 65535";
        }
        s.port = *n;
    } else {
        // A CA file is what marks the connection as TLS, so cafile has to be set before the port
        // is chosen.
        s.port = s.cafile.empty() ? 1883 : 8883;
    }
    // This comes before the check of the user, so a password from the credential needs a user too.
    if (s.passwordFile.empty() && context.credentialsDirectory) {
        std::filesystem::path credential = *context.credentialsDirectory / kPasswordCredential;
        std::error_code error;
        if (std::filesystem::exists(credential, error)) {
            s.passwordFile = credential;
        }
    }
    if (!s.passwordFile.empty() && s.user.empty()) {
        return std::string("an MQTT password file needs the user it is the password of (User)");
    }
    // The node must be settled before the prefix and the client id, whose defaults contain it.
    s.node =
        cleanNode(pick(options.node, "node").value_or(context.hostName + "_" + context.portName));
    if (s.node.empty()) {
        return std::string("the node may not be empty");
    }
    s.prefix = pick(options.prefix, "prefix").value_or("x10/" + s.node);
    if (!goodPrefix(s.prefix)) {
        return "the MQTT topic prefix '" + s.prefix +
               "' must not be empty, hold + or #, or begin or end with /";
    }
    s.discoveryPrefix = pick(options.discoveryPrefix, "discoveryprefix").value_or("homeassistant");
    if (!goodPrefix(s.discoveryPrefix)) {
        return "the discovery prefix '" + s.discoveryPrefix +
               "' must not be empty, hold + or #, or begin or end with /";
    }
    s.clientId = pick(options.clientId, "clientid").value_or("x10d_" + s.node);
    return s;
}

PasswordRead readPasswordFile(const std::filesystem::path& file) {
    PasswordRead read;
    const std::string name = file.string();
    // O_NOCTTY keeps a terminal named here from becoming the daemon's controlling one. The checks
    // below use the descriptor, so the file checked is the file read.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        read.problem = "cannot read the MQTT password file " + name + ": " + std::strerror(errno);
        return read;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        read.problem = "the MQTT password file " + name + " is not a regular file";
        return read;
    }
    // Mode 0600 passes; 0640 is refused and shown as "0640" in the message.
    if ((st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        read.problem = "the MQTT password file " + name +
                       " may be read or written by others (mode " + mode +
                       "): refused; make it the owner's alone (chmod 600 " + name + ")";
        return read;
    }
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    // Stops at the end of the file, on an error or once 65536 bytes are held, so a huge file
    // cannot fill the memory.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (n < 0) {
        read.problem = "cannot read the MQTT password file " + name + ": " + std::strerror(errno);
        return read;
    }
    // Without a newline find gives npos and the whole text stays. "secret\r\n" ends as "secret";
    // an empty first line gives an empty password, not a problem.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    read.password = text;
    return read;
}

}  // namespace x10d
