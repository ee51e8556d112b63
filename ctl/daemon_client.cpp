#include "daemon_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "failure.h"

namespace x10ctl {

namespace fs = std::filesystem;

namespace {

// An environment variable, empty counting as unset.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// The error codes of an answer that mean the request's arguments were
// refused: usage errors, as when x10ctl refuses them itself.
bool isUsageCode(const std::string& code) {
    static const std::set<std::string> usage = {
        "unknown-unit", "ambiguous-unit", "unknown-argument", "missing-argument",
        "bad-units",    "bad-unit",       "bad-house",        "bad-level",
        "bad-time",     "bad-day",        "confirm-needed"};
    return usage.count(code) != 0;
}

// Whether two paths name one file. (std::filesystem::equivalent will not
// compare device files.)
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

std::string comNameOf(const x10d::PortChoice& port) {
    if (!port.name.empty()) {
        return port.name;
    }
    // The COMn behind which the platform puts this device, the same file
    // whatever path names it (a link of /dev/serial/by-id, say).
    for (int n = 1; n <= 4; n++) {
        std::string name = "COM" + std::to_string(n);
        x10d::PortChoice com = x10d::choosePort(name, x10d::Profile{});
        if (com.device == port.device || sameFile(com.device, port.device)) {
            return name;
        }
    }
    return {};
}

std::vector<fs::path> socketCandidates(const std::string& comName) {
    const fs::path run = environment("X10_RUN_DIR").value_or("/run");
    const std::string file = comName + ".sock";
    std::vector<fs::path> candidates;
    auto runtime = environment("XDG_RUNTIME_DIR");
    if (runtime && fs::path(*runtime).is_absolute()) {
        candidates.push_back(fs::path(*runtime) / "x10" / file);
    } else {
        candidates.push_back(run / "user" / std::to_string(getuid()) / "x10" / file);
    }
    candidates.push_back(run / "x10" / file);
    return candidates;
}

DaemonConnection::DaemonConnection(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

DaemonConnection::~DaemonConnection() {
    close(fd_);
}

std::string DaemonConnection::where() const {
    return "x10d (" + path_.string() + ")";
}

void DaemonConnection::send(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno == EPIPE || errno == ECONNRESET) && !heardAnything_) {
            throw Failure(kPortBusy, where() + " refused the connection");
        }
        throw Failure(kNoAnswer, where() + " went away: " + std::strerror(errno));
    }
}

std::optional<std::string> DaemonConnection::readLine(const std::function<bool()>& stopped) {
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (stopped && stopped()) {
            return std::nullopt;
        }
        // A subscriber looks again once a second: a signal that came just
        // before the wait began ends it all the same.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, stopped ? 1000 : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Failure(kNoAnswer, where() + ": " + std::strerror(errno));
        }
        if (p.revents == 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            heardAnything_ = true;
            pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // A daemon that closes a connection without reading what came on
        // it resets it: it never took the request, as when it refuses the
        // peer. One that read the request and then closed has gone away in
        // the middle of it.
        if (n < 0 && errno == ECONNRESET && !heardAnything_) {
            throw Failure(kPortBusy, where() + " refused the connection");
        }
        throw Failure(kNoAnswer, where() + " went away before it answered" +
                                     (n < 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
}

Json DaemonConnection::call(const Json& request, const std::string& command,
                            const std::function<void(long ahead)>& queued) {
    // Arguments as given on the command line need not be UTF-8: a byte
    // that is not goes as U+FFFD rather than failing the request.
    send(request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    const Json& id = request.at("id");
    for (;;) {
        std::optional<std::string> line = readLine({});
        Json answer = Json::parse(*line, nullptr, false);
        if (answer.is_discarded() || !answer.is_object()) {
            throw Failure(kNoAnswer, where() + " sent a line that is not a JSON object");
        }
        if (!answer.contains("id") || answer["id"] != id) {
            continue;  // an event, or an answer to someone else's request
        }
        if (answer.contains("queued")) {
            if (queued && answer["queued"].is_number_integer()) {
                queued(answer["queued"].get<long>());
            }
            continue;
        }
        if (answer.value("ok", false) == true) {
            return answer.contains("result") ? answer["result"] : Json::object();
        }
        const Json error = answer.value("error", Json::object());
        const std::string code = error.is_object() ? text(error.value("code", Json("?"))) : "?";
        const std::string message =
            error.is_object() ? text(error.value("message", Json(""))) : error.dump();
        if (isUsageCode(code)) {
            throw Failure(kUsage, message, command);
        }
        std::string full = message;
        full += " (" + where() + ": " + code + ")";
        throw Failure(kNoAnswer, full);
    }
}

std::optional<Json> DaemonConnection::next(const std::function<bool()>& stopped) {
    std::optional<std::string> line = readLine(stopped);
    if (!line) {
        return std::nullopt;
    }
    Json value = Json::parse(*line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        throw Failure(kNoAnswer, where() + " sent a line that is not a JSON object");
    }
    return value;
}

std::unique_ptr<DaemonConnection> connectDaemon(const std::vector<fs::path>& candidates,
                                                bool named) {
    for (const fs::path& path : candidates) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (name.size() >= sizeof address.sun_path) {
            if (named) {
                throw Failure(kPortBusy, "the socket's name is too long: " + name);
            }
            continue;
        }
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw Failure(kPortBusy, std::string("cannot make a socket: ") + std::strerror(errno));
        }
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            return std::make_unique<DaemonConnection>(fd, path);
        }
        const int error = errno;
        close(fd);
        if (error == EACCES || error == EPERM) {
            throw Failure(kPortBusy,
                          "x10d (" + name + ") refused the connection: " + std::strerror(error));
        }
        if (named) {
            throw Failure(kPortBusy, "cannot reach x10d at " + name + ": " + std::strerror(error));
        }
        // ENOENT, ECONNREFUSED and the like: no daemon there.
    }
    return nullptr;
}

}  // namespace x10ctl
