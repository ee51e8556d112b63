// The built x10 told that the session ends, by SIGTERM or by SIGHUP, with the
// simulated interface at the far end of its serial line: in the main view
// with nothing awaited, while it waits for the reply to its start-up clock
// request from an interface that keeps silent, and in monitor mode (on a
// virtual X server of its own, entered with Alt+M). Each time x10 ends with
// status 0, its port is let go, nothing more goes down the line, and the
// profile is as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/peer.h"
#include "support/shell.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::kClockRequest;
using testsupport::output;
using testsupport::readFile;

namespace {

const char kProfile[] =
    "[Interface]\nPort=COM1:\nBase=C\n\n[Units]\nA1=\nC3=\n\n"
    "[A1]\nDESCR=Porch light\nTYPE=Lamp\n\n[C3]\nTYPE=Appliance\n";

// The program's path in PATH, or empty.
std::string inPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// Whether the process has ended, left for wait() to reap.
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Whether some program holds the serial device: it cannot be opened (a
// terminal opened for one user alone) or its lock cannot be taken.
bool deviceHeld(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY;
    }
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// A virtual X server of the test's own with a window manager on it, for x10
// to run on as on a desktop; DISPLAY names it while it lives.
class Desktop {
  public:
    static std::unique_ptr<Desktop> start() {
        std::string xvfb = inPath("Xvfb"), openbox = inPath("openbox");
        if (xvfb.empty() || openbox.empty() || inPath("xdotool").empty()) {
            return nullptr;
        }
        auto d = std::unique_ptr<Desktop>(new Desktop);
        d->server_ = std::make_unique<testsupport::Child>(
            xvfb, std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1024x768x24",
                                           "-nolisten", "tcp"});
        std::string display = d->server_->readLine(std::chrono::seconds(30));
        if (display.empty()) {
            return nullptr;
        }
        setenv("DISPLAY", (":" + display).c_str(), 1);
        // A server that has just come up may refuse the first client now
        // and then: openbox then ends at once and is started again.
        for (int attempt = 0; attempt < 3 && !d->windowManagerReady(); attempt++) {
            d->wm_ = std::make_unique<testsupport::Child>(openbox);
            testsupport::eventually([&] { return d->windowManagerReady() || ended(d->wm_->pid()); },
                                    std::chrono::seconds(30));
        }
        if (!d->windowManagerReady()) {
            return nullptr;
        }
        return d;
    }
    ~Desktop() {
        wm_.reset();
        server_.reset();
        unsetenv("DISPLAY");
    }

    // The visible window whose caption is exactly `name`, or empty.
    static std::string windowNamed(const std::string& name) {
        std::stringstream ids(
            output("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
        for (std::string id; ids >> id;) {
            if (output("xdotool getwindowname " + id + " 2>/dev/null") == name) {
                return id;
            }
        }
        return {};
    }
    static std::string size(const std::string& window) {
        std::stringstream lines(output("xdotool getwindowgeometry --shell " + window));
        std::string width, height;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("WIDTH=", 0) == 0) {
                width = line.substr(6);
            } else if (line.rfind("HEIGHT=", 0) == 0) {
                height = line.substr(7);
            }
        }
        return width + "x" + height;
    }

  private:
    Desktop() = default;
    bool windowManagerReady() const {
        std::stringstream ids(output("xdotool search --name '' 2>/dev/null"));
        for (std::string id; ids >> id;) {
            if (output("xdotool getwindowname " + id + " 2>/dev/null") == "Openbox") {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<testsupport::Child> server_;
    std::unique_ptr<testsupport::Child> wm_;
};

enum class Moment { Idle, Waiting, Monitor };

struct Case {
    Moment moment;
    int signo;
};

std::string describe(const Case& c) {
    const char* m = c.moment == Moment::Idle      ? "idle main view"
                    : c.moment == Moment::Waiting ? "waiting for a reply"
                                                  : "monitor mode";
    return std::string(m) + ", " + (c.signo == SIGTERM ? "SIGTERM" : "SIGHUP");
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << describe(c);
}

class SessionEnd : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/io-session-XXXXXX";
        work = mkdtemp(templ);
        fs::create_directories(work / "profile");
        fs::create_directories(work / "runtime");
        fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(work / "profile" / "X10.INI", std::ios::binary) << kProfile;
        setenv("X10_PROFILE_DIR", (work / "profile").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
    }
    void TearDown() override {
        x10.reset();
        desktop.reset();
        fs::remove_all(work);
    }

    fs::path work;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<testsupport::Child> x10;
};

TEST_P(SessionEnd, X10EndsWithStatus0HavingLetGoOfItsPort) {
    const Case c = GetParam();
    if (c.moment == Moment::Monitor) {
        desktop = Desktop::start();
        if (!desktop) {
            GTEST_SKIP() << "no virtual X server with a window manager here (make deps installs "
                            "Xvfb, openbox and xdotool)";
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    testsupport::Peer peer(2);  // base house code C
    peer.setSilent(c.moment == Moment::Waiting);
    setenv("X10_COM1", peer.path().c_str(), 1);

    // The start-up request arms a wait of 2000 ms; the signal must come
    // inside it, so a run that was too slow to send it in time is run again.
    for (int attempt = 0; attempt < 3; attempt++) {
        peer.clearReceived();
        x10 = std::make_unique<testsupport::Child>(X10_BINARY);
        ASSERT_EQ(peer.received(kClockRequest.size(), 20000), kClockRequest);
        const auto requested = std::chrono::steady_clock::now();
        if (c.moment == Moment::Waiting) {
            ASSERT_TRUE(deviceHeld(peer.path())) << "x10 does not hold its port";
            ASSERT_EQ(kill(x10->pid(), c.signo), 0);
            if (std::chrono::steady_clock::now() - requested < std::chrono::milliseconds(1500)) {
                break;
            }
            x10->kill();
            continue;
        }
        // The clock reply, twelve bytes, has gone back to x10.
        ASSERT_TRUE(testsupport::eventually([&] { return peer.sentCount() >= 12; }));
        if (c.moment == Moment::Monitor) {
            std::string main;
            ASSERT_TRUE(testsupport::eventually([&] {
                main = Desktop::windowNamed("X10");
                return !main.empty();
            })) << "the X10 window did not appear";
            output("xdotool windowactivate --sync " + main + " >/dev/null 2>&1");
            ASSERT_TRUE(testsupport::eventually([&] {
                return output("xdotool getwindowfocus 2>/dev/null") == main;
            })) << "the X10 window did not take the focus";
            // Shrunk first, the window grows to hold the log when the
            // monitor starts: that tells that Alt+M has been taken.
            output("xdotool windowsize " + main + " 200 120");
            ASSERT_TRUE(testsupport::eventually([&] { return Desktop::size(main) == "200x120"; }));
            output("xdotool key alt+m");
            ASSERT_TRUE(testsupport::eventually([&] { return Desktop::size(main) != "200x120"; }))
                << "Alt+M did not start the monitor";
        }
        ASSERT_TRUE(deviceHeld(peer.path())) << "x10 does not hold its port";
        ASSERT_EQ(kill(x10->pid(), c.signo), 0);
        break;
    }

    ASSERT_TRUE(testsupport::eventually([&] { return ended(x10->pid()); })) << "x10 did not end";
    EXPECT_EQ(x10->wait(), 0) << "the exit status (-1: the signal killed it)";
    EXPECT_FALSE(deviceHeld(peer.path())) << "the port was not let go";
    EXPECT_EQ(peer.received(), kClockRequest) << "nothing more went down the line";
    EXPECT_EQ(readFile(work / "profile" / "X10.INI"), kProfile);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(work / "profile")) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"X10.INI"}) << "the profile was not written";
}

INSTANTIATE_TEST_SUITE_P(, SessionEnd,
                         ::testing::Values(Case{Moment::Idle, SIGTERM}, Case{Moment::Idle, SIGHUP},
                                           Case{Moment::Waiting, SIGTERM},
                                           Case{Moment::Waiting, SIGHUP},
                                           Case{Moment::Monitor, SIGTERM},
                                           Case{Moment::Monitor, SIGHUP}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = describe(info.param);
                             std::string out;
                             bool upper = true;
                             for (char ch : name) {
                                 if (std::isalnum(static_cast<unsigned char>(ch))) {
                                     out += upper ? static_cast<char>(std::toupper(ch)) : ch;
                                     upper = false;
                                 } else {
                                     upper = true;
                                 }
                             }
                             return out;
                         });

}  // namespace
