#include "portlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commline.h"

namespace platform::comm {

OpenedDevice openExclusive(const std::string& device, const std::function<int(int fd)>& lock,
                           const std::function<int(int fd)>& exclusive) {
    OpenedDevice result;
    auto fail = [&result](OpenedDevice::Error error, std::string why) {
        if (result.fd >= 0) {
            close(result.fd);
            result.fd = -1;
        }
        result.error = error;
        result.why = std::move(why);
        return result;
    };
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) {
        int error = errno;
        std::string why = std::strerror(error);
        if (error == EACCES) {
            why += " (is the user in the dialout group?)";
        }
        return fail(OpenedDevice::Error::Failed, why);
    }
    if (!S_ISCHR(st.st_mode)) {
        return fail(OpenedDevice::Error::Failed, "not a serial device (not a character device)");
    }
    result.fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (result.fd < 0) {
        int error = errno;
        std::string why = std::strerror(error);
        if (error == EACCES) {
            why += " (is the user in the dialout group?)";
        }
        // A line in exclusive mode refuses a second open (but root's) with
        // EBUSY: another program has it, as when its lock is held.
        if (error == EBUSY) {
            return fail(OpenedDevice::Error::Busy, "in use by another program");
        }
        return fail(OpenedDevice::Error::Failed, why);
    }
    if (!isatty(result.fd) || tcgetattr(result.fd, &result.line) != 0) {
        return fail(OpenedDevice::Error::Failed, "not a serial device");
    }
    // tcgetsid() answers only for the terminal that controls this process's
    // session (/dev/tty, or the device behind it under its own name).
    if (tcgetsid(result.fd) >= 0) {
        return fail(OpenedDevice::Error::Failed,
                    "not a serial device: it is the terminal this program runs in");
    }
    int rc = lock ? lock(result.fd) : flock(result.fd, LOCK_EX | LOCK_NB);
    if (rc != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
            return fail(OpenedDevice::Error::Busy, "in use by another program");
        }
        return fail(OpenedDevice::Error::Failed,
                    std::string("cannot lock it: ") + std::strerror(error));
    }
    rc = exclusive ? exclusive(result.fd) : ioctl(result.fd, TIOCEXCL);
    if (rc != 0) {
        int error = errno;
        return fail(OpenedDevice::Error::Failed,
                    std::string("cannot keep other programs out: ") + std::strerror(error));
    }
    return result;
}

void closeExclusive(int fd, const termios& line) {
    if (fd < 0) {
        return;
    }
    // Nothing can be done here about a device that refuses (one that has gone
    // away refuses everything): the descriptor goes all the same.
    tcsetattr(fd, TCSANOW, &line);
    ioctl(fd, TIOCNXCL);
    close(fd);
}

OpenedDevice openRawLine(const std::string& device) {
    OpenedDevice opened = openExclusive(device);
    if (opened.fd < 0) {
        return opened;
    }
    termios t = opened.line;
    if (!makeRawLine(t) || tcsetattr(opened.fd, TCSAFLUSH, &t) != 0) {
        int error = errno;
        closeExclusive(opened.fd, opened.line);
        opened.fd = -1;
        opened.error = OpenedDevice::Error::Failed;
        opened.why = std::string("cannot set 600 baud, 8N1: ") + std::strerror(error);
    }
    return opened;
}

}  // namespace platform::comm
