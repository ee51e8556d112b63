// The serial line to the interface as x10d opens it: through the platform's
// port lock, as the window and x10ctl open it, set to 600 baud 8N1 raw.
#pragma once

#include <termios.h>

#include <string>

#include "profile.h"

namespace x10d {

struct OpenedPort {
    enum class Result { Open, Busy, Failed } result = Result::Failed;
    int fd = -1;
    termios line{};  // the settings it had, put back at the close
    // A pseudo-terminal (the simulated interface) hands a frame over the
    // moment it is written; a serial line takes a byte's time for each.
    bool pseudoTerminal = false;
    std::string why;  // when not open: why, for a person
    // Busy, and the program that holds the device's lock is an x10d.
    bool heldByDaemon = false;
};

// Opens the port's device for x10d alone. Busy when another program holds
// it; the message then names that program when it can be found (the X10
// window, or the process that holds the device's lock).
OpenedPort openPort(const PortChoice& port);

// Puts the line's settings back and closes it, and its lock with it.
void closePort(OpenedPort& port);

// Whether the device is the device side of a pseudo-terminal.
bool isPseudoTerminal(int fd);

// The process that holds the lock of `device`, from the kernel's table of
// locks: its name ("x10d") and pid; no pid when none is found.
struct LockHolder {
    std::string name;
    std::string pid;
    // "x10d pid 1234"; empty when none is found.
    std::string label() const;
};
LockHolder lockHolder(const std::string& device);

}  // namespace x10d
