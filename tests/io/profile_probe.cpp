// A second process on the private profile, for the tests of writers and
// readers that run at the same time, and of files that could hang or sink
// the process that reads them.
//
//   profile_probe [caught] write FILE SECTION PREFIX COUNT
//       waits until its standard input closes, then writes the keys
//       PREFIX0 .. PREFIX<COUNT-1> into SECTION, each with the value v<i>;
//       status 0 when every write succeeded, else 1 and the first failure's
//       text on a line "error: <text>".
//   profile_probe [caught] read FILE SECTION KEY
//       prints the key's value on one line; when the file could not be
//       read, "error: <text>" instead and status 1.
//   profile_probe list FILE SECTION
//       prints how many key names the section lists.
//
// With "caught", SIGTERM has a handler first, as a window's has, which
// only notes the signal and lets the interrupted call go on (SA_RESTART).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win16.h"

namespace {

void noteSignal(int) {}

std::string lastErrorText() {
    char text[512];
    FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                  GetLastError(), 0, text, sizeof text, nullptr);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "caught") == 0) {
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        argv++;
        argc--;
    }
    if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        int count = std::atoi(argv[5]);
        bool ok = true;
        for (int i = 0; i < count; i++) {
            std::string key = argv[4] + std::to_string(i);
            std::string value = "v" + std::to_string(i);
            if (!WritePrivateProfileString(argv[3], key.c_str(), value.c_str(), argv[2]) && ok) {
                std::printf("error: %s\n", lastErrorText().c_str());
                ok = false;
            }
        }
        return ok ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
        char buffer[256];
        SetLastError(ERROR_SUCCESS);
        GetPrivateProfileString(argv[3], argv[4], "", buffer, sizeof buffer, argv[2]);
        if (GetLastError() != ERROR_SUCCESS) {
            std::printf("error: %s\n", lastErrorText().c_str());
            return 1;
        }
        std::printf("%s\n", buffer);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "list") == 0) {
        std::vector<char> buffer(8 << 20);
        GetPrivateProfileString(argv[3], nullptr, "", buffer.data(),
                                static_cast<int>(buffer.size()), argv[2]);
        long names = 0;
        for (const char* p = buffer.data(); *p != '\0'; p += std::strlen(p) + 1) {
            names++;
        }
        std::printf("%ld\n", names);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s [caught] write FILE SECTION PREFIX COUNT | [caught] read FILE "
                 "SECTION KEY | list FILE SECTION\n",
                 argv[0]);
    return 2;
}
