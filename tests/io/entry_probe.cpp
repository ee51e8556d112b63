// A program on the platform's entry point that says what WINMAIN was given,
// then runs until its standard input closes and ends with status 42. Given
// the command line "child-fds" it first starts a child process that lists
// the files it was handed open, one line each, then a line "end".
//
// Given "session MODE" it makes two top-level windows, "main" and
// "second", that print each WM_QUERYENDSESSION ("query NAME") and
// WM_ENDSESSION ("end NAME WPARAM") they are sent, prints "ready" and waits
// for the session to end in the loop MODE names:
//   idle     GetMessage, dispatching everything
//   waiting  PeekMessage, throwing every message away unhandled
//   box      a message box, its modal loop
//   refuse   as idle, but main answers WM_QUERYENDSESSION with 0
//   quit     as idle, and the application is sent Qt's quit event, as the
//            desktop's session manager sends it when the session ends
// A WINMAIN that returns ends the probe with status 42, so status 0 is the
// platform's own end of the process.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win16.h"

namespace {

bool refuse = false;

LRESULT probeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    char name[16];
    GetWindowText(hwnd, name, sizeof name);
    if (msg == WM_QUERYENDSESSION) {
        std::printf("query %s\n", name);
        std::fflush(stdout);
        if (refuse && std::strcmp(name, "main") == 0) {
            return 0;
        }
    } else if (msg == WM_ENDSESSION) {
        std::printf("end %s %u\n", name, static_cast<unsigned>(wParam));
        std::fflush(stdout);
    } else if (msg == WM_TIMER) {
        KillTimer(hwnd, 1);
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

int session(const char* mode, HINSTANCE instance) {
    WNDCLASS wc{};
    wc.lpfnWndProc = probeProc;
    wc.hInstance = instance;
    wc.lpszClassName = "SessionProbe";
    RegisterClass(&wc);
    HWND main = CreateWindow("SessionProbe", "main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                             NULL, instance, NULL);
    CreateWindow("SessionProbe", "second", WS_OVERLAPPEDWINDOW, 0, 120, 200, 100, NULL, NULL,
                 instance, NULL);
    refuse = std::strcmp(mode, "refuse") == 0;
    if (std::strcmp(mode, "quit") == 0) {
        SetTimer(main, 1, 1, NULL);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    if (std::strcmp(mode, "waiting") == 0) {
        for (;;) {
            PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
        }
    }
    if (std::strcmp(mode, "box") == 0) {
        MessageBox(main, "waiting", "probe", MB_OK);
        return 42;
    }
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 42;
}

}  // namespace

int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    std::printf("instance=%d previous=%d show=%d cmdline=[%s]\n", hInstance != nullptr,
                hPrevInstance != nullptr, nCmdShow, lpszCmdLine);
    std::fflush(stdout);
    if (std::strncmp(lpszCmdLine, "session ", 8) == 0) {
        return session(lpszCmdLine + 8, hInstance);
    }
    if (std::strcmp(lpszCmdLine, "child-fds") == 0) {
        int rc = std::system("for f in /proc/$$/fd/*; do readlink \"$f\"; done; echo end");
        (void)rc;
    }
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 42;
}
