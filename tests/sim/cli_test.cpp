// The cp290-sim program as a user runs it: what it prints, the link it
// leaves, the frames it answers, and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim_support.h"

extern char** environ;

using namespace std::chrono_literals;
using simtest::Client;
using simtest::frame;
using simtest::hex;
using simtest::message;

namespace fs = std::filesystem;

namespace {

// cp290-sim running with its standard output and error on pipes.
class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        args.insert(args.begin(), CP290_SIM_BINARY);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc =
            posix_spawn(&pid_, CP290_SIM_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) {
            throw std::runtime_error("cannot start " CP290_SIM_BINARY);
        }
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // The next line of standard output or error, without its newline; empty
    // when none came in time or the stream ended.
    std::optional<std::string> outLine(std::chrono::milliseconds t = 5s) {
        return line(out_, outBuf_, t);
    }
    std::optional<std::string> errLine(std::chrono::milliseconds t = 5s) {
        return line(err_, errBuf_, t);
    }

    // Sends a signal and returns the exit status (or -1 when it did not exit
    // normally within the time).
    int stop(int signal) {
        kill(pid_, signal);
        return wait(10s);
    }
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10'000);
        }
        return -1;
    }

  private:
    static std::optional<std::string> line(int fd, std::string& buf, std::chrono::milliseconds t) {
        const auto deadline = std::chrono::steady_clock::now() + t;
        for (;;) {
            if (const size_t nl = buf.find('\n'); nl != std::string::npos) {
                std::string l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[256];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                return std::nullopt;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuf_, errBuf_;
};

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/cp290-sim-cli.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

const std::string kServing = "cp290-sim: serving on ";

}  // namespace

TEST(Cli, ServesOnTheLinkPrintsChangesAndEndsCleanly) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const fs::path link = dir / "cp290";
        SimProcess sim({"--fast", "--link", link});
        const std::optional<std::string> first = sim.outLine();
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->starts_with(kServing)) << *first;
        const std::string slave = first->substr(kServing.size());
        EXPECT_EQ(sim.outLine(), "cp290-sim: linked at " + link.string());
        EXPECT_EQ(fs::read_symlink(link), slave);

        {
            Client client(link);
            client.send(frame({0x01, 0x85, 0x60, 0x00, 0x20, 0x05}));
            EXPECT_EQ(hex(client.read(19)),
                      hex(simtest::concat(
                          {message({0x01}), message({0x01, 0x65, 0x00, 0x20, 0x80, 0x05})})));
            EXPECT_EQ(sim.outLine(), "A3 dim 8");
            client.send(frame({0x00, 0xC0}));
            EXPECT_EQ(hex(client.read(7)), hex(message({0x01})));
            EXPECT_EQ(sim.outLine(), "base house code P");
            client.send(frame({0x02, 0x2D, 0x0D, 0x04, 0x00}));
            EXPECT_EQ(hex(client.read(7)), hex(message({0x00})));
            const std::optional<std::string> refused = sim.errLine();
            ASSERT_TRUE(refused);
            EXPECT_TRUE(refused->starts_with("cp290-sim: rejected: set clock")) << *refused;
        }
        EXPECT_EQ(sim.stop(signal), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}

TEST(Cli, OptionsSetTheKnobs) {
    struct Case {
        std::vector<std::string> args;
        simtest::Bytes reply;
    };
    const Case cases[] = {
        {{"--fast", "--truncate"},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0xC0}},
        {{"--fast", "--bad-checksum"}, message({0x01, 0x00, 0x00, 0x01, 0xC0, 0xC2})},
        {{"--fast", "--late", "200"}, message({0x01, 0x00, 0x00, 0x01, 0xC0, 0xC1})},
        {{"--late=100"}, message({0x01, 0x00, 0x00, 0x01, 0xC0, 0xC1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--base", "p"});
        SimProcess sim(args);
        const std::optional<std::string> first = sim.outLine();
        ASSERT_TRUE(first && first->starts_with(kServing));
        Client client(first->substr(kServing.size()));
        // Set a known time, then ask for it.
        client.send(frame({0x02, 0x00, 0x00, 0x01, 0x01}));
        client.send(frame({0x04}));
        simtest::Bytes ack = message({0x01});
        if (c.args.back() == "--truncate") {
            ack.pop_back();
        }
        EXPECT_EQ(hex(client.read(ack.size() + c.reply.size() + 1, 1s)),
                  hex(simtest::concat({ack, c.reply})));
    }
}

TEST(Cli, SilentAnswersNothing) {
    SimProcess sim({"--fast", "--silent"});
    const std::optional<std::string> first = sim.outLine();
    ASSERT_TRUE(first && first->starts_with(kServing));
    Client client(first->substr(kServing.size()));
    client.send(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    // The frame was carried out (the change is printed) but not answered.
    EXPECT_EQ(sim.outLine(), "A1 on");
    EXPECT_TRUE(client.read(1, 300ms).empty());
}

TEST(Cli, TrafficIsPrintedAndSent) {
    SimProcess sim({"--fast", "--traffic"});
    const std::optional<std::string> first = sim.outLine();
    ASSERT_TRUE(first && first->starts_with(kServing));
    Client client(first->substr(kServing.size()));
    const std::optional<std::string> line = sim.outLine(15s);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with(" (traffic)")) << *line;
    const simtest::Bytes report = client.read(12, 5s);
    ASSERT_EQ(report.size(), 12u);
    EXPECT_EQ(report[11], static_cast<uint8_t>(report[7] + report[8] + report[9] + report[10]));
}

TEST(Cli, HelpDescribesEveryOption) {
    SimProcess sim({"--help"});
    std::string text;
    while (std::optional<std::string> line = sim.outLine(2s)) {
        text += *line + "\n";
    }
    EXPECT_EQ(sim.wait(5s), 0);
    for (const char* option : {"--link", "--fast", "--silent", "--late", "--truncate", "--noise",
                               "--bad-checksum", "--traffic", "--base", "--help"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    EXPECT_TRUE(text.starts_with("Usage: cp290-sim")) << text;
}

TEST(Cli, BadUsageEndsWithStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},     {"--late"},     {"--late", "soon"}, {"--late", "-5"},
        {"--base", "Q"}, {"--fast=yes"}, {"--link", ""},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        SimProcess sim(args);
        const std::optional<std::string> said = sim.errLine();
        ASSERT_TRUE(said);
        EXPECT_TRUE(said->starts_with("cp290-sim: ")) << *said;
        EXPECT_EQ(sim.wait(5s), 2);
    }
}

TEST(Cli, RefusesToReplaceAFileWithItsLink) {
    TempDir dir;
    const fs::path file = dir / "notalink";
    std::ofstream(file) << "data\n";
    SimProcess sim({"--link", file});
    const std::optional<std::string> said = sim.errLine();
    ASSERT_TRUE(said);
    EXPECT_NE(said->find("not a symbolic link"), std::string::npos) << *said;
    EXPECT_EQ(sim.wait(5s), 1);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
}
