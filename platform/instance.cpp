#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings.h"

namespace platform::instance {

namespace {

// Opens a lock file that only this user can have made: in a directory that
// everyone may write to, another user can plant a link there (which would
// have us create or lock some other file) or a file of their own (whose lock
// they could hold to keep every copy of ours out). So no link is followed, a
// file of another owner or not a plain file is refused, and the file is for
// the user alone. `create`: make the file when it is missing (quietly
// failing otherwise).
int openSafely(const std::filesystem::path& file, const std::string& program, bool create) {
    int fd = open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0 && !create && errno == ENOENT) {
        return -1;
    }
    const char* problem = nullptr;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a plain file";
    } else if (st.st_uid != geteuid()) {
        problem = "belongs to another user";
    }
    // A file of ours with a wider mode (made by an older copy) is narrowed.
    if (problem == nullptr && (st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
        problem = std::strerror(errno);
    }
    if (problem != nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), file.c_str(), problem);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Whether `dir` is a directory of this user that no one else may write to.
// `create`: it is made, for the user alone, when it is missing.
bool privateDirectory(const std::filesystem::path& dir, bool create) {
    if (dir.empty()) {
        return false;
    }
    std::error_code ec;
    if (create && !std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The places a copy may keep its lock file, in the order it tries them: the
// user's runtime directory ($XDG_RUNTIME_DIR, else /run/user/<uid>, where a
// session manager makes it, so that a program started without the variable,
// as under cron, still finds the lock of a copy in the desktop session), and
// the directory for temporary files ($TMPDIR, else /tmp) with the user's id
// in the name, and the profile directory.
std::vector<std::filesystem::path> lockFiles(const std::string& program) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, ec)) {
        files.push_back(std::filesystem::path(runtime) / (program + ".lock"));
    } else {
        std::filesystem::path run = "/run/user/" + std::to_string(getuid());
        struct stat st {};
        if (stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
            files.push_back(run / (program + ".lock"));
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    files.push_back(dir / (program + "-" + std::to_string(getuid()) + ".lock"));
    // Last, for when another user has taken the name in the shared
    // directory: the profile directory, which only this user may write to.
    files.push_back(settings::profileDirectory() / (program + ".lock"));
    return files;
}

// The profile directory's lock is used only where no one else may write:
// the directory is made for the user alone when it is missing (`create`),
// and one that others may write to is passed over.
bool usable(const std::filesystem::path& file, const std::filesystem::path& last, bool create) {
    return file != last || privateDirectory(file.parent_path(), create);
}

int tryLock(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& program) {
    const auto files = lockFiles(program);
    for (const auto& file : files) {
        if (!usable(file, files.back(), true)) {
            continue;
        }
        fd_ = openSafely(file, program, true);
        if (fd_ >= 0) {
            file_ = file;
            break;
        }
    }
    if (fd_ < 0) {
        return;  // without a lock file nothing can tell; let this copy run
    }
    held_ = tryLock(fd_, LOCK_EX) == 0;
    otherCopyRuns_ = !held_ && errno == EWOULDBLOCK;
}

InstanceLock::~InstanceLock() {
    if (listen_ >= 0) {
        unlink(socketPath().c_str());
        close(listen_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::filesystem::path InstanceLock::socketPath() const {
    std::filesystem::path socket = file_;
    return socket.replace_extension(".sock");
}

namespace {

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    if (name.empty() || name.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    return true;
}

// Whether the process at the other end of a connected socket is this user's.
bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

}  // namespace

int InstanceLock::listenForShow() {
    if (!held_ || listen_ >= 0) {
        return listen_;
    }
    sockaddr_un address;
    const std::filesystem::path path = socketPath();
    if (!socketAddress(path, address)) {
        return -1;
    }
    // Holding the lock, this is the one copy: a socket there of this user
    // is one a copy that ended left behind. Another user's stays, and this
    // copy then takes no requests.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || unlink(path.c_str()) != 0) {
            return -1;
        }
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // For the user alone; whoever connects all the same is told apart by
    // the credentials of the connection.
    if (chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
        unlink(path.c_str());
        close(fd);
        return -1;
    }
    listen_ = fd;
    return listen_;
}

bool InstanceLock::askToShow() const {
    if (!otherCopyRuns_) {
        return false;
    }
    sockaddr_un address;
    const std::filesystem::path path = socketPath();
    struct stat st {};
    if (!socketAddress(path, address) || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != geteuid()) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    bool asked = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 peerIsThisUser(fd);
    if (asked) {
        const char request = 's';
        asked = send(fd, &request, 1, MSG_NOSIGNAL) == 1;
    }
    close(fd);
    return asked;
}

bool takeShowRequest(int listenFd) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    bool mine = peerIsThisUser(fd);
    close(fd);
    return mine;
}

bool running(const std::string& program) {
    const auto files = lockFiles(program);
    for (const auto& file : files) {
        if (!usable(file, files.back(), false)) {
            continue;
        }
        int fd = openSafely(file, program, false);
        if (fd < 0) {
            continue;  // no copy has kept its lock here
        }
        // A shared lock is refused only while a copy holds its exclusive one.
        bool held = tryLock(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK;
        close(fd);
        if (held) {
            return true;
        }
    }
    return false;
}

}  // namespace platform::instance
