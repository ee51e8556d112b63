// Frames as the program sends them to the interface.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Sixteen 0xFF, then the body.
inline Bytes frame(std::initializer_list<uint8_t> body) {
    Bytes b(16, 0xFF);
    for (uint8_t x : body) {
        b.push_back(x);
    }
    return b;
}

// The request for the interface's clock.
inline const Bytes kClockRequest = frame({0x04});

}  // namespace testsupport
