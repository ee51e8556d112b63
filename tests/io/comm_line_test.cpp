// DCB line settings to termios and back, on the conversion itself: every
// data size and parity reaches the flags (a pseudo-terminal would not keep
// them), impossible values are refused, and reading back gives the DCB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commline.h"

namespace {

struct Case {
    // Doubles as the test name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    WORD baud;
    BYTE byteSize, parity, stopBits;
    speed_t speed;
    tcflag_t size;
    tcflag_t parityFlags;  // PARENB, PARODD, CMSPAR as set
    // True for two stop bits and for 1.5, since termios has a single flag for anything longer than
    // one.
    bool cstopb;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Conversion : public ::testing::TestWithParam<Case> {};

DCB dcbOf(const Case& c) {
    // Value-initialised, so the flow control fields are zero and ask for no handshake.
    DCB dcb{};
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    return dcb;
}

TEST_P(Conversion, ReachesTheFlagsAndReadsBack) {
    const Case& c = GetParam();
    termios t{};
    // The order matters: the raw setup provides CLOCAL and CREAD, and the conversion that follows
    // has to leave them set, as checked below.
    platform::comm::makeRawLine(t);
    ASSERT_EQ(platform::comm::toTermios(dcbOf(c), t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    // Masking the whole group makes a stray bit fail as well as a missing one. Mark parity needs
    // all three flags; space parity is the same without PARODD.
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);

    // The fields are spoiled with values that no row uses, so a field that fromTermios fails to
    // write cannot pass by still holding the right answer.
    DCB back = dcbOf(c);
    back.BaudRate = 0;
    back.ByteSize = 0;
    back.Parity = 0xEE;
    // The 1.5 request stays with the DCB; everything else comes from the flags.
    back.StopBits = c.stopBits == ONE5STOPBITS ? ONE5STOPBITS : 0xEE;
    platform::comm::fromTermios(t, back);
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.ByteSize, c.byteSize);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(
        Case{"b600_n81", 600, 8, NOPARITY, ONESTOPBIT, B600, CS8, 0, false},
        Case{"b9600_e72", 9600, 7, EVENPARITY, TWOSTOPBITS, B9600, CS7, PARENB, true},
        Case{"b1200_o81", 1200, 8, ODDPARITY, ONESTOPBIT, B1200, CS8, PARENB | PARODD, false},
        Case{"b2400_m61", 2400, 6, MARKPARITY, ONESTOPBIT, B2400, CS6, PARENB | PARODD | CMSPAR,
             false},
        Case{"b300_s5_1_5", 300, 5, SPACEPARITY, ONE5STOPBITS, B300, CS5, PARENB | CMSPAR, true},
        Case{"b110_n52", 110, 5, NOPARITY, TWOSTOPBITS, B110, CS5, 0, true},
        Case{"b57600_n81", 57600, 8, NOPARITY, ONESTOPBIT, B57600, CS8, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conversion, FlowControlFollowsTheDcb) {
    struct Flow {
        BYTE outX, inX, cts, rts;
        // Expected value of IXON, IXOFF and IXANY together. No row lists IXANY, so it must always
        // end up cleared.
        tcflag_t iflags;
        // termios has one switch for both hardware directions, so either fOutxCtsFlow or fRtsflow
        // is enough to turn it on.
        bool crtscts;
    };
    for (const Flow& f :
         {Flow{0, 0, 0, 0, 0, false}, Flow{1, 0, 0, 0, IXON, false}, Flow{0, 1, 0, 0, IXOFF, false},
          Flow{1, 1, 1, 0, IXON | IXOFF, true}, Flow{0, 0, 0, 1, 0, true}}) {
        // Names the failing row by its four inputs: "1110" is both XON/XOFF directions plus CTS,
        // without RTS.
        SCOPED_TRACE(std::to_string(f.outX) + std::to_string(f.inX) + std::to_string(f.cts) +
                     std::to_string(f.rts));
        termios t{};
        platform::comm::makeRawLine(t);
        t.c_iflag |= IXON | IXOFF | IXANY;  // left over from before: must go
        t.c_cflag |= CRTSCTS;
        // Parity and StopBits stay zero, which means no parity and one stop bit, so the conversion
        // has nothing to refuse.
        DCB dcb{};
        dcb.BaudRate = 600;
        dcb.ByteSize = 8;
        dcb.fOutX = f.outX;
        dcb.fInX = f.inX;
        dcb.fOutxCtsFlow = f.cts;
        dcb.fRtsflow = f.rts;
        ASSERT_EQ(platform::comm::toTermios(dcb, t), 0);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), f.iflags);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, f.crtscts);
    }
}

TEST(Conversion, ImpossibleValuesAreRefusedAndChangeNothing) {
    struct Bad {
        const char* what;
        WORD baud;
        BYTE byteSize, parity, stopBits;
        int expected;
    };
    // Each row has one thing wrong, so the code returned can be tied to it. In the last row both
    // values are valid alone and only the pair is refused; 1.5 stop bits with 5 data bits passes
    // in the table above.
    const Bad cases[] = {
        {"baud 1234", 1234, 8, NOPARITY, ONESTOPBIT, IE_BAUDRATE},
        {"baud 0", 0, 8, NOPARITY, ONESTOPBIT, IE_BAUDRATE},
        {"4 data bits", 600, 4, NOPARITY, ONESTOPBIT, IE_BYTESIZE},
        {"9 data bits", 600, 9, NOPARITY, ONESTOPBIT, IE_BYTESIZE},
        {"parity 5", 600, 8, 5, ONESTOPBIT, IE_DEFAULT},
        {"stop bits 3", 600, 8, NOPARITY, 3, IE_DEFAULT},
        {"1.5 stop bits with 8 data bits", 600, 8, NOPARITY, ONE5STOPBITS, IE_DEFAULT},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        termios t{};
        platform::comm::makeRawLine(t);
        // Taken after the raw setup, so the comparison shows that a refusal comes before any flag
        // is written, including flags for the fields that were valid.
        termios before = t;
        DCB dcb{};
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        EXPECT_EQ(platform::comm::toTermios(dcb, t), c.expected);
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    }
}

TEST(Conversion, TheRawLinePassesEveryByte) {
    // Starts from a cooked 7-bit line with parity, two stop bits and hardware flow control, so
    // that the raw setup has to clear these bits. On a zeroed termios most of the checks below
    // would pass without any work.
    termios t{};
    t.c_iflag = ICRNL | IXON | ISTRIP | INPCK | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS;
    platform::comm::makeRawLine(t);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INPCK | BRKINT | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // CSIZE is a multi-bit field, so CS7 must be replaced by CS8, not combined with it. Equality
    // with CS8 also proves the other three flags are off.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // With VMIN 1 and VTIME 0 a blocking read waits for at least one byte and has no timeout.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The speed was never set here, so B600 is the default that makeRawLine itself supplies.
    EXPECT_EQ(cfgetospeed(&t), B600);
}

}  // namespace
