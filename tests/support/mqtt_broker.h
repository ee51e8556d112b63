// A real MQTT broker for the tests and the benches: Debian's mosquitto on
// 127.0.0.1 at a free port with a configuration of the caller's own, and a
// libmosquitto client that keeps every message it gets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/wait.h"

namespace testsupport {

namespace mqttfs = std::filesystem;

// A failure of the fixture, reported the caller's way: a test sets it to
// GoogleTest's ADD_FAILURE, a bench leaves it printing to stderr.
inline std::function<void(const std::string&)> mqttFailure = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
};

inline void check(bool ok, const std::string& what) {
    if (!ok) {
        mqttFailure(what);
    }
}

inline void writeFile(const mqttfs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A TCP port of loopback that nothing listens on now.
inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The broker's port held while the broker is away, so that nothing else
// takes it: every connection x10d makes to it is counted and closed at once,
// as a port with nothing behind it would refuse it.
class Knocks {
  public:
    explicit Knocks(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
    }
    ~Knocks() { ::close(fd_); }
    Knocks(const Knocks&) = delete;
    Knocks& operator=(const Knocks&) = delete;

    bool bound() const { return bound_; }
    // Waits until `count` connections in all have come; false on time-out.
    bool waitFor(int count, std::chrono::milliseconds deadline) {
        return eventually(
            [&] {
                for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    ::close(c);
                    seen_++;
                }
                return seen_ >= count;
            },
            deadline);
    }
    int seen() const { return seen_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
    int seen_ = 0;
};

inline bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Debian's mosquitto on 127.0.0.1, with a configuration of the test's own:
// anyone may connect, or only the users of a password file made with
// mosquitto_passwd. As root the broker becomes the user mosquitto before it
// reads that file, so the file is that user's. Retained messages are not
// kept across a restart: after one, only what x10d publishes again is there.
class Broker {
  public:
    // `more`: further lines of the configuration (another listener).
    // `startNow` false: the port is chosen, the broker not started until
    // start().
    Broker(mqttfs::path dir, std::optional<std::pair<std::string, std::string>> user,
           const std::string& more = "", bool startNow = true)
        : dir_(std::move(dir)), port_(freePort()) {
        mqttfs::create_directories(dir_);
        mqttfs::permissions(
            dir_, mqttfs::perms::owner_all | mqttfs::perms::group_exec | mqttfs::perms::others_exec,
            mqttfs::perm_options::replace);
        std::string conf = "listener " + std::to_string(port_) + " 127.0.0.1\n";
        conf += "persistence false\n";
        if (::geteuid() == 0) {
            conf += "user mosquitto\n";
        }
        if (user) {
            const mqttfs::path passwords = dir_ / "passwords";
            const std::string command = "mosquitto_passwd -c -b '" + passwords.string() + "' '" +
                                        user->first + "' '" + user->second + "' >/dev/null 2>&1";
            check(std::system(command.c_str()) == 0, "failed: " + command);
            if (::geteuid() == 0) {
                if (passwd* pw = ::getpwnam("mosquitto")) {
                    check(::chown(passwords.c_str(), pw->pw_uid, pw->pw_gid) == 0,
                          "cannot give " + passwords.string() + " to mosquitto");
                }
            }
            ::chmod(passwords.c_str(), 0600);
            conf += "allow_anonymous false\npassword_file " + passwords.string() + "\n";
        } else {
            conf += "allow_anonymous true\n";
        }
        base_ = conf;
        configure(more);
        if (startNow) {
            start();
        }
    }

    // The further lines replaced (a new certificate): for the next start().
    void configure(const std::string& more) { writeFile(dir_ / "mosquitto.conf", base_ + more); }

    void start() {
        process_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/mosquitto", "-c",
                                     (dir_ / "mosquitto.conf").string()},
            std::vector<std::string>{"PATH=/usr/bin:/bin"}, dir_ / "broker.log");
        check(eventually([this] { return listening(port_); }),
              "mosquitto does not listen: " + readFile(dir_ / "broker.log"));
    }
    void stop() {
        process_->signal(SIGTERM);
        check(process_->waitExit() == 0, "mosquitto did not stop with 0");
        process_.reset();
    }
    int port() const { return port_; }

  private:
    mqttfs::path dir_;
    int port_;
    std::string base_;  // the configuration but its further lines
    std::unique_ptr<Process> process_;
};

// The other side: a libmosquitto client that keeps every message it gets.
class Peer {
  public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
        std::chrono::steady_clock::time_point at{};  // when it came
    };

    Peer(int port, const std::vector<std::string>& topics, const std::string& user = "",
         const std::string& password = "") {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!user.empty()) {
            mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
        }
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* peer = static_cast<Peer*>(self);
                std::lock_guard<std::mutex> lock(peer->mutex_);
                peer->messages_.push_back({m->topic,
                                           std::string(static_cast<const char*>(m->payload),
                                                       static_cast<size_t>(m->payloadlen)),
                                           m->retain, std::chrono::steady_clock::now()});
                peer->changed_.notify_all();
            });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* peer = static_cast<Peer*>(self);
            std::lock_guard<std::mutex> lock(peer->mutex_);
            peer->subscribed_++;
            peer->changed_.notify_all();
        });
        check(mosquitto_connect(mosq_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS,
              "cannot connect to the broker");
        check(mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS, "cannot start the client's thread");
        for (const std::string& topic : topics) {
            mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 0);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        check(changed_.wait_for(lock, std::chrono::seconds(20),
                                [&] { return subscribed_ == topics.size(); }),
              "the broker did not acknowledge the subscriptions");
    }
    ~Peer() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
        mosquitto_lib_cleanup();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        int mid = 0;
        check(mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain) == MOSQ_ERR_SUCCESS,
              "cannot publish on " + topic);
    }

    // The first message on `topic` from the `from`th on (the messages so
    // far: next()), waited for; nullopt when none came.
    std::optional<Message> waitFor(const std::string& topic, size_t from = 0,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Message> found;
        changed_.wait_for(lock, deadline, [&] {
            for (size_t i = from; i < messages_.size(); i++) {
                if (messages_[i].topic == topic) {
                    found = messages_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The payload of the first message on `topic` from `from` on, "(none)"
    // when none came.
    std::string payloadOf(const std::string& topic, size_t from = 0,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        auto m = waitFor(topic, from, deadline);
        return m ? m->payload : "(none)";
    }
    // Whether a message with `payload` came on `topic` from `from` on.
    bool sees(const std::string& topic, const std::string& payload, size_t from = 0,
              std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (size_t i = from; i < messages_.size(); i++) {
                if (messages_[i].topic == topic && messages_[i].payload == payload) {
                    return true;
                }
            }
            return false;
        });
    }
    // When the first message on `topic` from `from` on came (the epoch when
    // none has).
    std::chrono::steady_clock::time_point arrivalOf(const std::string& topic, size_t from = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = from; i < messages_.size(); i++) {
            if (messages_[i].topic == topic) {
                return messages_[i].at;
            }
        }
        return {};
    }
    size_t next() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }
    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

  private:
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    size_t subscribed_ = 0;
};

}  // namespace testsupport
