// The CP290 wire format as the interface sees it: house code encoding, unit
// masks, checksums, and the messages the interface sends back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cp290sim {

using Bytes = std::vector<uint8_t>;

inline constexpr int kHouses = 16;
inline constexpr int kUnitsPerHouse = 16;

// Frames from the computer start with at least this many 0xFF bytes.
inline constexpr int kPreambleLength = 16;
// Every message from the interface starts with this many 0xFF bytes.
inline constexpr int kSyncLength = 6;

inline constexpr int kAckLength = 7;
inline constexpr int kClockReplyLength = 12;
inline constexpr int kReportLength = 12;

// Command bytes that follow the preamble.
enum class Command : uint8_t {
    SetBaseHouse = 0x00,
    Direct = 0x01,
    SetClock = 0x02,
    RequestClock = 0x04,
};

// The function nibble of a direct command, and of the report that answers one
// (it echoes the command's first byte).
enum Function : uint8_t {
    kOn = 2,
    kOff = 3,
    kFade = 4,
    kDim = 5,
    kUp = 6,
};

// The function nibble of a report the interface sends on its own, for a
// command another controller put on the power line. This is the line's
// numbering, not the direct command's: 4 is Dim and 5 is Up (brighten), and
// there is no Fade. The program's monitor reads every unprompted report this
// way, so a dim seen on the line must go out as 4; sent as the direct
// command's 5 it would be shown as a brighten.
enum LineFunction : uint8_t {
    kLineOn = 2,
    kLineOff = 3,
    kLineDim = 4,
    kLineUp = 5,
};

// Status byte of an acknowledgement or clock reply.
inline constexpr uint8_t kStatusOk = 0x01;
// Status byte of the acknowledgement of a frame that failed its checksum: the
// interface says it heard something but did not carry it out.
inline constexpr uint8_t kStatusFailed = 0x00;
// Byte 6 of a report; the computer does not look at it.
inline constexpr uint8_t kReportStatus = 0x01;

inline constexpr uint16_t kAllUnits = 0xFFFF;

// House code index (0 = A .. 15 = P) to its wire byte: 4-bit code in the high
// nibble, low nibble 0.
inline constexpr std::array<uint8_t, kHouses> kHousecodeMap = {
    0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0,
};

// Wire byte of a house code index (0-15).
uint8_t housecodeToWire(int index);
// House code index of a wire byte; only the high nibble counts.
int housecodeFromWire(uint8_t byte);
// 'A' + index.
char houseLetter(int index);

// Unit n (1-16) is bit 16 - n of a unit mask.
constexpr uint16_t unitBit(int unit) {
    return static_cast<uint16_t>(1u << (16 - unit));
}
// The mask travels low byte (units 9-16) first, then high byte (units 1-8).
constexpr uint16_t maskFromWire(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(high << 8 | low);
}

// Plain sum modulo 256.
uint8_t checksum(std::span<const uint8_t> bytes);

// Six 0xFF and the status byte.
Bytes makeAck(uint8_t status);
// Six 0xFF, status, minutes, hours, weekday bitmap, base house code byte and
// the checksum of those four.
Bytes makeClockReply(uint8_t status, int minutes, int hours, uint8_t weekdays, int baseHouse);
// Six 0xFF, a status byte, house code and function, mask low, mask high, the
// dim level in the high nibble, and the checksum of the four bytes before it.
Bytes makeReport(int house, int function, uint16_t mask, int level);

// Bytes as upper-case hex pairs separated by spaces; runs of four or more
// 0xFF are written as "FFxN".
std::string hexBytes(std::span<const uint8_t> bytes);

}  // namespace cp290sim
