// The platform's own settings: environment first, then platform.ini.
#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "inifile.h"

namespace platform::settings {

namespace {

// An environment variable, or nullptr when it is unset or empty.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

std::filesystem::path homeDirectory() {
    if (const char* home = env("HOME")) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

}  // namespace

std::filesystem::path profileDirectory() {
    if (const char* dir = env("X10_PROFILE_DIR")) {
        return dir;
    }
    // A relative XDG_CONFIG_HOME is invalid and is to be ignored.
    if (const char* config = env("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::filesystem::path(config) / "x10";
    }
    return homeDirectory() / ".config" / "x10";
}

std::string comDevice(int port) {
    if (port < 1 || port > 4) {
        return {};
    }
    const std::string name = "COM" + std::to_string(port);
    if (const char* device = env(("X10_" + name).c_str())) {
        return device;
    }
    if (auto doc = ini::load(profileDirectory() / "platform.ini")) {
        if (auto device = doc->value("Ports", name); device && !device->empty()) {
            return *device;
        }
    }
    return "/dev/ttyS" + std::to_string(port - 1);
}

}  // namespace platform::settings
