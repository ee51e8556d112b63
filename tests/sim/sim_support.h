// Helpers for the simulator's tests: frames as the computer writes them, the
// interface's messages as expected on the wire, and a client that opens the
// simulator's device as the program would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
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

// Splits an answer made with the noise knob into its noise runs and messages,
// given the messages it should hold.
inline ::testing::AssertionResult noisyHolds(const Bytes& answer,
                                             const std::vector<Bytes>& messages) {
    size_t at = 0;
    for (const Bytes& m : messages) {
        size_t noise = 0;
        while (at < answer.size() && answer[at] != 0xFF) {
            noise++;
            at++;
        }
        if (noise < 1 || noise > 4) {
            return ::testing::AssertionFailure() << noise << " noise bytes in " << hex(answer);
        }
        if (answer.size() - at < m.size() || !std::equal(m.begin(), m.end(), answer.begin() + at)) {
            return ::testing::AssertionFailure() << hex(m) << " not found in " << hex(answer);
        }
        at += m.size();
    }
    if (at != answer.size()) {
        return ::testing::AssertionFailure() << "bytes left over in " << hex(answer);
    }
    return ::testing::AssertionSuccess();
}

// Lines handed to a handler from the server's thread, and a wait for them.
class Lines {
  public:
    std::function<void(const std::string&)> handler() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            added_.notify_all();
        };
    }
    // Waits until at least `count` lines have come; false on time-out.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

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
