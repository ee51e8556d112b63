#include "portlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    result.fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (result.fd < 0) {
        int error = errno;
        std::string why = std::strerror(error);
        if (error == EACCES) {
            why += " (is the user in the dialout group?)";
        }
        // A line in exclusive mode refuses a second open with EBUSY.
        return fail(error == EBUSY ? OpenedDevice::Error::Busy : OpenedDevice::Error::Failed, why);
    }
    if (!isatty(result.fd)) {
        return fail(OpenedDevice::Error::Failed, "not a serial device");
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

}  // namespace platform::comm
