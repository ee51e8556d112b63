// A raw client of x10d's Unix socket: it writes request lines and reads the
// answer and event lines, every read with a deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class SocketClient {
  public:
    // Connects at once; connected() says whether it could.
    explicit SocketClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ >= 0 &&
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SocketClient() { close(); }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Writes every byte; false when the daemon has closed the connection.
    bool send(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The next line, without its newline; empty when none comes within the
    // deadline or the connection ends first (ended() then says so).
    std::string readLine(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            if (ended_ || !fill(until)) {
                return {};
            }
        }
    }

    // The next line for which `wanted` holds, the others skipped; empty when
    // none comes within the deadline.
    std::string readUntil(const std::function<bool(const std::string&)>& wanted,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return {};
            }
            std::string line = readLine(left);
            if (line.empty() && (ended_ || std::chrono::steady_clock::now() >= until)) {
                return {};
            }
            if (wanted(line)) {
                return line;
            }
        }
    }

    // The next line that carries `text`.
    std::string readLineWith(const std::string& text,
                             std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        return readUntil([&text](const std::string& line) { return line.find(text) != npos; },
                         deadline);
    }

    // Every line until the daemon ends the connection; `ended` is false when
    // it has not within the deadline.
    std::vector<std::string> readToEnd(
        bool* ended, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!ended_ && fill(until)) {
        }
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = buffer_.find('\n', start)) != npos; start = end + 1) {
            lines.push_back(buffer_.substr(start, end - start));
        }
        buffer_.erase(0, start);
        *ended = ended_;
        return lines;
    }

    bool ended() const { return ended_; }

  private:
    static constexpr size_t npos = std::string::npos;

    // Reads what comes before `until`; false when nothing did.
    bool fill(std::chrono::steady_clock::time_point until) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() < 0) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ended_ = true;
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }

    int fd_ = -1;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace testsupport
