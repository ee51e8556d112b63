// A shell command run to its end for what it prints: the window tools a
// test or bench asks about the desktop (xdotool, ImageMagick).
#pragma once

#include <stdio.h>

#include <string>

namespace testsupport {

// Standard output of a shell command, its last line ends taken off; empty
// when the shell cannot be started.
inline std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, n);
        }
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace testsupport
