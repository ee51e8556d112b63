// The entry point, through a small program of its own: a second copy that
// starts while the first runs is told so; a copy that ended, or crashed,
// keeps nobody out; the lock file is made safely where others could plant
// one; the command line is the arguments; the end of the session reaches the
// windows and ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

// One running copy of the probe, its standard input and output on pipes.
class Copy : public testsupport::Child {
  public:
    explicit Copy(std::vector<std::string> args = {}) : Child(IO_ENTRY_PROBE, std::move(args)) {}

    // The line the probe prints once WINMAIN runs; empty if none came.
    std::string report() { return readLine(std::chrono::seconds(20)); }
};

// Each test has a runtime directory and a directory for temporary files of
// its own, so that tests running at once never meet at one lock file.
class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/io-entry-XXXXXX";
        runtime = mkdtemp(templ);
        char tmpTempl[] = "/tmp/io-entry-tmp-XXXXXX";
        tmp = mkdtemp(tmpTempl);
        char profileTempl[] = "/tmp/io-entry-profile-XXXXXX";
        profile = mkdtemp(profileTempl);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("X10_PROFILE_DIR", profile.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        umask(savedUmask);
        fs::current_path(savedCwd);
        fs::remove_all(runtime);
        fs::remove_all(tmp);
        fs::remove_all(profile);
    }

    // Where the lock goes without a runtime directory.
    fs::path fallback() const {
        return tmp / ("io_entry_probe-" + std::to_string(getuid()) + ".lock");
    }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    fs::path runtime;
    fs::path tmp;
    fs::path profile;
    mode_t savedUmask = umask(022);
    fs::path savedCwd = fs::current_path();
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
    first.kill();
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

// With no runtime directory, or one that is no directory, the lock is in
// the directory for temporary files, named after the user; for the user
// alone whatever the umask.
TEST_F(Entry, WithoutAUsableRuntimeDirectoryTheLockIsInTmp) {
    std::ofstream(runtime / "plain") << "not a directory\n";
    for (const char* dirVar : {"", "relative", "plain"}) {
        SCOPED_TRACE(dirVar);
        if (*dirVar == '\0') {
            unsetenv("XDG_RUNTIME_DIR");
        } else if (std::string(dirVar) == "plain") {
            setenv("XDG_RUNTIME_DIR", (runtime / "plain").c_str(), 1);
        } else {
            // A relative name would be taken from wherever the copy runs
            // (Qt makes the directory), so run from the runtime directory.
            setenv("XDG_RUNTIME_DIR", dirVar, 1);
            fs::current_path(runtime);
        }
        umask(0);
        Copy first;
        ASSERT_EQ(first.report(), kAlone);
        EXPECT_EQ(modeOf(fallback()), 0600u);
        Copy second;
        EXPECT_EQ(second.report(), kSecond);
        EXPECT_EQ(second.finish(), 42);
        EXPECT_EQ(first.finish(), 42);
        fs::remove(fallback());
    }
}

TEST_F(Entry, TheLockFileIsForTheUserAlone) {
    umask(0);
    {
        Copy first;
        ASSERT_EQ(first.report(), kAlone);
        EXPECT_EQ(modeOf(runtime / "io_entry_probe.lock"), 0600u);
        // And so is the socket beside it, on which a second copy asks the
        // first to show itself; it goes when the copy ends.
        struct stat st {};
        ASSERT_EQ(lstat((runtime / "io_entry_probe.sock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(first.finish(), 42);
        EXPECT_FALSE(fs::exists(runtime / "io_entry_probe.sock"));
    }
    // One left by an older copy with a wider mode is narrowed.
    ASSERT_EQ(chmod((runtime / "io_entry_probe.lock").c_str(), 0666), 0);
    Copy again;
    ASSERT_EQ(again.report(), kAlone);
    EXPECT_EQ(modeOf(runtime / "io_entry_probe.lock"), 0600u);
}

// In a directory everyone may write to, a link planted where the lock file
// goes is not followed: what it points at is neither created nor touched.
TEST_F(Entry, ALinkPlantedAtTheLockFileIsNotFollowed) {
    unsetenv("XDG_RUNTIME_DIR");
    fs::path victim = tmp / "victim";
    fs::create_symlink(victim, fallback());
    {
        Copy first;
        EXPECT_EQ(first.report(), kAlone);
        EXPECT_EQ(first.finish(), 42);
    }
    EXPECT_FALSE(fs::exists(victim)) << "the link was followed";
    EXPECT_TRUE(fs::is_symlink(fallback()));

    fs::remove(fallback());
    std::ofstream(victim) << "precious\n";
    fs::create_symlink(victim, fallback());
    int holder = open(victim.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);  // whoever planted the link holds its target
    {
        Copy first;
        EXPECT_EQ(first.report(), kAlone) << "the lock on the link's target was taken";
    }
    close(holder);
    std::ifstream in(victim);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "precious");
}

// A lock file that another user made there is refused: its owner could hold
// its lock and so keep every copy out. The lock is then in the profile
// directory, which only the user may write to, and still keeps a second
// copy out.
TEST_F(Entry, ALockFileOfAnotherUserIsRefusedForOneInTheProfileDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    unsetenv("XDG_RUNTIME_DIR");
    std::ofstream(fallback()) << "";
    ASSERT_EQ(chown(fallback().c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(fallback().c_str(), 0644), 0);
    int holder = open(fallback().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);  // the other user holds it
    {
        Copy first;
        EXPECT_EQ(first.report(), kAlone) << "the other user's lock kept this copy out";
        EXPECT_EQ(modeOf(profile / "io_entry_probe.lock"), 0600u);
        Copy second;
        EXPECT_EQ(second.report(), kSecond) << "two copies ran";
        EXPECT_EQ(second.finish(), 42);
        EXPECT_EQ(first.finish(), 42);
    }
    close(holder);
    struct stat st {};
    ASSERT_EQ(stat(fallback().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the other user's file was changed";
}

// Nor is a profile directory that others may write to a place for the lock:
// with the shared name taken, the copy then runs without one.
TEST_F(Entry, AProfileDirectoryOthersMayWriteToHoldsNoLock) {
    unsetenv("XDG_RUNTIME_DIR");
    fs::create_directory(fallback());  // the name taken, by no plain file
    ASSERT_EQ(chmod(profile.c_str(), 0777), 0);
    {
        Copy first;
        EXPECT_EQ(first.report(), kAlone);
        EXPECT_FALSE(fs::exists(profile / "io_entry_probe.lock"));
        EXPECT_EQ(first.finish(), 42);
    }
    ASSERT_EQ(chmod(profile.c_str(), 0700), 0);
    Copy first;
    EXPECT_EQ(first.report(), kAlone);
    Copy second;
    EXPECT_EQ(second.report(), kSecond) << "the lock is in the profile directory now";
    EXPECT_EQ(second.finish(), 42);
    EXPECT_EQ(first.finish(), 42);
}

// The lock stays with the copy that took it: a process the copy starts is
// not handed the lock file, so it cannot keep the lock after the copy ends.
TEST_F(Entry, AChildProcessIsNotHandedTheLock) {
    for (bool runtimeDir : {true, false}) {
        SCOPED_TRACE(runtimeDir ? "runtime directory" : "temporary files");
        if (!runtimeDir) {
            unsetenv("XDG_RUNTIME_DIR");
        }
        Copy copy({"child-fds"});
        ASSERT_EQ(copy.report(), "instance=1 previous=0 show=1 cmdline=[child-fds]");
        std::vector<std::string> open;
        for (std::string line = copy.report(); line != "end"; line = copy.report()) {
            ASSERT_FALSE(line.empty()) << "the child's list did not end";
            open.push_back(line);
        }
        EXPECT_GE(open.size(), 3u) << "the child lists at least its standard files";
        for (const std::string& file : open) {
            EXPECT_EQ(file.find(".lock"), std::string::npos) << file;
        }
        EXPECT_EQ(copy.finish(), 42);
    }
}

// Which signals a process catches and which it ignores, from the kernel's
// view of it: the masks SigCgt and SigIgn of /proc/PID/status.
struct SignalMasks {
    unsigned long long caught = 0, ignored = 0;
    bool catches(int signo) const { return (caught >> (signo - 1)) & 1; }
    bool ignores(int signo) const { return (ignored >> (signo - 1)) & 1; }
};
SignalMasks signalMasks(pid_t pid) {
    SignalMasks m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            m.caught = std::stoull(line.substr(7), nullptr, 16);
        } else if (line.rfind("SigIgn:", 0) == 0) {
            m.ignored = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return m;
}

// Whether the process has ended, left for wait() to reap.
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// SIGTERM or SIGHUP, in whatever loop the program waits: every top-level
// window is asked with WM_QUERYENDSESSION, then every one is sent
// WM_ENDSESSION with wParam 1, and the process ends with status 0 (WINMAIN
// never returns, which would give 42). A window that says no to the first
// cannot keep a signal from ending the session. The session manager's order
// to end, Qt's quit event, sends WM_ENDSESSION alone (its request to save
// asked the windows before).
TEST_F(Entry, TheEndOfTheSessionIsSentToEveryWindowThenTheProcessEnds) {
    const std::vector<std::string> asked = {"query main", "query second", "end main 1",
                                            "end second 1"};
    struct Case {
        const char* mode;
        int signo;  // 0: none sent
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"idle", SIGTERM, asked},    {"idle", SIGHUP, asked},
        {"waiting", SIGTERM, asked}, {"waiting", SIGHUP, asked},
        {"box", SIGTERM, asked},     {"box", SIGHUP, asked},
        {"refuse", SIGTERM, asked},  {"quit", 0, {"end main 1", "end second 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.signo ? strsignal(c.signo) : "no signal"));
        Copy copy({"session", c.mode});
        ASSERT_EQ(copy.report(),
                  std::string("instance=1 previous=0 show=1 cmdline=[session ") + c.mode + "]");
        ASSERT_EQ(copy.report(), "ready");
        if (c.signo != 0) {
            ASSERT_EQ(kill(copy.pid(), c.signo), 0);
        }
        std::vector<std::string> lines;
        for (std::string line = copy.report(); !line.empty(); line = copy.report()) {
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
        ASSERT_TRUE(testsupport::eventually([&] { return ended(copy.pid()); }))
            << "the process did not end";
        EXPECT_EQ(copy.wait(), 0);
    }
}

// A SIGHUP ignored when the program starts (nohup) stays ignored; SIGTERM is
// caught all the same.
TEST_F(Entry, AHangUpIgnoredAtTheStartStaysIgnored) {
    for (bool ignoredAtStart : {false, true}) {
        SCOPED_TRACE(ignoredAtStart ? "SIGHUP ignored at the start" : "SIGHUP as it comes");
        auto previous = signal(SIGHUP, ignoredAtStart ? SIG_IGN : SIG_DFL);
        Copy copy({"session", "idle"});
        signal(SIGHUP, previous);
        ASSERT_EQ(copy.report(), "instance=1 previous=0 show=1 cmdline=[session idle]");
        ASSERT_EQ(copy.report(), "ready");
        SignalMasks masks = signalMasks(copy.pid());
        EXPECT_EQ(masks.ignores(SIGHUP), ignoredAtStart);
        EXPECT_EQ(masks.catches(SIGHUP), !ignoredAtStart);
        EXPECT_TRUE(masks.catches(SIGTERM));
        ASSERT_EQ(kill(copy.pid(), SIGTERM), 0);
        EXPECT_EQ(copy.report(), "query main");
        ASSERT_TRUE(testsupport::eventually([&] { return ended(copy.pid()); }))
            << "the process did not end";
        EXPECT_EQ(copy.wait(), 0);
    }
}

TEST_F(Entry, TheCommandLineIsTheArgumentsJoinedBySpaces) {
    Copy copy({"one", "two three", "-x"});
    EXPECT_EQ(copy.report(), "instance=1 previous=0 show=1 cmdline=[one two three -x]");
    EXPECT_EQ(copy.finish(), 42);
}

}  // namespace
