/*
 * Converts house codes between index and wire byte, builds the messages the interface sends and
 * renders bytes as hex for people. Each message starts in withSync, which lays down the 0xFF run;
 * clock replies and reports then append a checksum taken over the finished body. The functions
 * share no changing state.
 */
#include "cp290_wire.h"

#include <cstdio>
#include <numeric>

namespace cp290sim {

uint8_t housecodeToWire(int index) {
    // at() throws std::out_of_range for an index outside 0-15; a negative one turns into a huge
    // size_t and is caught too.
    return kHousecodeMap.at(static_cast<size_t>(index));
}

int housecodeFromWire(uint8_t byte) {
    // The low nibble may carry a function: 0x62 becomes 0x60, which is index 0.
    const uint8_t code = byte & 0xF0;
    for (int index = 0; index < kHouses; index++) {
        if (kHousecodeMap[static_cast<size_t>(index)] == code) {
            return index;
        }
    }
    return -1;  // unreachable: the table holds all sixteen codes
}

char houseLetter(int index) {
    return static_cast<char>('A' + index);
}

uint8_t checksum(std::span<const uint8_t> bytes) {
    return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

namespace {

Bytes withSync(std::initializer_list<uint8_t> body) {
    Bytes message;
    // The extra byte leaves room for a checksum, so appending it needs no reallocation.
    message.reserve(kSyncLength + body.size() + 1);
    message.assign(kSyncLength, 0xFF);
    for (uint8_t byte : body) {
        message.push_back(byte);
    }
    return message;
}

}  // namespace

Bytes makeAck(uint8_t status) {
    return withSync({status});
}

Bytes makeClockReply(uint8_t status, int minutes, int hours, uint8_t weekdays, int baseHouse) {
    Bytes message = withSync({status, static_cast<uint8_t>(minutes), static_cast<uint8_t>(hours),
                              weekdays, housecodeToWire(baseHouse)});
    // Bytes 0-5 are sync and byte 6 is the status, so the sum covers bytes 7-10 and leaves the
    // status out.
    message.push_back(checksum(std::span(message).subspan(7, 4)));
    return message;
}

Bytes makeReport(int house, int function, uint16_t mask, int level) {
    Bytes message =
        withSync({kReportStatus, static_cast<uint8_t>(housecodeToWire(house) | (function & 0x0F)),
                  static_cast<uint8_t>(mask & 0xFF), static_cast<uint8_t>(mask >> 8),
                  static_cast<uint8_t>((level & 0x0F) << 4)});
    // For A3 dim 8 (function 5) the four bytes are 65 00 20 80, which add up to 0x105 and give
    // checksum 05.
    message.push_back(checksum(std::span(message).subspan(7, 4)));
    return message;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    std::string text;
    char buf[4];
    for (size_t i = 0; i < bytes.size();) {
        size_t run = 0;
        while (i + run < bytes.size() && bytes[i + run] == 0xFF) {
            run++;
        }
        if (!text.empty()) {
            text += ' ';
        }
        // Shorter runs fall through to single bytes. An acknowledgement with status 1 reads "FFx6
        // 01".
        if (run >= 4) {
            text += "FFx" + std::to_string(run);
            i += run;
        } else {
            std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
            text += buf;
            i++;
        }
    }
    return text;
}

}  // namespace cp290sim
