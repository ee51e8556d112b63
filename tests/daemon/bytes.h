// Byte strings of the line written out in the tests: the preamble of a frame,
// the synchronisation of a message, and the bytes after them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace daemontest {

using Bytes = std::vector<uint8_t>;

// A frame: sixteen 0xFF, then the bytes given.
inline Bytes frame(std::initializer_list<uint8_t> after) {
    Bytes b(16, 0xFF);
    b.insert(b.end(), after);
    return b;
}

// A message of the interface: six 0xFF, then its counted bytes.
inline Bytes message(std::initializer_list<uint8_t> counted) {
    Bytes b(6, 0xFF);
    b.insert(b.end(), counted);
    return b;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

}  // namespace daemontest
