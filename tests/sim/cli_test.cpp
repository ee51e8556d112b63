// The cp290-sim program as a user runs it: what it prints, the link it
// leaves, the frames it answers, and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_support.h"
#include "support/wait.h"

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
        int status = 0;
        if (!testsupport::eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                     timeout)) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// A client killed while it had the line cannot end exclusive mode, and on a
// pseudo-terminal that the simulator keeps open it would outlive the client
// and keep every later open by an ordinary user out.
TEST(Cli, ExclusiveModeLeftByAKilledClientIsEnded) {
    TempDir dir;
    const fs::path link = dir / "cp290";
    SimProcess sim({"--fast", "--link", link});
    ASSERT_TRUE(sim.outLine());
    ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(link); }));
    // Opened before the client takes the line, which then keeps ordinary
    // users out.
    const int probe = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        // The line as the X10 programs take it; then wait to be killed.
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        const bool took = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0;
        const char byte = took ? 1 : 0;
        [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char took = 0;
    ASSERT_EQ(read(ready[0], &took, 1), 1);
    close(ready[0]);
    auto exclusive = [probe] {
        int on = -1;
        ioctl(probe, TIOCGEXCL, &on);
        return on;
    };
    EXPECT_EQ(took, 1);
    EXPECT_EQ(exclusive(), 1);
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    EXPECT_TRUE(testsupport::eventually([&] { return exclusive() == 0; }))
        << "exclusive mode outlived the killed client";
    close(probe);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// Starts cp290-sim with `args` and opens the device it names.
struct Running {
    explicit Running(std::vector<std::string> args) : sim(std::move(args)) {
        const std::optional<std::string> first = sim.outLine();
        if (!first || !first->starts_with(kServing)) {
            throw std::runtime_error("cp290-sim did not say where it serves");
        }
        client = std::make_unique<Client>(first->substr(kServing.size()));
    }
    SimProcess sim;
    std::unique_ptr<Client> client;
};

// Set the clock to 00:00 Monday, then ask for it: acknowledgement and reply.
const simtest::Bytes kSetMidnight = frame({0x02, 0x00, 0x00, 0x01, 0x01});
const simtest::Bytes kRequest = frame({0x04});
// The reply with base house code P.
const simtest::Bytes kMidnightAtP = message({0x01, 0x00, 0x00, 0x01, 0xC0, 0xC1});

// `args` with base house code P, the code the replies above are for.
std::vector<std::string> atBaseP(std::vector<std::string> args) {
    args.insert(args.end(), {"--base", "p"});
    return args;
}

TEST(Cli, OptionsSetTheKnobs) {
    struct Case {
        std::vector<std::string> args;
        simtest::Bytes ack, reply;
    };
    const Case cases[] = {
        {{"--fast", "--truncate"},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0xC0}},
        {{"--fast", "--bad-checksum"},
         message({0x01}),
         message({0x01, 0x00, 0x00, 0x01, 0xC0, 0xC2})},
        {{"--fast", "--late", "200"}, message({0x01}), kMidnightAtP},
        {{"--late=100"}, message({0x01}), kMidnightAtP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Running run(atBaseP(c.args));
        run.client->send(kSetMidnight);
        run.client->send(kRequest);
        EXPECT_EQ(hex(run.client->read(c.ack.size() + c.reply.size(), 10s)),
                  hex(simtest::concat({c.ack, c.reply})));
        EXPECT_TRUE(run.client->read(1, 200ms).empty()) << "nothing after the reply";
    }
}

TEST(Cli, WithoutFastEveryByteTakesItsTimeAt600Baud) {
    Running run({});
    // A direct command: acknowledgement and report, nineteen bytes of ten
    // bits at 600 baud; the last leaves no sooner than 18/60 s after the
    // first, which leaves after the frame has come in.
    const auto start = std::chrono::steady_clock::now();
    run.client->send(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(
        hex(run.client->read(19, 10s)),
        hex(simtest::concat({message({0x01}), message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2})})));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 295ms);
}

TEST(Cli, LateHoldsEveryAnswerBack) {
    struct Case {
        std::vector<std::string> args;
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {{"--fast", "--late", "1500"}, 1500ms},
        // Held back, then paced: twelve bytes take 11/60 s more.
        {{"--late=700"}, 700ms + 180ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Running run(atBaseP(c.args));
        run.client->send(kSetMidnight);
        EXPECT_EQ(hex(run.client->read(7, 10s)), hex(message({0x01})));
        const auto start = std::chrono::steady_clock::now();
        run.client->send(kRequest);
        EXPECT_EQ(hex(run.client->read(12, 10s)), hex(kMidnightAtP));
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
    }
}

TEST(Cli, NoiseComesBeforeEveryMessage) {
    Running run({"--fast", "--noise"});
    // A direct command is answered by two messages, each after its noise.
    const simtest::Bytes ack = message({0x01});
    const simtest::Bytes report = message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2});
    run.client->send(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    simtest::Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < 2 * 4 + ack.size() + report.size() &&
           !(got.size() >= report.size() &&
             std::equal(report.begin(), report.end(), got.end() - 12)) &&
           std::chrono::steady_clock::now() < deadline) {
        const simtest::Bytes b = run.client->read(1, 1s);
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(simtest::noisyHolds(got, {ack, report}));
}

TEST(Cli, TraceTellsEveryByteBothWays) {
    Running run({"--fast", "--trace", "--base", "p"});
    run.client->send(kSetMidnight);
    EXPECT_EQ(hex(run.client->read(7, 10s)), hex(message({0x01})));
    run.client->send(kRequest);
    EXPECT_EQ(hex(run.client->read(12, 10s)), hex(kMidnightAtP));
    // The frames come in whatever pieces the line gave; each message that
    // went back is one line, after the frame it answers. The change lines
    // ("clock set to ...") come in between.
    std::string received;
    std::vector<std::string> sent;
    while (sent.size() < 2) {
        const std::optional<std::string> line = run.sim.outLine(10s);
        ASSERT_TRUE(line) << "the trace stopped after " << received;
        if (line->starts_with("cp290-sim: received ")) {
            received += line->substr(19);
        } else if (line->starts_with("cp290-sim: sent ")) {
            sent.push_back(line->substr(16));
            if (sent.size() == 1) {
                EXPECT_EQ(received, " " + hex(kSetMidnight));
                received.clear();
            }
        }
    }
    EXPECT_EQ(received, " " + hex(kRequest));
    EXPECT_EQ(sent, (std::vector<std::string>{hex(message({0x01})), hex(kMidnightAtP)}));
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
    // The printed line says what the report's function nibble says, as the
    // window's monitor reads it: 2 On, 3 Off, 4 Dim, 5 Up.
    std::string said;
    switch (report[7] & 0x0F) {
        case 2:
            said = " on (traffic)";
            break;
        case 3:
            said = " off (traffic)";
            break;
        case 4:
            said = " dim " + std::to_string(report[10] >> 4) + " (traffic)";
            break;
        case 5:
            said = " up (traffic)";
            break;
        default:
            ADD_FAILURE() << "function nibble in " << hex(report);
    }
    EXPECT_TRUE(!said.empty() && line->ends_with(said)) << *line << " for " << hex(report);
}

TEST(Cli, HelpDescribesEveryOption) {
    SimProcess sim({"--help"});
    std::string text;
    while (std::optional<std::string> line = sim.outLine(2s)) {
        text += *line + "\n";
    }
    EXPECT_EQ(sim.wait(5s), 0);
    for (const char* option : {"--link", "--fast", "--silent", "--late", "--truncate", "--noise",
                               "--bad-checksum", "--traffic", "--trace", "--base", "--help"}) {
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
