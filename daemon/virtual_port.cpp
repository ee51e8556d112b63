#include "virtual_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace x10d {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

VirtualPort::VirtualPort(std::filesystem::path link, std::optional<gid_t> group)
    : link_(std::move(link)), group_(group) {
    lock();
    try {
        open();
    } catch (...) {
        ::close(lock_);
        throw;
    }
    try {
        makeLink();
    } catch (...) {
        ::close(master_);
        ::close(lock_);
        throw;
    }
}

void VirtualPort::lock() {
    const std::string file = link_.string() + ".lock";
    lock_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock_ < 0) {
        fail("cannot open " + file);
    }
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(lock_);
        errno = saved;
        fail("cannot lock " + file);
    }
    // The window of a member of the group looks at the lock to tell a
    // served port, whatever the daemon's umask took away.
    if (group_ &&
        (::fchown(lock_, static_cast<uid_t>(-1), *group_) != 0 || ::fchmod(lock_, 0640) != 0)) {
        const int saved = errno;
        ::close(lock_);
        errno = saved;
        fail("cannot give " + file + " to its group");
    }
}

VirtualPort::~VirtualPort() {
    // Leave a link that someone has pointed elsewhere since.
    std::error_code error;
    if (std::filesystem::read_symlink(link_, error) == device_) {
        std::filesystem::remove(link_, error);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
    ::close(lock_);  // the lock goes with it; the file stays, unlocked
}

void VirtualPort::open() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) {
        fail("cannot open a pseudo-terminal");
    }
    auto undo = [master](const std::string& what) {
        const int saved = errno;
        ::close(master);
        errno = saved;
        fail(what);
    };
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        undo("cannot unlock the pseudo-terminal");
    }
    const char* name = ::ptsname(master);
    if (name == nullptr) {
        undo("cannot name the pseudo-terminal");
    }
    std::string device = name;
    int packet = 1;
    if (::ioctl(master, TIOCPKT, &packet) != 0) {
        undo("cannot put the master of " + device + " in packet mode");
    }
    // Raw, no echo, at the interface's 600 baud, before any program can
    // open it: the master sets the terminal's own settings.
    termios t{};
    if (::tcgetattr(master, &t) != 0) {
        undo("cannot read the settings of " + device);
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B600);
    ::cfsetospeed(&t, B600);
    if (::tcsetattr(master, TCSANOW, &t) != 0) {
        undo("cannot make " + device + " raw");
    }
    if (group_) {
        if (::chown(device.c_str(), static_cast<uid_t>(-1), *group_) != 0) {
            undo("cannot give " + device + " to its group");
        }
    }
    if (::chmod(device.c_str(), group_ ? 0660 : 0600) != 0) {
        undo("cannot set the mode of " + device);
    }
    master_ = master;
    device_ = std::move(device);
}

void VirtualPort::makeLink() {
    struct stat st {};
    if (::lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        throw std::runtime_error("will not replace " + link_.string() +
                                 ": it is there and is no symbolic link");
    }
    // Made beside it and renamed over, so the link never points nowhere.
    const std::filesystem::path temporary = link_.string() + ".new" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(device_.c_str(), temporary.c_str()) != 0) {
        fail("cannot make the link " + link_.string());
    }
    if (::rename(temporary.c_str(), link_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot make the link " + link_.string());
    }
}

bool VirtualPort::hungUp() const {
    pollfd p{master_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

void VirtualPort::renew() {
    const int old = master_;
    std::string oldDevice = device_;
    try {
        open();
        makeLink();
    } catch (...) {
        if (master_ != old) {
            ::close(master_);
        }
        master_ = old;
        device_ = std::move(oldDevice);
        throw;
    }
    ::close(old);
    flushed_ = false;
}

std::vector<uint8_t> VirtualPort::read() {
    std::vector<uint8_t> bytes;
    uint8_t buffer[257];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return bytes;  // nothing more now, or hung up
        }
        // Packet mode: each read begins with a byte of status; 0 is data
        // that follows, anything else a change of the device's queues or
        // flow alone.
        if (buffer[0] == TIOCPKT_DATA) {
            bytes.insert(bytes.end(), buffer + 1, buffer + n);
        } else if ((buffer[0] & TIOCPKT_FLUSHREAD) != 0) {
            flushed_ = true;
        }
    }
}

bool VirtualPort::takeFlush() {
    const bool flushed = flushed_;
    flushed_ = false;
    return flushed;
}

size_t VirtualPort::write(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(master_, bytes + done, count - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace x10d
