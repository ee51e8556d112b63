/*
 * Opens the interface's line through the platform's exclusive open and, when the port is taken,
 * finds out who has it so that the message can say so. The OpenedPort filled by openPort carries
 * the descriptor and the line's former settings, and closePort needs both, so the same object has
 * to be passed on to it.
 */
#include "port.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "instance.h"
#include "portlock.h"

namespace x10d {

namespace {

// The device side of the pseudo-terminals: majors 136 to 143.
constexpr unsigned kPtySlaveFirst = 136;
constexpr unsigned kPtySlaveLast = 143;

}  // namespace

bool isPseudoTerminal(int fd) {
    struct stat st {};
    // st_rdev means something only for device files, hence the test for a character device first.
    // A failed fstat also answers false.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    unsigned major = ::major(st.st_rdev);
    return major >= kPtySlaveFirst && major <= kPtySlaveLast;
}

std::string LockHolder::label() const {
    if (pid.empty()) {
        return {};
    }
    // A pid without a name is possible, and then gives "a program pid 1234".
    return (name.empty() ? std::string("a program") : name) + " pid " + pid;
}

LockHolder lockHolder(const std::string& device) {
    struct stat st {};
    // stat follows symbolic links, so a link to the device leads to the inode that is really
    // locked.
    if (::stat(device.c_str(), &st) != 0) {
        return {};
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:17 0 EOF": the device number in
    // hexadecimal, then the inode.
    char key[64];
    // The kernel lists the filesystem that holds the node, so this is st_dev and not st_rdev:
    // device 0:5 with inode 123 gives "00:05:123".
    std::snprintf(key, sizeof key, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, file;
        fields >> number >> kind;
        if (kind == "->") {
            continue;  // a lock that waits
        }
        fields >> advisory >> mode >> pid >> file;
        if (kind != "FLOCK" || file != key) {
            continue;
        }
        LockHolder holder;
        holder.pid = pid;
        // If the process has ended meanwhile, the read fails and the name stays empty.
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, holder.name);
        return holder;
    }
    return {};
}

OpenedPort openPort(const PortChoice& port) {
    using platform::comm::OpenedDevice;
    OpenedPort result;
    // The result is already Failed by default, so this return only has to add the reason.
    if (port.device.empty()) {
        result.why = port.name + " has no device";
        return result;
    }
    OpenedDevice opened = platform::comm::openRawLine(port.device);
    if (opened.fd < 0) {
        if (opened.error == OpenedDevice::Error::Busy) {
            result.result = OpenedPort::Result::Busy;
            // The window is asked about before the lock table, and in that case heldByDaemon stays
            // false.
            if (platform::instance::running("x10")) {
                result.why = "the X10 window has the port while it runs";
            } else if (LockHolder holder = lockHolder(port.device); !holder.pid.empty()) {
                result.why = "in use by " + holder.label();
                result.heldByDaemon = holder.name == "x10d";
            } else {
                result.why = opened.why;
            }
        } else {
            result.why = opened.why;
        }
        return result;
    }
    result.result = OpenedPort::Result::Open;
    result.fd = opened.fd;
    result.line = opened.line;
    result.pseudoTerminal = isPseudoTerminal(opened.fd);
    return result;
}

void closePort(OpenedPort& port) {
    if (port.fd >= 0) {
        platform::comm::closeExclusive(port.fd, port.line);
        // Marks the port as closed, so a second call does nothing.
        port.fd = -1;
    }
}

}  // namespace x10d
