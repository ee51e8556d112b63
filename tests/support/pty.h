// A pseudo-terminal standing in for a serial device: the driver opens the
// slave side by its path, the test holds the master (the far end of the
// cable) and a slave descriptor of its own, which keeps the master alive
// across the driver's close and lets the test look at the line settings.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wait.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

class PtyPair {
  public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            throw std::runtime_error("cannot open " + path_);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() { hangUp(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& path() const { return path_; }
    // The test's own descriptor of the device side, for poll().
    int slaveFd() const { return slave_; }

    // The line settings as the device sees them.
    termios lineSettings() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    void setLineSettings(const termios& t) { tcsetattr(slave_, TCSANOW, &t); }

    // Bytes that have arrived at the device and nobody has read yet.
    int unread() const {
        int n = 0;
        ioctl(slave_, FIONREAD, &n);
        return n;
    }

    // Sends from the far end.
    void send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }

    // Sends from the far end and waits until the bytes have reached the
    // device, where the driver can find them.
    void sendToDevice(const Bytes& bytes) {
        int before = unread();
        send(bytes);
        eventually([&] { return unread() >= before + static_cast<int>(bytes.size()); });
    }

    // What has reached the far end, waiting up to timeoutMs for `count` bytes.
    Bytes receive(size_t count, int timeoutMs = 3000) {
        Bytes got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            uint8_t buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
            } else {
                pollfd p{master_, POLLIN, 0};
                poll(&p, 1, 20);
            }
        }
        return got;
    }

    // Everything that can be read at the far end right now.
    Bytes drain() {
        Bytes got;
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) {
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // The device vanishes: both of our sides close.
    void hangUp() {
        if (slave_ >= 0) {
            close(slave_);
        }
        if (master_ >= 0) {
            close(master_);
        }
        slave_ = master_ = -1;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace testsupport
