// The platform's own settings: environment first, then platform.ini.
#include "settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// Whether `link` is a served virtual port: a symbolic link to a
// pseudo-terminal, its lock file held by the daemon that serves it.
bool served(const std::filesystem::path& link) {
    std::error_code error;
    if (!std::filesystem::is_symlink(link, error)) {
        return false;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    struct stat st {};
    if (error || target.string().rfind("/dev/pts/", 0) != 0 || ::stat(target.c_str(), &st) != 0 ||
        !S_ISCHR(st.st_mode)) {
        return false;
    }
    const std::string lockFile = link.string() + ".lock";
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // a lock taken here goes with it
    return held;
}

}  // namespace

std::string windowComDevice(int port) {
    if (port < 1 || port > 4) {
        return {};
    }
    const std::string name = "COM" + std::to_string(port);
    if (const char* device = env(("X10_" + name).c_str())) {
        return device;
    }
    std::filesystem::path user;
    if (const char* runtime = env("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        user = std::filesystem::path(runtime) / "x10";
    } else {
        user = std::filesystem::path("/run/user") / std::to_string(getuid()) / "x10";
    }
    for (const std::filesystem::path& dir : {user, std::filesystem::path("/run/x10")}) {
        if (served(dir / name)) {
            return (dir / name).string();
        }
    }
    return comDevice(port);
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
