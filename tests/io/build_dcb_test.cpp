// Mode strings: BuildCommDCB sets the four line fields and nothing else,
// and leaves the DCB alone when the string is malformed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "win16.h"

namespace {

// A DCB with every byte set, so that a field written by mistake shows.
DCB patterned() {
    DCB dcb;
    // The fill reaches padding and bit-fields too, so two patterned DCBs match byte for byte and
    // memcmp can compare them whole.
    std::memset(&dcb, 0xA5, sizeof dcb);
    return dcb;
}

struct Good {
    const char* definition;
    WORD baud;
    BYTE parity;
    BYTE byteSize;
    BYTE stopBits;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Good. Without it a failing case would be printed as raw bytes.
void PrintTo(const Good& c, std::ostream* os) {
    *os << '"' << c.definition << '"';
}

class BuildGood : public ::testing::TestWithParam<Good> {};

TEST_P(BuildGood, SetsTheFourLineFieldsOnly) {
    const Good& c = GetParam();
    DCB dcb = patterned();
    ASSERT_EQ(BuildCommDCB(c.definition, &dcb), 0);

    // The expected DCB starts from the same pattern and gets just the four fields. The single
    // checks below say which field is wrong; the memcmp then catches a write anywhere else.
    DCB expected = patterned();
    expected.BaudRate = c.baud;
    expected.Parity = c.parity;
    expected.ByteSize = c.byteSize;
    expected.StopBits = c.stopBits;
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(std::memcmp(&dcb, &expected, sizeof dcb), 0) << "a field beyond the four changed";
}

// The rows cover optional and lower-case port prefixes, either case of the parity letter and
// blanks after separators. Two rows use short rates: 96 has to give 9600, and 19 has to give
// 19200.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildGood,
    ::testing::Values(Good{"COM1:600,n,8,1", 600, NOPARITY, 8, ONESTOPBIT},
                      Good{"COM3:600,n,8,1", 600, NOPARITY, 8, ONESTOPBIT},
                      Good{"com2:9600,E,7,2", 9600, EVENPARITY, 7, TWOSTOPBITS},
                      Good{"600,n,8,1", 600, NOPARITY, 8, ONESTOPBIT},
                      Good{"1200,o,8,1", 1200, ODDPARITY, 8, ONESTOPBIT},
                      Good{"COM4: 2400, m, 6, 1", 2400, MARKPARITY, 6, ONESTOPBIT},
                      Good{"300,S,5,1.5", 300, SPACEPARITY, 5, ONE5STOPBITS},
                      Good{"COM1:96,n,8,1", 9600, NOPARITY, 8, ONESTOPBIT},
                      Good{"COM1:19,n,8,1", 19200, NOPARITY, 8, ONESTOPBIT},
                      Good{"57600,n,8,1", 57600, NOPARITY, 8, ONESTOPBIT}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "COM1:600,n,8,1" becomes
        // COM1_600_n_8_1. Names must also be unique in the suite: two definitions that differ only
        // in punctuation would collide.
        std::string name;
        for (const char* p = info.param.definition; *p; p++) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST(BuildCommDCB, TrailingFieldsMayBeLeftOutAndKeepTheirValues) {
    DCB dcb = patterned();
    ASSERT_EQ(BuildCommDCB("COM1:4800", &dcb), 0);
    EXPECT_EQ(dcb.BaudRate, 4800);
    EXPECT_EQ(dcb.Parity, 0xA5);
    // The second call reuses the DCB from the first. Baud goes from 4800 to 2400 and parity is now
    // set, while the byte size has been named by neither string and still holds the pattern.
    ASSERT_EQ(BuildCommDCB("2400,e", &dcb), 0);
    EXPECT_EQ(dcb.BaudRate, 2400);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.ByteSize, 0xA5);
}

class BuildBad : public ::testing::TestWithParam<const char*> {};

TEST_P(BuildBad, IsRefusedAndLeavesTheDcbAlone) {
    DCB dcb = patterned();
    EXPECT_LT(BuildCommDCB(GetParam(), &dcb), 0);
    DCB untouched = patterned();
    EXPECT_EQ(std::memcmp(&dcb, &untouched, sizeof dcb), 0);
}

// Each string breaks the syntax or a range. 70000, for one, does not fit a 16-bit WORD and would
// wrap to 4464 if it were merely cut down. An empty field between or after commas is refused,
// unlike trailing fields that are absent altogether.
INSTANTIATE_TEST_SUITE_P(Table, BuildBad,
                         ::testing::Values("", "COM1:", "COM1600,n,8,1", "LPT1:600,n,8,1",
                                           "COM1:600,x,8,1", "COM1:600,n,9,1", "COM1:600,n,3,1",
                                           "COM1:600,n,8,3", "COM1:600,n,8,1,1", "COM1:abc,n,8,1",
                                           "COM1:0,n,8,1", "COM1:70000,n,8,1", "COM1:600,,8,1",
                                           "COM1:600,n,8,", "COM1:600,no,8,1", "COM1:-600,n,8,1",
                                           "COMx:600,n,8,1", "600;n;8;1"));

TEST(BuildCommDCB, NullArgumentsAreRefused) {
    DCB dcb = patterned();
    EXPECT_LT(BuildCommDCB(nullptr, &dcb), 0);
    EXPECT_LT(BuildCommDCB("600,n,8,1", nullptr), 0);
}

}  // namespace
