// Opening a serial device for one program alone. The window's serial driver
// and the command-line tools open ports through it, so they keep each other
// out of a port in use.
#pragma once

#include <functional>
#include <string>

namespace platform::comm {

struct OpenedDevice {
    enum class Error { None, Busy, Failed };
    int fd = -1;  // the open device; -1 when it could not be had
    Error error = Error::None;
    std::string why;  // what went wrong, for a message
};

// Opens the device non-blocking, without making it the controlling terminal
// and closed on exec; refuses anything that is not a terminal; takes the
// exclusive lock that every program of ours asks for (flock) and puts the
// line in exclusive mode, which keeps out unprivileged programs that do not
// ask. Busy: another program has the device. `lock` and `exclusive` stand in
// for flock(LOCK_EX | LOCK_NB) and ioctl(TIOCEXCL) when given.
OpenedDevice openExclusive(const std::string& device, const std::function<int(int fd)>& lock = {},
                           const std::function<int(int fd)>& exclusive = {});

}  // namespace platform::comm
