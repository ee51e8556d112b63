// Opening a serial device for one program alone. The window's serial driver
// and the command-line tools open ports through it, so they keep each other
// out of a port in use.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

namespace platform::comm {

struct OpenedDevice {
    enum class Error { None, Busy, Failed };
    int fd = -1;  // the open device; -1 when it could not be had
    Error error = Error::None;
    std::string why;  // what went wrong, for a message
    termios line{};   // the line settings the device had when it was opened
};

// Opens the device non-blocking, without making it the controlling terminal
// and closed on exec. Only a character device is opened at all (opening a
// pipe or a file has effects of its own), and only one that is a terminal and
// not the controlling terminal of this process (the user's own terminal is
// no line to an interface). Takes the exclusive lock that every program of
// ours asks for (flock) and puts the line in exclusive mode, which keeps out
// unprivileged programs that do not ask. Busy: another program has the
// device. `lock` and `exclusive` stand in for flock(LOCK_EX | LOCK_NB) and
// ioctl(TIOCEXCL) when given.
OpenedDevice openExclusive(const std::string& device, const std::function<int(int fd)>& lock = {},
                           const std::function<int(int fd)>& exclusive = {});

// Closes a device that openExclusive opened: the line settings it had when
// it was opened are put back, exclusive mode is ended (it belongs to the
// device, not to this descriptor, and would otherwise keep every later open
// of an unprivileged program out while anything else holds the device open),
// and the descriptor, and the lock with it, goes.
void closeExclusive(int fd, const termios& line);

// Opens the device as openExclusive does and sets it up as the line to the
// interface: raw, 600 baud, 8N1 (makeRawLine). Whatever the device held from
// before is discarded as the settings take effect, so every byte read from
// then on came under them. A line that cannot be set is Failed, and closed
// again.
OpenedDevice openRawLine(const std::string& device);

}  // namespace platform::comm
