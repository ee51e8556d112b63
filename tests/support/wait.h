// Waiting for something that only polling can see (the kernel's table of
// locks, a count of the serial driver without an event loop): the condition
// is looked at again and again until it holds or the generous deadline has
// passed, with a short pause between looks so that the wait costs nothing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // between looks
    }
    return true;
}

}  // namespace testsupport
