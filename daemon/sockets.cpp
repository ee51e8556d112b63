/*
 * Sets up the daemon's Unix socket and settles who may talk through it. The steps build on each
 * other: the directory is made ready, the path is probed, and only then is it bound, because bind
 * fails on a path that exists and the probe is what clears away a dead daemon's socket. For a
 * connection, the kernel's credentials of the peer are fetched, checked against the daemon's user
 * and the group, and turned into a name for the events. No state is kept between calls.
 */
#include "sockets.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace x10d {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

// Fills in the address for bind or connect; false when the path is empty or leaves no room for its
// closing NUL. With Linux's 108-byte sun_path, 107 bytes fit and 108 do not. The length covers the
// family, the path and the NUL: for "/run/x" it is 2 + 6 + 1 = 9.
bool addressOf(const std::filesystem::path& path, sockaddr_un* address, socklen_t* length) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return true;
}

}  // namespace

std::string peerGroupName() {
    const char* name = std::getenv("X10D_PEER_GROUP");
    // A variable that is set but empty counts as unset.
    return name != nullptr && *name != '\0' ? name : "x10";
}

std::optional<gid_t> groupId(const std::string& name) {
    std::vector<char> buffer(4096);
    for (;;) {
        group entry{};
        group* found = nullptr;
        int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // The entry's strings are put in the buffer, which doubles from 4 KiB while it is too
        // small. After a try with 1 MiB, ERANGE falls through to nullopt, so the loop ends.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A group that does not exist is no error to getgrnam_r: rc is 0 and found stays null.
        if (rc != 0 || found == nullptr) {
            return std::nullopt;
        }
        return found->gr_gid;
    }
}

std::optional<std::string> prepareSocketDirectory(const std::filesystem::path& dir, bool system,
                                                  std::optional<gid_t> group) {
    const mode_t mode = system ? 0750 : 0700;
    std::error_code error;
    if (!std::filesystem::exists(dir, error)) {
        std::filesystem::create_directories(dir.parent_path(), error);
        // EEXIST passes, since the directory may have appeared after the check above; the checks
        // below then judge it like any other.
        if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
            return "cannot make the directory " + dir.string() + ": " + errnoText(errno);
        }
        ::chmod(dir.c_str(), mode);  // whatever the umask took away
        if (system && group) {
            if (::chown(dir.c_str(), static_cast<uid_t>(-1), *group) != 0) {
                return "cannot give the directory " + dir.string() +
                       " to its group: " + errnoText(errno);
            }
        }
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path fails the next check even when
    // it points to a directory.
    if (::lstat(dir.c_str(), &st) != 0) {
        return "cannot use the directory " + dir.string() + ": " + errnoText(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return dir.string() + " is not a directory";
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return "the directory " + dir.string() + " belongs to another user";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return "the directory " + dir.string() + " may be written by other users";
    }
    // One made beforehand, as systemd makes RuntimeDirectory= (of the
    // daemon's own user and group), is given to the members' group too, who
    // may then enter it; what others may do with it stays as it was made.
    const mode_t entered = (st.st_mode & 07777) | S_IRGRP | S_IXGRP;
    // Runs only when something differs: 0700 becomes 0750 and 0711 becomes 0751. A directory that
    // root owns is left as it is unless the daemon runs as root.
    if (system && group && st.st_uid == ::geteuid() &&
        (st.st_gid != *group || (st.st_mode & 07777) != entered)) {
        if (::chown(dir.c_str(), static_cast<uid_t>(-1), *group) != 0 ||
            ::chmod(dir.c_str(), entered) != 0) {
            return "cannot give the directory " + dir.string() +
                   " to its group: " + errnoText(errno);
        }
    }
    return std::nullopt;
}

SocketProbe probeSocket(const std::filesystem::path& path) {
    SocketProbe probe;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return probe;
        }
        probe.found = SocketProbe::Found::Other;
        probe.problem = "cannot look at " + path.string() + ": " + errnoText(errno);
        return probe;
    }
    // Keeps the unlink further down away from an ordinary file at this path.
    if (!S_ISSOCK(st.st_mode)) {
        probe.found = SocketProbe::Found::Other;
        probe.problem = path.string() + " is there and is not a socket";
        return probe;
    }
    sockaddr_un address{};
    socklen_t length = 0;
    if (!addressOf(path, &address, &length)) {
        probe.found = SocketProbe::Found::Other;
        probe.problem = "the path " + path.string() + " is too long for a socket";
        return probe;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        probe.found = SocketProbe::Found::Other;
        probe.problem = "cannot make a socket: " + errnoText(errno);
        return probe;
    }
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    // Kept at once, because the calls below may change errno.
    int error = errno;
    if (rc == 0 || error == EAGAIN || error == EINPROGRESS) {
        // A daemon listens there (its backlog may be full, but it is there).
        probe.found = SocketProbe::Found::Live;
        ucred cred{};
        socklen_t size = sizeof cred;
        // The peer's pid can be had only once the connection stands. With a full backlog it stays
        // 0, though the daemon is Live.
        if (rc == 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0) {
            probe.pid = cred.pid;
        }
        ::close(fd);
        return probe;
    }
    ::close(fd);
    // Only a refusal marks the socket as dead. After any other error, such as EACCES, a daemon may
    // still be there, so the file stays.
    if (error == ECONNREFUSED) {
        // Nobody listens: the socket of a daemon that has gone.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            probe.found = SocketProbe::Found::Other;
            probe.problem =
                "cannot remove the old socket " + path.string() + ": " + errnoText(errno);
            return probe;
        }
        probe.found = SocketProbe::Found::Stale;
        return probe;
    }
    probe.found = SocketProbe::Found::Other;
    probe.problem = "cannot use the socket " + path.string() + ": " + errnoText(error);
    return probe;
}

int listenAt(const std::filesystem::path& path, std::optional<gid_t> group, std::string* why) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!addressOf(path, &address, &length)) {
        *why = "the path " + path.string() + " is too long for a socket";
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = "cannot make a socket: " + errnoText(errno);
        return -1;
    }
    // The socket is made closed to everyone, then opened to whom it is for.
    mode_t old = ::umask(0777);
    // The file appears with mode 0, the umask having taken every bit. If bind fails, the file at
    // the path is not this call's own, so the branch below closes the descriptor and does not
    // unlink.
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
    int error = errno;
    ::umask(old);
    if (rc != 0) {
        *why = "cannot make the socket " + path.string() + ": " + errnoText(error);
        ::close(fd);
        return -1;
    }
    mode_t mode = 0600;
    if (group) {
        // A chown that fails is not fatal: the mode stays 0600 and the group is simply not let in.
        if (::chown(path.c_str(), static_cast<uid_t>(-1), *group) == 0) {
            mode = 0660;
        }
    }
    // Connections are refused until listen() succeeds, so none is queued before the final mode
    // stands. A failure here also removes the file, since bind has made it by now.
    if (::chmod(path.c_str(), mode) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *why = "cannot listen on " + path.string() + ": " + errnoText(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

std::optional<PeerCredentials> peerOf(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return std::nullopt;
    }
    PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}};
    // SO_PEERCRED has the primary group alone; the supplementary ones come
    // from SO_PEERGROUPS, which says how much room they need.
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        // On success bytes holds the size filled in: three groups give 12, and the vector shrinks
        // to 3.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            break;
        }
        // A peer with 40 groups gets ERANGE first, with bytes at 160, and the next try has room
        // for 40. A size no larger than the room already given could repeat for ever, so it ends
        // in nullopt, as does any other error: no credentials rather than some with groups
        // missing.
        if (errno != ERANGE || bytes / sizeof(gid_t) <= groups.size()) {
            return std::nullopt;
        }
        groups.resize(bytes / sizeof(gid_t));
    }
    peer.groups = std::move(groups);
    return peer;
}

bool admitted(const PeerCredentials& peer, uid_t self, std::optional<gid_t> group) {
    if (peer.uid == self || peer.uid == 0) {
        return true;
    }
    if (!group) {
        return false;
    }
    // The supplementary list need not repeat the primary group, so both are looked at.
    return peer.gid == *group ||
           std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end();
}

std::string sourceOf(const PeerCredentials& peer) {
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    // getline drops the newline that ends comm, so the name can be compared as it is. If the
    // process has gone, the name stays empty and the general form is used.
    std::getline(comm, name);
    const std::string pid = std::to_string(peer.pid), uid = std::to_string(peer.uid);
    if (name == "x10ctl") {
        return "x10ctl pid " + pid + " uid " + uid;
    }
    return "uid " + uid + " pid " + pid;
}

}  // namespace x10d
