// Peak memory of the real x10 program: VmHWM (and VmRSS) of the process's
// /proc/<pid>/status, its serial line a pseudo-terminal whose far end this
// benchmark holds,
//   - after start-up: the window shown, the clock request of start-up
//     answered and the reply handled;
//   - after a monitor session: Alt+M, then a run of event reports of several
//     kinds (long lines among them), enough to go round the log's hundred
//     lines several times, the log seen to change;
// beside the same figure of a bare Qt Widgets window (a main window with a
// menu bar) on the same platform, started by this program with
// --bare-window.
//
// The monitor session drives the window with xdotool, so it needs an X
// server with a window manager: scripts/bench.sh starts Xvfb and openbox and
// runs this with QT_QPA_PLATFORM=xcb. On Qt's offscreen platform only the
// start-up is measured. With --table it prints the figures as rows of the
// table of scripts/bench.sh.
#include <signal.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bench_support.h"
#include "support/child.h"
#include "support/pty.h"
#include "support/shell.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Reports in the session, and the pause between two: a tenth of a report's
// 200 ms on the 600-baud line, so that the session is over in a few seconds
// while the program, which decodes thousands a second, keeps up.
constexpr int kSessionReports = 500;
constexpr auto kReportGap = 20ms;
// Time given to the program to finish what it does after an event before
// its memory is read: painting, the next timer.
constexpr auto kSettle = 1s;

using bench::Memory;
using testsupport::output;

Memory memoryOf(pid_t pid) {
    return bench::memoryOf(std::to_string(pid));
}

std::string mib(long kb) {
    return bench::format("%.1f MiB", kb / 1024.0);
}

bool succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The visible window of process `pid` with exactly the caption `title`.
std::optional<std::string> windowOf(pid_t pid, const std::string& title) {
    std::optional<std::string> found;
    testsupport::eventually([&] {
        const std::string ids =
            output(bench::format("xdotool search --onlyvisible --pid %d --name '^%s$' 2>/dev/null",
                                 static_cast<int>(pid), title.c_str()));
        if (ids.empty()) {
            return false;
        }
        found = ids.substr(0, ids.find('\n'));
        return true;
    });
    return found;
}

struct Size {
    int width = 0;
    int height = 0;
};

Size sizeOf(const std::string& window) {
    Size s;
    const std::string shell =
        output("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
    for (const char* key : {"WIDTH=", "HEIGHT="}) {
        const size_t at = shell.find(std::string("\n") + key);
        if (at != std::string::npos) {
            (key[0] == 'W' ? s.width : s.height) =
                std::atoi(shell.c_str() + at + 1 + std::strlen(key));
        }
    }
    return s;
}

// Event report `i`: six kinds in turn, On and Off, Dim and Up, all units of
// a house and a long list of units, each with its checksum.
testsupport::Bytes report(int i) {
    struct Kind {
        uint8_t houseFunction, maskLow, maskHigh;
    };
    static const Kind kinds[] = {{0x62, 0x00, 0x80}, {0x63, 0x00, 0x80}, {0xE4, 0x00, 0x40},
                                 {0x25, 0x01, 0x00}, {0x02, 0xFF, 0xFF}, {0x67, 0xFE, 0xFF}};
    const Kind& k = kinds[i % 6];
    const uint8_t sum = static_cast<uint8_t>(k.houseFunction + k.maskLow + k.maskHigh);
    return {0xFF,      0xFF,       0xFF, 0xFF, 0xFF, 0xFF, 0x01, k.houseFunction,
            k.maskLow, k.maskHigh, 0x00, sum};
}

// The clock reply of an interface with base house code A: six FF, 0x01, the
// minutes, hours, day bit and house code, and their sum.
const testsupport::Bytes kClockReply = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E};

// What one run of the program gave.
struct ProgramFigures {
    std::optional<Memory> afterStart;
    std::optional<Memory> afterMonitor;
    std::string monitorNote;  // why there is no figure after the session, if so
};

ProgramFigures measureProgram(const std::string& workDir, bool onDisplay) {
    ProgramFigures figures;
    testsupport::PtyPair pty;
    const std::string profileDir = workDir + "/profile";
    const std::string runtimeDir = workDir + "/runtime";
    std::filesystem::create_directories(profileDir);
    std::filesystem::create_directories(runtimeDir);
    std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(X10_SOURCE_DIR "/scripts/demo-x10.ini", profileDir + "/X10.INI");
    setenv("X10_COM1", pty.path().c_str(), 1);
    setenv("X10_PROFILE_DIR", profileDir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);

    testsupport::Child x10(X10_BINARY);
    // The clock request, sixteen FF and 0x04, comes once the window is up.
    if (pty.receive(17, 20000).size() < 17) {
        figures.monitorNote = "x10 sent no clock request";
        return figures;
    }
    pty.send(kClockReply);
    std::optional<std::string> window;
    if (onDisplay) {
        window = windowOf(x10.pid(), "X10");
    }
    // The reply taken off the line, then handled.
    testsupport::eventually([&] { return pty.unread() == 0; });
    std::this_thread::sleep_for(kSettle);
    figures.afterStart = memoryOf(x10.pid());

    if (!onDisplay) {
        figures.monitorNote = "needs an X display (scripts/bench.sh starts Xvfb)";
    } else if (!window) {
        figures.monitorNote = "the X10 window did not appear";
    } else {
        // The window shrunk first, so that entering monitor mode shows by its
        // growing to the log's size.
        const std::string w = *window;
        succeeds("xdotool windowactivate --sync " + w);
        testsupport::eventually([&] { return output("xdotool getwindowfocus 2>/dev/null") == w; });
        succeeds("xdotool windowsize " + w + " 200 120");
        testsupport::eventually([&] {
            Size s = sizeOf(w);
            return s.width == 200 && s.height == 120;
        });
        succeeds("xdotool key alt+m");
        const bool grown = testsupport::eventually([&] {
            Size s = sizeOf(w);
            return s.width > 200 && s.height > 120;
        });
        if (!grown) {
            figures.monitorNote = "Alt+M did not enter monitor mode";
        } else {
            std::this_thread::sleep_for(kSettle);
            const std::string before = workDir + "/before.png";
            const std::string after = workDir + "/after.png";
            const bool captures = succeeds("import -window " + w + " " + before);
            for (int i = 0; i < kSessionReports; i++) {
                pty.send(report(i));
                std::this_thread::sleep_for(kReportGap);
            }
            testsupport::eventually([&] { return pty.unread() == 0; });
            std::this_thread::sleep_for(kSettle);
            bool changed = true;
            if (captures && succeeds("import -window " + w + " " + after)) {
                changed =
                    output("compare -metric AE " + before + " " + after + " null: 2>&1") != "0";
            }
            if (changed) {
                figures.afterMonitor = memoryOf(x10.pid());
            } else {
                figures.monitorNote = "the log showed no line of the reports";
            }
        }
    }
    ::kill(x10.pid(), SIGTERM);
    x10.wait();
    return figures;
}

// The reference: a bare Qt window, once it says it is shown and has had the
// same time to settle.
std::optional<Memory> measureBareWindow(const std::string& self) {
    testsupport::Child bare(self, {"--bare-window"});
    if (bare.readLine(20s) != "shown") {
        return std::nullopt;
    }
    std::this_thread::sleep_for(kSettle);
    Memory m = memoryOf(bare.pid());
    ::kill(bare.pid(), SIGTERM);
    bare.wait();
    return m;
}

int bareWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("bare Qt window");
    for (const char* menu : {"&File", "&Edit", "&Help"}) {
        window.menuBar()->addMenu(menu)->addAction("&Item");
    }
    window.resize(400, 300);
    window.show();
    QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) {
        return bareWindow(argc, argv);
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const bool table = bench::tableMode(argc, argv);
    const std::string platform = std::getenv("QT_QPA_PLATFORM");
    const bool onDisplay =
        platform == "xcb" && std::getenv("DISPLAY") != nullptr && succeeds("command -v xdotool");
    const std::string workDir = bench::makeTempDir();

    std::optional<Memory> bare = measureBareWindow(argv[0]);
    ProgramFigures x10 = measureProgram(workDir, onDisplay);
    std::filesystem::remove_all(workDir);

    const std::string reference =
        bare ? bench::format("a bare Qt window: %s", mib(bare->hwmKb).c_str())
             : std::string("a bare Qt window: not measured");
    const std::string session =
        bench::format("after a monitor session (%d reports)", kSessionReports);
    if (table) {
        auto row = [&](const std::string& when, const std::optional<Memory>& m,
                       const std::string& note) {
            const std::string value =
                m ? bench::format("%s (VmRSS %s)", mib(m->hwmKb).c_str(), mib(m->rssKb).c_str())
                  : "not measured: " + note;
            bench::tableRow("Peak memory of x10 (VmHWM), " + when, value, reference,
                            m ? bench::Within::Reference : bench::Within::No);
        };
        row("after start-up", x10.afterStart, x10.monitorNote);
        row(session, x10.afterMonitor, x10.monitorNote);
    } else {
        std::printf("Peak memory of the x10 process (VmHWM; VmRSS beside it), platform %s\n",
                    platform.c_str());
        auto line = [](const std::string& when, const std::optional<Memory>& m,
                       const std::string& note) {
            if (m) {
                std::printf("  %-42s %10s  (VmRSS %s)\n", when.c_str(), mib(m->hwmKb).c_str(),
                            mib(m->rssKb).c_str());
            } else {
                std::printf("  %-42s not measured: %s\n", when.c_str(), note.c_str());
            }
        };
        line("bare Qt window (reference)", bare, "it did not start");
        line("x10 after start-up", x10.afterStart, x10.monitorNote);
        line("x10 " + session, x10.afterMonitor, x10.monitorNote);
    }
    return 0;
}
