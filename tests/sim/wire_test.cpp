// House code encoding, unit masks, checksums and the interface's messages.
#include <gtest/gtest.h>

#include "cp290_wire.h"
#include "sim_support.h"

using namespace cp290sim;
using simtest::hex;
using simtest::message;

// The loop checks both directions, so encoder and decoder must stay inverses for house indexes 0
// to 15.
TEST(Housecode, EveryLetterHasItsWireByte) {
    // Indexed by house, A first; the bytes follow no numeric order, so each is spelled out: A is
    // 0x60, M (index 12) is 0x00.
    const uint8_t expected[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0,
                                  0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};
    for (int index = 0; index < 16; index++) {
        SCOPED_TRACE(houseLetter(index));
        EXPECT_EQ(housecodeToWire(index), expected[index]);
        EXPECT_EQ(housecodeFromWire(expected[index]), index);
        // Only the high nibble carries the code.
        EXPECT_EQ(housecodeFromWire(static_cast<uint8_t>(expected[index] | 0x0F)), index);
    }
    EXPECT_EQ(houseLetter(0), 'A');
    EXPECT_EQ(houseLetter(15), 'P');
}

// Unit n sits at 0x8000 >> (n - 1), so unit 9 gives 0x0080.
TEST(UnitMask, UnitOneIsTheTopBitAndTheLowByteComesFirst) {
    EXPECT_EQ(unitBit(1), 0x8000);
    EXPECT_EQ(unitBit(8), 0x0100);
    EXPECT_EQ(unitBit(9), 0x0080);
    EXPECT_EQ(unitBit(16), 0x0001);
    // The arguments are low byte, then high: 0x00, 0x80 make 0x8000, and swapping them would give
    // unit 9.
    EXPECT_EQ(maskFromWire(0x00, 0x80), unitBit(1));
    EXPECT_EQ(maskFromWire(0x01, 0x00), unitBit(16));
    EXPECT_EQ(maskFromWire(0xFF, 0xFF), kAllUnits);
}

TEST(Checksum, IsThePlainSumWrappingAt256) {
    EXPECT_EQ(checksum(Bytes{}), 0x00);
    EXPECT_EQ(checksum(Bytes{0x02, 0x60, 0x00, 0x80}), 0xE2);
    // The bytes add up to 0x2E1, of which 0xE1 is kept.
    EXPECT_EQ(checksum(Bytes{0x03, 0xE0, 0xFF, 0xFF}), 0xE1);
    EXPECT_EQ(checksum(Bytes{0x2D, 0x0D, 0x04}), 0x3E);
}

// An acknowledgement has no checksum after its status. Comparing hex text makes a mismatch
// readable.
TEST(Messages, AcknowledgementIsSyncAndStatus) {
    EXPECT_EQ(hex(makeAck(kStatusOk)), hex(message({0x01})));
    EXPECT_EQ(hex(makeAck(kStatusFailed)), hex(message({0x00})));
}

// The checksum leaves out the status: 0x2D + 0x0D + 0x04 + 0x60 = 0x9E.
TEST(Messages, ClockReplyCarriesTimeBaseAndChecksum) {
    EXPECT_EQ(hex(makeClockReply(kStatusOk, 45, 13, 0x04, 0)),
              hex(message({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E})));
    // House code P and a sum that wraps.
    EXPECT_EQ(hex(makeClockReply(kStatusOk, 59, 23, 0x40, 15)),
              hex(message({0x01, 0x3B, 0x17, 0x40, 0xC0, 0x52})));
}

// House code and function share a byte, 0x60 | 2 = 0x62 for A on, and the level fills a high
// nibble, so 8 goes out as 0x80.
TEST(Messages, ReportCarriesHouseFunctionMaskAndLevel) {
    struct Case {
        int house, function;
        uint16_t mask;
        int level;
        simtest::Bytes body;
    };
    // The last body byte sums the four before it, without the status: 0x65 + 0x00 + 0x20 + 0x80 =
    // 0x105, sent as 0x05.
    const Case cases[] = {
        {0, kOn, 0x8000, 0, {0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}},
        {0, kDim, 0x2000, 8, {0x01, 0x65, 0x00, 0x20, 0x80, 0x05}},
        {12, kOff, kAllUnits, 0, {0x01, 0x03, 0xFF, 0xFF, 0x00, 0x01}},
        {1, kOff, 0x0001, 0, {0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4}},
        // Only the low four bits of a level count.
        {15, kDim, 0x0180, 31, {0x01, 0xC5, 0x80, 0x01, 0xF0, 0x36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.body));
        EXPECT_EQ(hex(makeReport(c.house, c.function, c.mask, c.level)), hex(message(c.body)));
    }
}

// Three FFs are still written out and five are shortened; a run of four is not pinned here.
TEST(HexBytes, ShortensRunsOfFF) {
    EXPECT_EQ(hexBytes(Bytes{}), "");
    EXPECT_EQ(hexBytes(Bytes{0x01, 0xab}), "01 AB");
    EXPECT_EQ(hexBytes(Bytes{0xFF, 0xFF, 0xFF, 0x04}), "FF FF FF 04");
    EXPECT_EQ(hexBytes(simtest::frame({0x04})), "FFx16 04");
    EXPECT_EQ(hexBytes(Bytes{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "12 FFx5");
}
