/*
 * Opens a pseudo-terminal pair, makes the slave raw at 600 baud and the master non-blocking, and
 * can publish the slave under a symbolic link. The constructor makes the link last, so the path
 * leads to a device that is already set up. Teardown runs the other way, removing the link before
 * closing the descriptors.
 */
#include "pty_device.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cp290sim {

namespace {

// Reads errno, so call it before anything else can overwrite the failed call's value.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The target of a symbolic link, or empty when `path` is not one.
std::string linkTarget(const std::string& path) {
    std::vector<char> buf(4096);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
    // readlink adds no terminator, so the string is built from the returned length.
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

PtyDevice::PtyDevice(const std::string& linkPath) {
    try {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0) {
            fail("cannot open a pseudo-terminal");
        }
        // The slave can be opened only after grantpt and unlockpt have succeeded.
        if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master_) != 0 ||
            unlockpt(master_) != 0) {
            fail("cannot unlock the pseudo-terminal");
        }
        const char* name = ptsname(master_);
        if (name == nullptr) {
            fail("cannot name the pseudo-terminal's slave");
        }
        // Copied at once, since ptsname may reuse its buffer on a later call.
        slavePath_ = name;
        slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            fail("cannot open " + slavePath_);
        }
        termios t{};
        if (tcgetattr(slave_, &t) != 0) {
            fail("cannot read the terminal settings of " + slavePath_);
        }
        cfmakeraw(&t);
        cfsetispeed(&t, B600);
        cfsetospeed(&t, B600);
        if (tcsetattr(slave_, TCSANOW, &t) != 0) {
            fail("cannot make " + slavePath_ + " raw");
        }
        const int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
            fail("cannot make the pseudo-terminal non-blocking");
        }
        if (!linkPath.empty()) {
            makeLink(linkPath);
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the descriptors opened so far
        // are closed here.
        closeAll();
        throw;
    }
}

PtyDevice::~PtyDevice() {
    removeLink();
    closeAll();
}

void PtyDevice::makeLink(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so even a dangling link may be replaced. A path that does
    // not exist passes as well.
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        throw std::runtime_error("will not replace " + path +
                                 ": it exists and is not a symbolic link");
    }
    // Make the new link beside the old one and rename it over, so the path
    // never points nowhere while it is replaced.
    const std::string temporary = path + ".new" + std::to_string(getpid());
    // Clears a leftover of the same name, which would make symlink fail with EEXIST.
    unlink(temporary.c_str());
    if (symlink(slavePath_.c_str(), temporary.c_str()) != 0) {
        fail("cannot make the link " + path);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink may change errno, and fail has to report why rename failed.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        fail("cannot make the link " + path);
    }
    // Set only after the rename, so removeLink has nothing to do for a link that was not made.
    linkPath_ = path;
}

void PtyDevice::removeLink() {
    // Someone may have pointed the path elsewhere since; leave theirs alone.
    if (!linkPath_.empty() && linkTarget(linkPath_) == slavePath_) {
        unlink(linkPath_.c_str());
    }
    linkPath_.clear();
}

void PtyDevice::closeAll() {
    if (slave_ >= 0) {
        close(slave_);
    }
    if (master_ >= 0) {
        close(master_);
    }
    // Back to -1, so a second call closes nothing.
    slave_ = master_ = -1;
}

}  // namespace cp290sim
