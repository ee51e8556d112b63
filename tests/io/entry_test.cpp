// The entry point, through a small program of its own: a second copy that
// starts while the first runs is told so; a copy that ended, or crashed,
// keeps nobody out; the command line is the arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// One running copy of the probe, its standard input and output on pipes.
class Copy {
  public:
    explicit Copy(std::vector<std::string> args = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), IO_ENTRY_PROBE);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, IO_ENTRY_PROBE, &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start the probe");
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Copy() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeInput();
        if (stdout_ >= 0) {
            close(stdout_);
        }
    }

    // The line the probe prints once WINMAIN runs; empty if none came.
    std::string report() {
        std::string line;
        while (line.empty() || line.back() != '\n') {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) {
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

    // Lets the probe end; its exit status.
    int finish() {
        closeInput();
        return wait();
    }

    // Ends the probe as a crash would.
    void crash() {
        kill(pid_, SIGKILL);
        wait();
    }

  private:
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void closeInput() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/io-entry-XXXXXX";
        runtime = mkdtemp(templ);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override { fs::remove_all(runtime); }

    fs::path runtime;
};

const std::string kAlone = "instance=1 previous=0 show=1 cmdline=[]";
const std::string kSecond = "instance=1 previous=1 show=1 cmdline=[]";

TEST_F(Entry, ASecondCopyIsToldThatTheFirstRuns) {
    Copy first;
    ASSERT_EQ(first.report(), kAlone);
    {
        Copy second;
        EXPECT_EQ(second.report(), kSecond);
        EXPECT_EQ(second.finish(), 42) << "WINMAIN's result is the exit status";
    }
    EXPECT_EQ(first.finish(), 42);

    Copy third;
    EXPECT_EQ(third.report(), kAlone) << "the first copy has ended";
    EXPECT_EQ(third.finish(), 42);
}

TEST_F(Entry, ACrashedCopyKeepsNobodyOut) {
    Copy first;
    ASSERT_EQ(first.report(), kAlone);
    first.crash();
    Copy next;
    EXPECT_EQ(next.report(), kAlone);
}

TEST_F(Entry, TheLockLivesInTheRuntimeDirectory) {
    Copy first;
    ASSERT_EQ(first.report(), kAlone);
    EXPECT_TRUE(fs::exists(runtime / "io_entry_probe.lock"));
    // A user with another runtime directory is another user.
    char templ[] = "/tmp/io-entry-other-XXXXXX";
    fs::path other = mkdtemp(templ);
    setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    Copy elsewhere;
    EXPECT_EQ(elsewhere.report(), kAlone);
    fs::remove_all(other);
}

TEST_F(Entry, WithoutARuntimeDirectoryTheLockIsInTmp) {
    unsetenv("XDG_RUNTIME_DIR");
    Copy first;
    ASSERT_EQ(first.report(), kAlone);
    EXPECT_TRUE(fs::exists("/tmp/io_entry_probe-" + std::to_string(getuid()) + ".lock"));
    Copy second;
    EXPECT_EQ(second.report(), kSecond);
}

TEST_F(Entry, TheCommandLineIsTheArgumentsJoinedBySpaces) {
    Copy copy({"one", "two three", "-x"});
    EXPECT_EQ(copy.report(), "instance=1 previous=0 show=1 cmdline=[one two three -x]");
    EXPECT_EQ(copy.finish(), 42);
}

}  // namespace
