// A stand-in for x10d on a Unix socket, served by a thread of the test: it
// takes connections one after the other, keeps the lines each client sends,
// and plays its script to each: canned lines after the client's first line,
// then it closes at once, or waits for the client to close first. The
// lines are those of docs/protocol.md, written out in each test.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ctltest {

class FakeDaemon {
  public:
    struct Script {
        // Closes each connection as soon as it is accepted, reading nothing:
        // as x10d does to a peer it refuses.
        bool refuse = false;
        // Written, one line each, once the client's first line has come.
        std::vector<std::string> answers;
        // Closes the connection after the answers instead of waiting for the
        // client to close it: x10d gone in the middle of a request.
        bool closeAfterAnswers = false;
    };

    FakeDaemon(const std::filesystem::path& path, Script script)
        : path_(path), script_(std::move(script)) {
        std::filesystem::create_directories(path.parent_path());
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.string().size() >= sizeof address.sun_path) {
            throw std::runtime_error("socket path too long: " + path.string());
        }
        std::strcpy(address.sun_path, path.c_str());
        if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 16) != 0) {
            throw std::runtime_error("cannot listen on " + path.string() + ": " +
                                     std::strerror(errno));
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDaemon() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    // Every line received so far, each without its newline, from every
    // connection in order.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // How many connections it has accepted.
    int connections() const { return connections_; }
    // Waits (up to a generous deadline) for at least `count` lines.
    std::vector<std::string> waitForLines(
        size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, deadline, [&] { return lines_.size() >= count; });
        return lines_;
    }
    // Whether the client of the connection served now has closed it.
    bool clientClosed() const { return clientClosed_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            connections_++;
            if (!script_.refuse) {
                converse(fd);
            }
            close(fd);
        }
    }

    void converse(int fd) {
        clientClosed_ = false;
        std::string pending;
        bool answered = false;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                clientClosed_ = true;
                return;
            }
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(pending.substr(0, end));
                }
                changed_.notify_all();
                pending.erase(0, end + 1);
                if (!answered) {
                    answered = true;
                    for (const std::string& line : script_.answers) {
                        std::string text = line + "\n";
                        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
                            return;
                        }
                    }
                    if (script_.closeAfterAnswers) {
                        return;
                    }
                }
            }
        }
    }

    std::filesystem::path path_;
    Script script_;
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> clientClosed_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace ctltest
