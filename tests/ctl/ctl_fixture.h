// What every test of x10ctl runs it with: the built program in a process of
// its own with an environment of the test's making, in directories of the
// test's own, with the simulated interface on a pseudo-terminal as COM1.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/wait.h"

namespace ctltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Bytes;

// A frame as it goes on the wire: sixteen 0xFF, then the bytes given.
inline Bytes frame(const Bytes& body) {
    Bytes bytes(16, 0xFF);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline Bytes frames(const std::vector<Bytes>& bodies) {
    Bytes bytes;
    for (const Bytes& body : bodies) {
        Bytes f = frame(body);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    return bytes;
}

// A report as the interface sends it: six 0xFF and six counted bytes.
inline Bytes report(const Bytes& counted) {
    Bytes bytes(6, 0xFF);
    bytes.insert(bytes.end(), counted.begin(), counted.end());
    return bytes;
}

// x10ctl (or another program) started with an environment of the test's
// making; standard output and error on pipes.
class Process {
  public:
    enum class Terminal {
        StandardError,  // `terminal` is standard error instead of the pipe
        Controlling,    // `terminal` is standard input and the controlling terminal of a session of
                        // its own
    };

    Process(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& terminal = {},
            Terminal role = Terminal::StandardError) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        const bool controlling = !terminal.empty() && role == Terminal::Controlling;
        if (controlling) {
            // A session leader's first terminal opened without O_NOCTTY
            // becomes its controlling terminal.
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (terminal.empty() || controlling) {
            posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, terminal.c_str(),
                                             O_RDWR | O_NOCTTY, 0);
        }
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : all) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment = env;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        int failed =
            posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads whatever has come on both pipes, waiting up to `wait` for more;
    // false once both have ended.
    bool pump(std::chrono::milliseconds wait) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (outEnded_)
            p[0].fd = -1;
        if (errEnded_)
            p[1].fd = -1;
        if (outEnded_ && errEnded_) {
            return false;
        }
        if (poll(p, 2, static_cast<int>(wait.count())) <= 0) {
            return true;
        }
        char buffer[512];
        for (int i = 0; i < 2; i++) {
            if (p[i].fd >= 0 && (p[i].revents & (POLLIN | POLLHUP))) {
                ssize_t n = read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    (i == 0 ? outEnded_ : errEnded_) = true;
                } else {
                    (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
                }
            }
        }
        return true;
    }

    // Waits (up to a generous deadline) for the program to end; its status.
    int finish(std::chrono::seconds deadline = 60s) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (pump(100ms) && std::chrono::steady_clock::now() < until) {
        }
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pump(100ms);
        }
        return -1;
    }

    // The lines printed so far on standard output, once `count` have come
    // (or the deadline has passed).
    std::vector<std::string> lines(size_t count, std::chrono::seconds deadline = 60s) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (std::count(out.begin(), out.end(), '\n') < static_cast<long>(count) &&
               std::chrono::steady_clock::now() < until && pump(100ms)) {
        }
        std::vector<std::string> result;
        size_t start = 0;
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            result.push_back(out.substr(start, end - start));
        }
        return result;
    }

    void signal(int sig) { kill(pid_, sig); }

    std::string out, err;

  private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool outEnded_ = false, errEnded_ = false;
};

struct Result {
    int status;
    std::string out, err;
};

class CtlTest : public ::testing::Test {
  protected:
    // Every test has directories of its own, in the directory for
    // temporary files that every user may write to, so that it runs as
    // any user and no lock, profile or file of another test (or of the
    // user) is seen: runtime, temporary files, home, configuration and
    // profile.
    void SetUp() override {
        char templ[] = "/tmp/ctl-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr) << std::strerror(errno);
        work = templ;
        for (const char* dir : {"profile", "runtime", "tmp", "home", "config", "run"}) {
            fs::create_directories(work / dir);
        }
        fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // The test's own locks look where x10ctl looks.
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
        setenv("TMPDIR", (work / "tmp").c_str(), 1);
        setenv("HOME", (work / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(work); }

    void writeProfile(const std::string& text) {
        std::ofstream(work / "profile" / "X10.INI", std::ios::binary) << text;
    }

    // A bare environment, as under cron: no display, no Qt platform.
    std::vector<std::string> environment(const std::vector<std::string>& more = {}) {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (work / "home").string(),
            "XDG_CONFIG_HOME=" + (work / "config").string(),
            "X10_PROFILE_DIR=" + (work / "profile").string(),
            "XDG_RUNTIME_DIR=" + (work / "runtime").string(),
            "TMPDIR=" + (work / "tmp").string(),
            "X10_COM1=" + peer.path(),
            "X10_COM2=" + (work / "no-such-device").string(),
            // The test's own stand-in for /run, where x10ctl looks for the
            // system's x10d (and for a user's without XDG_RUNTIME_DIR): a
            // daemon of the machine is never reached.
            "X10_RUN_DIR=" + (work / "run").string(),
        };
        // A variable given again replaces the one above.
        for (const std::string& m : more) {
            const std::string name = m.substr(0, m.find('=') + 1);
            std::erase_if(env, [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(m);
        }
        return env;
    }

    Result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        Process p(X10CTL_BINARY, args, environment(env));
        int status = p.finish();
        return {status, p.out, p.err};
    }

    // Waits until x10ctl has the line set up as its own (600 baud), which it
    // does as it discards what came before: a report sent from then on is
    // read.
    bool lineIsSetUp(int probe) {
        return testsupport::eventually([probe] {
            termios t{};
            return tcgetattr(probe, &t) == 0 && cfgetispeed(&t) == B600;
        });
    }

    // A descriptor on the device that never reads, at another speed than
    // x10ctl's, to see when x10ctl has set it up.
    int openProbe(const std::string& device) {
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        tcgetattr(fd, &t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
        return fd;
    }

    fs::path work;
    testsupport::Peer peer{0, cp290sim::ClockTime{13, 45, 0, 0x04}};
};

}  // namespace ctltest
