// A second process on the private profile, for the tests of writers and
// readers that run at the same time.
//
//   profile_probe write FILE SECTION PREFIX COUNT
//       waits until its standard input closes, then writes the keys
//       PREFIX0 .. PREFIX<COUNT-1> into SECTION, each with the value v<i>;
//       status 0 when every write succeeded.
//   profile_probe read FILE SECTION KEY
//       prints the key's value on one line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win16.h"

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        int count = std::atoi(argv[5]);
        bool ok = true;
        for (int i = 0; i < count; i++) {
            std::string key = argv[4] + std::to_string(i);
            std::string value = "v" + std::to_string(i);
            ok = WritePrivateProfileString(argv[3], key.c_str(), value.c_str(), argv[2]) && ok;
        }
        return ok ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
        char buffer[256];
        GetPrivateProfileString(argv[3], argv[4], "", buffer, sizeof buffer, argv[2]);
        std::printf("%s\n", buffer);
        return 0;
    }
    std::fprintf(stderr, "usage: %s write FILE SECTION PREFIX COUNT | read FILE SECTION KEY\n",
                 argv[0]);
    return 2;
}
