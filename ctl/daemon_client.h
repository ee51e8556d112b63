// x10ctl as a client of x10d: finding the daemon that owns the port x10ctl
// wants, sending it a request as one JSON line and reading its answer, the
// queued lines before it, and the events of a subscription
// (docs/protocol.md).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"

namespace x10ctl {

using Json = nlohmann::ordered_json;

// The COMn whose socket names the daemon of this port: the port's own name,
// or for a device given on its own, the COMn that the platform's COM mapping
// gives that device; empty when none does (x10ctl then goes to the device
// itself).
std::string comNameOf(const x10d::PortChoice& port);

// Where the daemons of port `comName` ("COM1") listen, in the order they are
// tried: the user's daemon in $XDG_RUNTIME_DIR/x10/ (in /run/user/UID/x10/
// when XDG_RUNTIME_DIR is unset, as under cron), then the system's in
// /run/x10/.
//
// X10_RUN_DIR, when set, stands in for /run in both: it is read for that
// alone, so that tests can keep x10ctl away from a daemon that runs on the
// machine itself.
std::vector<std::filesystem::path> socketCandidates(const std::string& comName);

// One connection to x10d.
class DaemonConnection {
  public:
    DaemonConnection(int fd, std::filesystem::path path);
    ~DaemonConnection();
    DaemonConnection(const DaemonConnection&) = delete;
    DaemonConnection& operator=(const DaemonConnection&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Sends the request (an object with "id" first) and waits for its
    // answer, however long the daemon's queue; each queued line meanwhile
    // goes to `queued` with the number of requests ahead. The answer's
    // "result" when it is ok; a Failure otherwise: the daemon's message,
    // with status 2 for a unit it does not know or cannot tell (pointing to
    // the help of x10ctl's `command`), 1 for the
    // interface silent, a garbled reply, the line down or the daemon
    // stopping or going away, 3 when the daemon closes the connection
    // before reading the request (it refuses this user).
    Json call(const Json& request, const std::string& command,
              const std::function<void(long ahead)>& queued = {});

    // The next line of a subscription as JSON; nullopt once `stopped` says
    // so (it is asked whenever a signal interrupts the wait). A Failure
    // (status 1) when the daemon goes away or sends what is not JSON.
    std::optional<Json> next(const std::function<bool()>& stopped);

  private:
    // The next line the daemon sends, waiting as long as it takes; nullopt
    // when `stopped` says so.
    std::optional<std::string> readLine(const std::function<bool()>& stopped);
    void send(const std::string& line);
    std::string where() const;  // "x10d (/run/user/1000/x10/COM1.sock)"

    int fd_ = -1;
    std::filesystem::path path_;
    std::string pending_;         // bytes received after the last whole line
    bool heardAnything_ = false;  // whether any byte has come from the daemon
};

// Connects to the first candidate that accepts. Candidates that do not
// exist or where no one listens are passed over, and when none is left the
// result is null (no daemon runs: x10ctl opens the port itself). A socket
// that refuses this user (EACCES, EPERM) is a Failure with status 3. With
// `named` (--socket) the one candidate must accept: a Failure with status 3
// otherwise.
std::unique_ptr<DaemonConnection> connectDaemon(
    const std::vector<std::filesystem::path>& candidates, bool named);

}  // namespace x10ctl
