// A pseudo-terminal for tests: the program opens the slave side as its
// serial port, the test holds the master and sees every byte on the wire.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class RawPty {
  public:
    RawPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
        path_ = ptsname(master_);
        // Hold the slave open ourselves so the master survives the program
        // closing and reopening its side, and make it raw from the start.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            throw std::runtime_error("cannot open the slave side");
        }
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~RawPty() {
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    const std::string& path() const { return path_; }
    int slaveFd() const { return slave_; }

    // Sends bytes to the program as if the interface had sent them.
    void send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollOnce(POLLOUT, 100);
            }
        }
    }

    // Everything the program has written so far, waiting up to timeoutMs
    // for at least `atLeast` bytes in all.
    const std::vector<uint8_t>& received(size_t atLeast = 0, int timeoutMs = 2000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            drain();
            if (received_.size() >= atLeast || std::chrono::steady_clock::now() >= deadline) {
                return received_;
            }
            pollOnce(POLLIN, 10);
        }
    }

    void clearReceived() {
        drain();
        received_.clear();
    }

    // Closes both sides: the device vanishes under the program.
    void hangUp() {
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
        slave_ = master_ = -1;
    }

  private:
    void drain() {
        uint8_t buf[256];
        ssize_t n;
        while (master_ >= 0 && (n = read(master_, buf, sizeof buf)) > 0) {
            received_.insert(received_.end(), buf, buf + n);
        }
    }
    void pollOnce(short events, int ms) {
        pollfd p{master_, events, 0};
        poll(&p, 1, ms);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::vector<uint8_t> received_;
};

}  // namespace testsupport
