// The process entry point: reads the program's options, starts Qt, lets the
// end of the session reach the program's windows, finds out whether another
// copy of the program already runs for this user (and asks that copy to come
// to the front), and hands over to WINMAIN.
#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm.h"
#include "instance.h"
#include "session.h"
#include "win16.h"
#include "window.h"

// Defined by a program whose command line the entry point reads.
extern const PROGRAMOPTIONS ProgramOptions __attribute__((weak));

namespace {

std::string programName(const char* argv0) {
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty() && argv0 != nullptr) {
        path = QString::fromLocal8Bit(argv0);
    }
    std::string name = QFileInfo(path).fileName().toStdString();
    return name.empty() ? "program" : name;
}

// The name the program was started by, before Qt is there to ask.
std::string baseName(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') {
        return "program";
    }
    const char* slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

// --help and --version, wherever they stand among the arguments: answered
// before Qt starts, so that they need no display. -1 when neither is given.
int answerInformation(int argc, char** argv, const PROGRAMOPTIONS& options) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(options.help, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(options.version, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return -1;
}

// The copy that runs brings its windows to the front when a second copy
// asks: each top-level window it shows is restored if minimised and raised,
// in the order they were made, so that a dialog stays above its owner. The
// program is told of the restoring as of the user's.
void showTopLevelWindows() {
    for (HWND hwnd : platform::detail::allWindows()) {
        platform::detail::Window* w = platform::detail::findWindow(hwnd);
        if (w == nullptr || w->kind == platform::detail::WindowKind::Control || !w->visible ||
            w->widget == nullptr) {
            continue;
        }
        QWidget* widget = w->widget;
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->show();
        platform::detail::raiseWindow(widget);
        widget->activateWindow();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool readsOptions = &ProgramOptions != nullptr;
    if (readsOptions) {
        if (int status = answerInformation(argc, argv, ProgramOptions); status >= 0) {
            return status;
        }
    }

    QApplication app(argc, argv);  // takes Qt's own options out of argv
    QApplication::setQuitOnLastWindowClosed(false);

    if (readsOptions && argc > 1) {
        std::fprintf(stderr, "%s: unknown option '%s'\n%sTry '%s --help' for more.\n",
                     baseName(argv[0]).c_str(), argv[1], ProgramOptions.usage,
                     baseName(argv[0]).c_str());
        return 2;
    }

    // SIGTERM, SIGHUP and the desktop's logout end the program as the end of
    // a Windows session does.
    platform::session::install();

    platform::instance::InstanceLock lock(programName(argc > 0 ? argv[0] : nullptr));
    std::unique_ptr<QSocketNotifier> showRequests;
    if (lock.otherCopyRuns()) {
        lock.askToShow();
    } else if (int fd = lock.listenForShow(); fd >= 0) {
        showRequests = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(showRequests.get(), &QSocketNotifier::activated, [fd] {
            bool asked = false;
            while (platform::instance::takeShowRequest(fd)) {
                asked = true;
            }
            if (asked) {
                showTopLevelWindows();
            }
        });
    }

    std::string commandLine;
    for (int i = 1; i < argc && !readsOptions; i++) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += argv[i];
    }
    std::vector<char> cmdLine(commandLine.begin(), commandLine.end());
    cmdLine.push_back('\0');

    // The handles only need to be non-zero: there is one instance of the
    // program's resources, whichever copy asks.
    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(1);
    HINSTANCE hPrevInstance = lock.otherCopyRuns() ? reinterpret_cast<HINSTANCE>(1) : nullptr;

    int result = WINMAIN(hInstance, hPrevInstance, cmdLine.data(), SW_SHOWNORMAL);
    platform::comm::closeAll();
    return result;
}
