// What the kernel says of the file locks a process holds or waits for.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace testsupport {

// Whether process pid waits for a flock lock, as the kernel's table of
// locks tells: a waiting request is listed with "->" before it.
inline bool waitsForALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string me = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(me) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace testsupport
