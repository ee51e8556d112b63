// A program on the platform's entry point that says what WINMAIN was given,
// then runs until its standard input closes and ends with status 42.
#include <unistd.h>

#include <cstdio>

#include "win16.h"

int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    std::printf("instance=%d previous=%d show=%d cmdline=[%s]\n", hInstance != nullptr,
                hPrevInstance != nullptr, nCmdShow, lpszCmdLine);
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 42;
}
