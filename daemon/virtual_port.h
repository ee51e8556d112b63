// The window's virtual port: a pseudo-terminal that x10d holds the master of,
// behind a symbolic link beside its socket ($XDG_RUNTIME_DIR/x10/COMn for a
// user's daemon, /run/x10/COMn for the system's). The device is raw with no
// echo from its first byte, set through the master before anyone can open
// it, and carries the mode itself: 0600 for a user's daemon, 0660 with the
// daemon's group for the system's.
//
// Once a program has opened the device and closed it (or died), the master
// is hung up, and the port is renewed: a fresh pseudo-terminal behind the same link, so that
// nothing a program left set on the old one (an exclusive open) stays.
//
// The master is in packet mode, so that x10d hears when the program on the
// device empties its input queue (as the window does when it sets the line
// up, and before each frame): what x10d still keeps for it was meant for
// that queue, and goes too.
//
// While it serves the port, x10d holds an exclusive lock (flock) on the file
// COMn.lock beside the link: the window takes the link for its port only
// while that lock is held, so a link left by a daemon that died is not used.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace x10d {

class VirtualPort {
  public:
    // Makes the pseudo-terminal and its link. `group`: the group the device
    // is given with mode 0660; without one the mode is 0600. Throws
    // std::runtime_error with what failed.
    VirtualPort(std::filesystem::path link, std::optional<gid_t> group);
    ~VirtualPort();
    VirtualPort(const VirtualPort&) = delete;
    VirtualPort& operator=(const VirtualPort&) = delete;

    // The master, non-blocking.
    int fd() const { return master_; }
    const std::string& device() const { return device_; }
    const std::filesystem::path& link() const { return link_; }

    // Whether the programs that opened the device have all closed it.
    bool hungUp() const;
    // A fresh pseudo-terminal behind the same link; the old one is closed.
    void renew();

    // What the window wrote, as much as there is now; empty when nothing.
    std::vector<uint8_t> read();
    // Whether the window has emptied its input queue since the last call,
    // as the reads so far have seen.
    bool takeFlush();
    // Writes as much as the device takes now; how many bytes.
    size_t write(const uint8_t* bytes, size_t count);

  private:
    void open();
    void makeLink();
    void lock();

    std::filesystem::path link_;
    std::optional<gid_t> group_;
    int master_ = -1;
    std::string device_;
    int lock_ = -1;
    bool flushed_ = false;
};

}  // namespace x10d
