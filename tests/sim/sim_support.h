// Helpers for the simulator's tests: frames as the computer writes them, the
// interface's messages as expected on the wire, and a client that opens the
// simulator's device as the program would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Bytes as "FF FF 01 ..." for readable failure messages.
inline std::string hex(const Bytes& bytes) {
    std::string text;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!text.empty()) {
            text += ' ';
        }
        text += buf;
    }
    return text;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A frame from the computer: `preamble` bytes 0xFF, then the body.
inline Bytes frame(Bytes body, size_t preamble = 16) {
    Bytes f(preamble, 0xFF);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A message from the interface: six 0xFF, then the body.
inline Bytes message(Bytes body) {
    return frame(std::move(body), 6);
}

// The slave side of the simulator's pseudo-terminal, opened as a program
// opens its serial port.
class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }

    // Reads until `count` bytes have come or the time is up; returns what came.
    Bytes read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Bytes got;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            uint8_t buf[64];
            const size_t want = std::min(sizeof buf, count - got.size());
            const ssize_t n = ::read(fd_, buf, want);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
            }
        }
        return got;
    }

  private:
    int fd_ = -1;
};

}  // namespace simtest
