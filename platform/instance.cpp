#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    if (fd < 0) {
        problem = std::strerror(errno);
    } else if (fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a plain file";
    } else if (st.st_uid != geteuid()) {
        problem = "belongs to another user";
    } else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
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
std::vector<std::filesystem::path> lockFiles(const std::string& program, bool create) {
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
    // directory: the profile directory, if only this user can write to it.
    std::filesystem::path profile = settings::profileDirectory();
    if (privateDirectory(profile, create)) {
        files.push_back(profile / (program + ".lock"));
    }
    return files;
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
    for (const auto& file : lockFiles(program, true)) {
        fd_ = openSafely(file, program, true);
        if (fd_ >= 0) {
            break;
        }
    }
    if (fd_ < 0) {
        return;  // without a lock file nothing can tell; let this copy run
    }
    otherCopyRuns_ = tryLock(fd_, LOCK_EX) != 0 && errno == EWOULDBLOCK;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool running(const std::string& program) {
    for (const auto& file : lockFiles(program, false)) {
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
