// A program the test starts as a process of its own, its standard input and
// output on pipes: the test writes to it or closes its input, reads what it
// prints (every read with a deadline), and waits for it to end. A child still
// running when the object goes is killed and reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class Child {
  public:
    // Starts `program` with `args` after its own name.
    explicit Child(const std::string& program, std::vector<std::string> args = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (failed != 0) {
            close(in[1]);
            close(out[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeInput();
        close(stdout_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Closes the child's input: it sees the end of its input.
    void closeInput() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }

    // The next line the child prints, without its line end. Empty when no
    // whole line comes within `deadline`; what came when the output ends
    // before a line end.
    std::string readLine(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        std::string line;
        while (line.empty() || line.back() != '\n') {
            if (!readable(until)) {
                return {};
            }
            char c;
            if (read(stdout_, &c, 1) != 1) {
                return line;
            }
            line += c;
        }
        line.pop_back();
        return line;
    }

    // Everything the child prints until its output ends, or until nothing
    // more comes within `deadline`.
    std::string readAll(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        std::string text;
        char buffer[256];
        while (readable(until)) {
            ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    // Waits for the child to end; its exit status, or -1 if a signal ended it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Closes the child's input and waits for it to end; its exit status.
    int finish() {
        closeInput();
        return wait();
    }

    // Ends the child as a crash would, and reaps it.
    void kill() {
        ::kill(pid_, SIGKILL);
        wait();
    }

  private:
    // Whether the output has something to read (or has ended) before `until`.
    bool readable(std::chrono::steady_clock::time_point until) const {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() < 0) {
                return false;
            }
            pollfd p{stdout_, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready > 0) {
                return true;
            }
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

}  // namespace testsupport
