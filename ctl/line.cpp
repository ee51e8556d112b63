/*
 * Holds the serial port open for the lifetime of a Line and moves raw bytes over it. The
 * constructor opens the device, or works out who holds it so that the failure can name the holder;
 * the destructor drains and closes it. In an exchange, discardInput clears old traffic before
 * send, and receive then feeds arriving bytes to the caller's function. Bytes read beyond the one
 * that ends a receive wait in unread_ for the next call.
 */
#include "line.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon_client.h"
#include "failure.h"
#include "instance.h"
#include "portlock.h"

namespace x10ctl {

Line::Line(const PortChoice& port) : port_(port) {
    using platform::comm::OpenedDevice;
    if (port_.device.empty()) {
        throw Failure(kPortBusy, port_.name + " has no device");
    }
    OpenedDevice opened = platform::comm::openRawLine(port_.device);
    if (opened.fd < 0) {
        // A throw from here on skips the destructor, which is fine as no descriptor was opened.
        // The window is checked before the daemon, and the general message serves when neither is
        // found.
        if (opened.error == OpenedDevice::Error::Busy && platform::instance::running("x10")) {
            throw Failure(kPortBusy, port_.label() +
                                         " is in use: the X10 window has the port while it "
                                         "runs; close the window first");
        }
        if (opened.error == OpenedDevice::Error::Busy) {
            if (auto daemon = listeningDaemon()) {
                throw Failure(kPortBusy, port_.label() + " is in use: x10d has the port (" +
                                             daemon->string() +
                                             "); leave out --direct to go through it");
            }
        }
        throw Failure(kPortBusy, port_.label() + ": " + opened.why);
    }
    fd_ = opened.fd;
    line_ = opened.line;
}

std::optional<std::filesystem::path> Line::listeningDaemon() const {
    const std::string com = comNameOf(port_);
    if (com.empty()) {
        return std::nullopt;
    }
    // Candidates are tried singly so that the path that answered is known. The probe connection
    // closes as soon as its unique_ptr leaves the if statement.
    for (const auto& path : socketCandidates(com)) {
        try {
            if (auto daemon = connectDaemon({path}, false)) {
                return path;
            }
        } catch (const Failure&) {
            return path;  // it listens, but not for this user
        }
    }
    return std::nullopt;
}

Line::~Line() {
    // Let the last frame leave before the line closes.
    tcdrain(fd_);
    platform::comm::closeExclusive(fd_, line_);
}

void Line::discardInput() {
    // Input can wait in two places, this queue and the kernel's buffer; clearing just one would
    // let stale bytes pass for an answer.
    unread_.clear();
    if (tcflush(fd_, TCIFLUSH) != 0) {
        throw Failure(kNoAnswer,
                      port_.label() + ": cannot discard the input: " + std::strerror(errno));
    }
}

void Line::send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so `done` advances and the loop sends the rest.
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            // The result of poll is not needed: after room appears or a second passes, the write
            // is simply tried again.
            poll(&p, 1, 1000);
            continue;
        }
        throw Failure(kNoAnswer, port_.label() + ": cannot write: " + std::strerror(errno));
    }
}

bool Line::receive(const std::function<bool(uint8_t)>& take, Clock::time_point deadline,
                   const std::function<void()>& tick, const std::function<bool()>& stopped) {
    // Leftover bytes are handed over before the deadline is looked at, so they are delivered even
    // when it has passed.
    while (!unread_.empty()) {
        uint8_t byte = unread_.front();
        unread_.pop_front();
        if (take(byte)) {
            return true;
        }
    }
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline || (stopped && stopped())) {
            return false;
        }
        auto until = std::min(deadline, nextTick);
        // Rounding up keeps a remaining 0.4 ms from becoming a timeout of 0, which would make the
        // loop spin.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd p{fd_, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(wait));
        if (rc < 0) {
            if (errno == EINTR) {
                // Going back to the top asks `stopped` again, which is how a signal ends the wait.
                continue;
            }
            throw Failure(kNoAnswer, port_.label() + ": " + std::strerror(errno));
        }
        if (rc == 0) {
            if (Clock::now() >= nextTick) {
                if (tick) {
                    tick();
                }
                nextTick += std::chrono::seconds(1);
            }
            continue;
        }
        uint8_t buffer[256];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            // The far end has gone: an adapter pulled out, the line hung up.
            throw Failure(kNoAnswer, port_.label() + ": the line to the interface has gone");
        }
        for (ssize_t i = 0; i < n; i++) {
            if (take(buffer[i])) {
                // The bytes after the accepted one are kept in order: if the third of five is
                // accepted, the last two stay for the next call.
                unread_.insert(unread_.end(), buffer + i + 1, buffer + n);
                return true;
            }
        }
    }
}

}  // namespace x10ctl
