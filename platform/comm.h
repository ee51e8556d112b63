// Services of the communications driver beyond the Windows calls.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>

namespace platform::comm {

// Closes every open port, as CloseComm would, and forgets the settings each
// port keeps from one open to the next, as a new process starts without
// them. Used when the process ends and by tests that run the program more
// than once in one process.
void closeAll();

// The line error counts a serial device keeps (TIOCGICOUNT): characters lost
// in the receiver (overrun) or in the kernel's buffer (bufOverrun), received
// with a framing or parity error, and breaks. The driver reports each count
// that has grown as an error bit of GetCommError.
struct LineErrorCounts {
    uint32_t overrun = 0;
    uint32_t frame = 0;
    uint32_t parity = 0;
    uint32_t brk = 0;
    uint32_t bufOverrun = 0;
};

// The calls the driver makes on a device that a pseudo-terminal cannot be made
// to fail or to vary: it never refuses a lock or a line setting and keeps no
// error counts. Tests put their own in place of the real ones; each returns
// what the system call does (0, or -1 with errno set). An empty member is the
// real call.
struct DeviceCalls {
    std::function<int(int fd, int operation)> lock{};                   // flock
    std::function<int(int fd)> exclusive{};                             // ioctl TIOCEXCL
    std::function<int(int fd, int when, const termios* t)> setLine{};   // tcsetattr
    std::function<int(int fd, int queues)> flush{};                     // tcflush
    std::function<int(int fd, LineErrorCounts* counts)> errorCounts{};  // ioctl TIOCGICOUNT
};

// For tests: the device calls every port uses from now on, open or not.
void setDeviceCalls(DeviceCalls calls);

}  // namespace platform::comm
