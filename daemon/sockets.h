// x10d's Unix socket: its directory (the daemon's own and closed to others),
// a daemon that may answer on it already, the listening socket, and who may
// use it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace x10d {

// The group whose members may use the system's daemon: "x10". The tests of
// the peer check name another group that exists on the computer they run on
// in X10D_PEER_GROUP; nothing else reads it.
std::string peerGroupName();
// The group's id; nullopt when the computer has no such group.
std::optional<gid_t> groupId(const std::string& name);

// Makes the socket's directory when it is not there (0700 for a user's
// daemon, 0750 with `group` for the system's) and refuses one that another
// user owns (root may) or that its group or others may write to. The reason
// when it cannot be used.
std::optional<std::string> prepareSocketDirectory(const std::filesystem::path& dir, bool system,
                                                  std::optional<gid_t> group);

// What answers on the socket's path: nothing there; a socket left behind by
// a daemon that has gone (removed); a daemon that answers (its pid); or a
// path that is no socket or cannot be looked at.
struct SocketProbe {
    enum class Found { Nothing, Stale, Live, Other } found = Found::Nothing;
    pid_t pid = 0;
    std::string problem;
};
SocketProbe probeSocket(const std::filesystem::path& path);

// A listening socket at `path`, not blocking and closed on exec, readable
// and writable by its owner (and `group` for the system's daemon); -1 and
// the reason when it cannot be made.
int listenAt(const std::filesystem::path& path, std::optional<gid_t> group, std::string* why);

// The credentials of the process at the other end of a connection.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // its supplementary groups (SO_PEERGROUPS)
};
std::optional<PeerCredentials> peerOf(int fd);

// Whether the peer may use the daemon: the daemon's own user, root, and,
// when `group` is given (the system's daemon), any member of it.
bool admitted(const PeerCredentials& peer, uid_t self, std::optional<gid_t> group);

// How the command events name who asked: "x10ctl pid P uid U" for x10ctl,
// "uid U pid P" for any other program.
std::string sourceOf(const PeerCredentials& peer);

}  // namespace x10d
