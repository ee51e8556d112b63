// Whether a serial device is free for another program once the driver has
// let it go.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Opens the device at `path` as another program would and takes its lock
// without waiting, then lets both go. Call it inside
// ASSERT_NO_FATAL_FAILURE: a device that does not open ends the test.
inline void expectDeviceLockFree(const std::string& path) {
    int other = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

}  // namespace testsupport
