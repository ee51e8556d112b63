// Every frame the program writes, byte for byte, against the simulated
// interface at the far end of a pseudo-terminal, which must accept each one
// and carry it out; and the interface's answers read back whole.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/x10.h"
#include "support/peer.h"
#include "support/program_state.h"
#include "testing.h"

using testsupport::Bytes;

namespace {

// Each test opens the program's serial port on a simulated interface, calls the program's own send
// functions, and compares the bytes at both ends. The wait helpers process events while they poll,
// so a timer left running can fire in the middle of a test. Tests that send a clock request
// therefore kill its exchange timer and read the reply themselves.
class FramesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("X10_COM1", peer.path().c_str(), 1);
        testsupport::createProbeWindow();
        ASSERT_EQ(OpenAndSetCommPort(hInst, 0), 1);
    }
    void TearDown() override { testsupport::resetProgramState(); }

    // Waits (ten seconds at most) until the driver has queued `count` bytes
    // from the interface.
    int waitQueued(int count) {
        // Starting from zero makes the loop query the driver at least once for a positive count.
        // On a timeout the smaller count is returned, and callers compare for equality, so missing
        // bytes and surplus ones already queued both fail.
        COMSTAT stat{};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stat.cbInQue < count && std::chrono::steady_clock::now() < deadline) {
            platform::testing::processEventsFor(5);
            GetCommError(cid, &stat);
        }
        return stat.cbInQue;
    }

    // Waits (ten seconds at most) until the interface has sent more than
    // `count` bytes.
    void waitSentMoreThan(size_t count) {
        // A timeout is silent here, so the caller has to check the sent count again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (peer.sentCount() <= count && std::chrono::steady_clock::now() < deadline) {
            platform::testing::processEventsFor(5);
        }
    }

    // As a fixture member it exists before SetUp reads its path and outlives TearDown.
    testsupport::Peer peer;
};

struct FrameCase {
    const char* name;
    std::function<void()> send;
    // Leaves out the sixteen 0xFF bytes that the test puts before every frame.
    Bytes afterPreamble;
    // May be null, in which case only the bytes and the presence of an answer are checked.
    std::function<void(cp290sim::PtyServer&)> carriedOut;
};

}  // namespace

TEST_F(FramesTest, EveryFrameIsWrittenByteForByteAndCarriedOut) {
    using cp290sim::PtyServer;
    // Unit masks count down from the top bit: unit 1 is 0x8000, unit 12 is 0x0010, unit 16 is
    // 0x0001, sent low byte first. The checksum leaves out the leading 0x01 and keeps eight bits:
    // for all of B on, 02+E0+FF+FF is 0x2E0, sent as E0. A dim level fills the high four bits of
    // the function byte, so 24 (0x18) becomes 8. The cases share one peer, so B is switched on
    // before the case that expects it off.
    const FrameCase cases[] = {
        {"On for A1",
         [] { directcommand(FUNC_ON, 0, 0x8000, 0); },
         {0x01, 0x02, 0x60, 0x00, 0x80, 0xE2},
         [](PtyServer& s) { EXPECT_TRUE(s.module(0, 1).on); }},
        {"Dim level 8 for A3",
         [] { directcommand(FUNC_DIM, 0, 0x2000, 8); },
         {0x01, 0x85, 0x60, 0x00, 0x20, 0x05},
         [](PtyServer& s) { EXPECT_EQ(s.module(0, 3).level, 8); }},
        {"Off for all units of M",
         [] { directcommand(FUNC_OFF, 12, 0xFFFF, 0); },
         {0x01, 0x03, 0x00, 0xFF, 0xFF, 0x01},
         [](PtyServer& s) { EXPECT_FALSE(s.module(12, 16).on); }},
        {"Off for B16",
         [] { directcommand(FUNC_OFF, 1, 0x0001, 0); },
         {0x01, 0x03, 0xE0, 0x01, 0x00, 0xE4},
         nullptr},
        {"all units of B on: the checksum wraps",
         [] { directcommand(FUNC_ON, 1, 0xFFFF, 0); },
         {0x01, 0x02, 0xE0, 0xFF, 0xFF, 0xE0},
         [](PtyServer& s) { EXPECT_TRUE(s.module(1, 9).on); }},
        {"all units of B off",
         [] { directcommand(FUNC_OFF, 1, 0xFFFF, 0); },
         {0x01, 0x03, 0xE0, 0xFF, 0xFF, 0xE1},
         [](PtyServer& s) { EXPECT_FALSE(s.module(1, 9).on); }},
        {"a dim level of 24 is sent as 8",
         [] { directcommand(FUNC_DIM, 0, 0x2000, 24); },
         {0x01, 0x85, 0x60, 0x00, 0x20, 0x05},
         nullptr},
        {"Up for P12",
         [] { directcommand(FUNC_UP, 15, 0x0010, 0); },
         {0x01, 0x06, 0xC0, 0x10, 0x00, 0xD6},
         [](PtyServer& s) { EXPECT_TRUE(s.module(15, 12).on); }},
        {"base house code P",
         [] { set_housecode(15); },
         {0x00, 0xC0},
         [](PtyServer& s) { EXPECT_EQ(s.baseHouse(), 15); }},
        {"base house code M is the byte 00",
         [] { set_housecode(12); },
         {0x00, 0x00},
         [](PtyServer& s) { EXPECT_EQ(s.baseHouse(), 12); }},
        {"clock 13:45 on a Wednesday",
         [] { set_time(13, 45, 0x04); },
         {0x02, 0x2D, 0x0D, 0x04, 0x3E},
         [](PtyServer& s) {
             EXPECT_EQ(s.clock().hours, 13);
             EXPECT_EQ(s.clock().minutes, 45);
             EXPECT_EQ(s.clock().weekdays, 0x04);
         }},
        {"clock and house code request",
         [] {
             // Nothing reads this reply, so the timer and mouse capture are dropped before they
             // can disturb the cases or tests that follow.
             request_x10_time();
             KillTimer(hWnd, EXCHANGE_TIMER);
             ReleaseCapture();
         },
         {0x04},
         nullptr},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        peer.clearReceived();
        // Must be taken before sending: a quick answer counted here would leave the wait below
        // looking for a second one.
        size_t sentBefore = peer.sentCount();
        c.send();
        Bytes expected(16, 0xFF);
        for (uint8_t b : c.afterPreamble) {
            expected.push_back(b);
        }
        EXPECT_EQ(peer.received(expected.size(), 10000), expected);
        // The interface's answer shows it took the frame whole.
        waitSentMoreThan(sentBefore);
        EXPECT_GT(peer.sentCount(), sentBefore) << "the interface did not answer";
        if (c.carriedOut) {
            c.carriedOut(peer.server());
        }
    }
    // The message is built only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(peer.rejections().empty()) << peer.rejections().front();
}

TEST_F(FramesTest, AnswersAreReadWholeAndNothingMore) {
    // A direct command is answered by an acknowledgement and a report,
    // nineteen bytes; a set-clock frame by the acknowledgement alone.
    directcommand(FUNC_ON, 2, 0x0100, 0);  // C8
    // Seven bytes of acknowledgement plus twelve of report. x10rc(1) consumes both, while x10rc(0)
    // below consumes the acknowledgement alone; get_com() giving -1 shows that nothing is left.
    ASSERT_EQ(waitQueued(19), 19);
    x10rc(1);
    EXPECT_EQ(get_com(), -1) << "the report must be read to its last byte";

    set_time(7, 5, 0x40);
    ASSERT_EQ(waitQueued(7), 7);
    x10rc(0);
    EXPECT_EQ(get_com(), -1);

    // The clock reply carries what was set, with the base house code.
    set_housecode(9);
    // This acknowledgement has to be read off first, or it would stand ahead of the twelve-byte
    // clock reply.
    ASSERT_EQ(waitQueued(7), 7);
    x10rc(0);
    request_x10_time();
    KillTimer(hWnd, EXCHANGE_TIMER);
    ASSERT_EQ(waitQueued(12), 12);
    uint16_t hours = 0, minutes = 0, days = 0;
    int16_t hc = -1;
    EXPECT_EQ(get_x10_time(&hours, &minutes, &days, &hc), 0);
    EXPECT_EQ(hours, 7);
    EXPECT_EQ(days, 0x40);
    EXPECT_TRUE(minutes == 5 || minutes == 6) << "the interface's clock runs on";
    EXPECT_EQ(hc, 9);
    EXPECT_EQ(get_com(), -1);
}

TEST_F(FramesTest, WrongChecksumFromTheInterfaceIsReported) {
    peer.server().setBadChecksum(true);
    request_x10_time();
    KillTimer(hWnd, EXCHANGE_TIMER);
    ASSERT_EQ(waitQueued(12), 12);
    // The hours start out of range and the house code at -1, so the checks below can tell a stored
    // value from an untouched one.
    uint16_t hours = 99, minutes = 99, days = 0;
    int16_t hc = -1;
    EXPECT_EQ(get_x10_time(&hours, &minutes, &days, &hc), -1);
    EXPECT_EQ(hc, 0) << "the values are stored all the same";
    EXPECT_LT(hours, 24);
}

TEST(HouseCodeTables, EveryLetterHasItsCodeBothWays) {
    // The X10 house code assignment, letter by letter.
    struct Letter {
        char letter;
        uint8_t wire;  // housecode_map[index]
    };
    // The code sits in the high four bits: A is 0x60, code 6, so entry 6 of byCode is 0, the index
    // of A. M has code 0, so entry 0 is 12.
    const Letter letters[16] = {
        {'A', 0x60}, {'B', 0xE0}, {'C', 0x20}, {'D', 0xA0}, {'E', 0x10}, {'F', 0x90},
        {'G', 0x50}, {'H', 0xD0}, {'I', 0x70}, {'J', 0xF0}, {'K', 0x30}, {'L', 0xB0},
        {'M', 0x00}, {'N', 0x80}, {'O', 0x40}, {'P', 0xC0},
    };
    // Read by the 4-bit code 0..15: the index of its letter.
    const uint8_t byCode[16] = {12, 4, 2, 10, 14, 6, 0, 8, 13, 5, 3, 11, 15, 7, 1, 9};
    for (int index = 0; index < 16; index++) {
        SCOPED_TRACE(letters[index].letter);
        EXPECT_EQ(housecode_map[index], letters[index].wire);
    }
    for (int code = 0; code < 16; code++) {
        SCOPED_TRACE(code);
        EXPECT_EQ(housecode_unmap[code], byCode[code]);
    }
}
