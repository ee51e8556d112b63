// A program on the platform's entry point that says what WINMAIN was given,
// then runs until its standard input closes and ends with status 42. Given
// the command line "child-fds" it first starts a child process that lists
// the files it was handed open, one line each, then a line "end".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win16.h"

int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    std::printf("instance=%d previous=%d show=%d cmdline=[%s]\n", hInstance != nullptr,
                hPrevInstance != nullptr, nCmdShow, lpszCmdLine);
    std::fflush(stdout);
    if (std::strcmp(lpszCmdLine, "child-fds") == 0) {
        int rc = std::system("for f in /proc/$$/fd/*; do readlink \"$f\"; done; echo end");
        (void)rc;
    }
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 42;
}
