// The end of the session: signals and the desktop's session manager turned
// into WM_QUERYENDSESSION and WM_ENDSESSION.
#include "session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <vector>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include "comm.h"
#include "window.h"

namespace platform::session {

namespace {

int wakeRead = -1;
int wakeWrite = -1;
bool ending = false;

// Runs in the signal's context: only the byte to the pipe.
void onSignal(int signo) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signo);
    (void)!write(wakeWrite, &byte, 1);
    errno = saved;
}

// Sends the message to each top-level window (frames and dialogs, in the
// order they were made) that is still there when its turn comes; true when
// every one answered non-zero.
bool sendToTopLevelWindows(UINT msg, WPARAM wParam) {
    std::vector<HWND> windows;
    for (HWND hwnd : detail::allWindows()) {
        detail::Window* w = detail::findWindow(hwnd);
        if (w != nullptr && w->kind != detail::WindowKind::Control) {
            windows.push_back(hwnd);
        }
    }
    bool all = true;
    for (HWND hwnd : windows) {
        if (detail::findWindow(hwnd) != nullptr) {
            all = detail::sendFromQt(hwnd, msg, wParam, 0) != 0 && all;
        }
    }
    return all;
}

// The windows have been told; what they keep is on disk already. Nothing of
// the window system needs taking down, and Qt's own teardown is not run
// from inside its event handling.
[[noreturn]] void endProcess() {
    comm::closeAll();
    std::fflush(nullptr);
    _exit(0);
}

// The session ends and cannot be refused: the windows are asked all the same,
// as Windows asks them, and then told.
void endSession() {
    if (ending) {
        return;  // a second signal while the windows are being told
    }
    ending = true;
    sendToTopLevelWindows(WM_QUERYENDSESSION, 0);
    sendToTopLevelWindows(WM_ENDSESSION, TRUE);
    endProcess();
}

// The session manager's order to end reaches the application as a quit
// event; the program's own loop is not Qt's, so it is taken here.
class QuitFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit && !ending) {
            ending = true;
            sendToTopLevelWindows(WM_ENDSESSION, TRUE);
            endProcess();
        }
        return QObject::eventFilter(watched, event);
    }
};

void catchSignal(int signo) {
    struct sigaction old {};
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
}

}  // namespace

void install() {
    if (qApp == nullptr || wakeRead >= 0) {
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // the signals keep their default: they end the process at once
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    auto* notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        unsigned char bytes[64];
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        endSession();
    });
    catchSignal(SIGTERM);
    catchSignal(SIGHUP);

    qApp->installEventFilter(new QuitFilter(qApp));
#if QT_CONFIG(sessionmanager)
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager& manager) {
        if (ending) {
            return;
        }
        if (!sendToTopLevelWindows(WM_QUERYENDSESSION, 0) && manager.allowsInteraction()) {
            manager.cancel();
            sendToTopLevelWindows(WM_ENDSESSION, FALSE);
        }
    });
#endif
}

}  // namespace platform::session
