// The serial link on a real pseudo-terminal: single-byte I/O, finding the
// start of a message, the input count watch, and reading replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/x10.h"
#include "support/port_fixture.h"
#include "testing.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Tests that need the first port call open() before arrive() queues input; the others pick a port
// themselves or leave cid negative to stand for no open port.
class LinkTest : public testsupport::PortFixture {
  protected:
    // The port index counts from zero, so 0 is COM1 and 2 is COM3.
    void open() { ASSERT_EQ(OpenAndSetCommPort(hInst, 0), 1) << "the pty did not open as COM1"; }

    // Every WM_USER posted so far, as the wParam it carried.
    std::vector<WPARAM> postedUserMessages() {
        std::vector<WPARAM> found;
        MSG msg;
        // PM_REMOVE empties the queue and messages other than WM_USER are dropped, so a later call
        // reports only what was posted since this one.
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_USER) {
                found.push_back(msg.wParam);
            }
        }
        return found;
    }
};

Bytes ff(int n) {
    // Parentheses choose the constructor taking a count and a value; braces would ask for a list
    // of two elements.
    return Bytes(n, 0xFF);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

struct SyncCase {
    const char* name;
    Bytes input;
    int result;
    int next;  // the byte get_com gives after sync_up, -1 for none
};

TEST_F(LinkTest, SyncUpFindsSixFFAndStopsRightAfterThem) {
    // In the first case the 0x00 after five FF restarts the count, so only the following six
    // complete it and 0x01 is next. With seven FF, sync_up returns at the sixth and leaves the
    // last one for get_com.
    const SyncCase cases[] = {
        {"a short run is not enough", ff(5) + Bytes{0x00} + ff(6) + Bytes{0x01}, 1, 0x01},
        {"a seventh FF stays queued", ff(7) + Bytes{0x01}, 1, 0xFF},
        {"no run at all consumes everything", Bytes{0x41, 0x42}, 0, -1},
        {"leading noise is skipped", Bytes{0x12, 0x00, 0x13} + ff(6) + Bytes{0x7E}, 1, 0x7E},
    };
    open();
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        arrive(c.input);
        EXPECT_EQ(sync_up(), c.result);
        EXPECT_EQ(get_com(), c.next);
        // Empties the queue between cases; otherwise the 0x01 behind the seventh FF would come
        // ahead of the next case's input.
        while (get_com() != -1) {
        }
    }
}

TEST_F(LinkTest, ControlBytesReachTheProgramUnchanged) {
    open();
    // These are values a terminal could act on or translate, such as XON, XOFF, CR and LF. 0xFF
    // must come back as 255, distinct from the -1 that means no byte.
    const Bytes data{0x00, 0x11, 0x13, 0xFF, 0x0D, 0x0A, 0x7F};
    arrive(data);
    for (uint8_t b : data) {
        EXPECT_EQ(get_com(), b);
    }
    EXPECT_EQ(get_com(), -1) << "get_com must not wait for a byte";
}

TEST_F(LinkTest, ProcessCommPostsOnceEnoughBytesAreQueued) {
    open();
    expecting = 19;
    arrive(ff(18));
    ProcessComm(hWnd);
    EXPECT_TRUE(postedUserMessages().empty()) << "18 of 19 bytes must not complete the wait";

    arrive(ff(2));  // now 20 queued
    ProcessComm(hWnd);
    // The message carries the number queued, 20, not the 19 awaited. It also shows that the first
    // call left its 18 bytes in place.
    EXPECT_EQ(postedUserMessages(), std::vector<WPARAM>{20});

    expecting = 0;
    ProcessComm(hWnd);
    EXPECT_TRUE(postedUserMessages().empty()) << "nothing is awaited";
}

TEST_F(LinkTest, WithoutAPortNothingIsWrittenOrRead) {
    ASSERT_LT(cid, 0);
    put_com(0x55);
    EXPECT_TRUE(pty.receive(1, 200).empty());
    EXPECT_EQ(get_com(), -1);
    EXPECT_EQ(sync_up(), 0);
    // A positive count alone must not cause a post while no port is open.
    expecting = 12;
    ProcessComm(hWnd);
    EXPECT_TRUE(postedUserMessages().empty());
}

TEST_F(LinkTest, ThirdPortOpensTheDeviceOfCom3AtSixHundredBaud) {
    testsupport::PtyPair com3;
    setenv("X10_COM3", com3.path().c_str(), 1);
    // With COM1 pointing nowhere, success proves that index 2 took its path from X10_COM3.
    setenv("X10_COM1", "/nonexistent/com1", 1);
    ASSERT_EQ(OpenAndSetCommPort(hInst, 2), 1);
    termios t = com3.lineSettings();
    EXPECT_EQ(cfgetospeed(&t), B600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    // Software flow control has to be off, or 0x11 and 0x13 would be swallowed as control
    // characters instead of arriving as data.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    put_com(0x04);
    EXPECT_EQ(com3.receive(1, 10000), Bytes{0x04});
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LinkTest, DeviceThatCannotBeOpenedShowsItsBox) {
    // A device that is not there, and one that is no serial line.
    for (const char* device : {"/nonexistent/ttyUSB9", "/dev/null"}) {
        SCOPED_TRACE(device);
        // Each failed open adds a box, so clearing first makes the size check count this device's
        // alone.
        boxes.clear();
        setenv("X10_COM1", device, 1);
        EXPECT_EQ(OpenAndSetCommPort(hInst, 0), 0);
        EXPECT_LT(cid, 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Cannot open port ");
        EXPECT_EQ(boxes[0].caption, "X10");
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION));
        put_com(0x04);  // nothing open: dropped, no harm
        EXPECT_EQ(get_com(), -1);
    }
}

struct ClockReplyCase {
    const char* name;
    Bytes reply;
    int result;
    uint16_t hours, minutes, days;
    int16_t hc;
};

TEST_F(LinkTest, ClockReplyIsReadAndChecked) {
    // After the six FF come a status byte, minutes, hours, days, house and checksum. The checksum
    // is the low byte of the sum of the four between, without the status: 2D + 0D + 04 + 60 = 9E,
    // and for house J 00 + 08 + 40 + F0 = 138, kept as 38. The house code comes from the high
    // nibble through a mapping that is not in numeric order: 6 gives 0, F gives 9, C gives 15.
    const ClockReplyCase cases[] = {
        {"Wednesday 13:45, house A", ff(6) + Bytes{0x00, 0x2D, 0x0D, 0x04, 0x60, 0x9E}, 0, 13, 45,
         0x04, 0},
        {"low nibble of the house byte is ignored",
         ff(6) + Bytes{0x01, 0x2D, 0x0D, 0x04, 0x6F, 0xAD}, 0, 13, 45, 0x04, 0},
        {"house J", ff(6) + Bytes{0x00, 0x00, 0x08, 0x40, 0xF0, 0x38}, 0, 8, 0, 0x40, 9},
        {"wrong checksum still stores the values",
         ff(6) + Bytes{0x00, 0x2D, 0x0D, 0x04, 0x60, 0x9F}, -1, 13, 45, 0x04, 0},
        {"noise before the reply is skipped",
         Bytes{0x00, 0x42} + ff(6) + Bytes{0x00, 0x05, 0x17, 0x01, 0xC0, 0xDD}, 0, 23, 5, 0x01, 15},
    };
    open();
    for (const ClockReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        arrive(c.reply);
        // Starting values that no case expects reveal an output that was never written.
        uint16_t hours = 99, minutes = 99, days = 99;
        int16_t hc = -1;
        EXPECT_EQ(get_x10_time(&hours, &minutes, &days, &hc), c.result);
        EXPECT_EQ(hours, c.hours);
        EXPECT_EQ(minutes, c.minutes);
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(hc, c.hc);
    }
}

TEST_F(LinkTest, ClockReplyThatRunsOutKeepsWhatWasRead) {
    open();
    // The bytes end after the hours, so minutes and hours must be stored as they arrive rather
    // than together once the reply is complete.
    arrive(ff(6) + Bytes{0x00, 0x2D, 0x0D});
    uint16_t hours = 99, minutes = 99, days = 99;
    int16_t hc = 7;
    EXPECT_EQ(get_x10_time(&hours, &minutes, &days, &hc), -1);
    EXPECT_EQ(minutes, 45);
    EXPECT_EQ(hours, 13);
    EXPECT_EQ(days, 99) << "a value whose byte never came keeps what it held";
    EXPECT_EQ(hc, 7);
}

TEST_F(LinkTest, RepliesAreTakenOutOfTheQueueAndNothingMore) {
    open();
    const Bytes ack = ff(6) + Bytes{0x01};
    // The report's last byte is again a sum without the status: 62 + 00 + 80 + 00 = E2.
    const Bytes report = ff(6) + Bytes{0x01, 0x62, 0x00, 0x80, 0x00, 0xE2};
    // Acknowledgement alone, then acknowledgement and report; a byte after
    // each stays for whoever reads next.
    arrive(ack + Bytes{0x5A});
    x10rc(0);
    EXPECT_EQ(get_com(), 0x5A);
    arrive(ack + report + Bytes{0xA5});
    // With 1 the call takes both messages, 7 and 12 bytes, 19 in all; with 0 it takes just the
    // first 7.
    x10rc(1);
    EXPECT_EQ(get_com(), 0xA5);
    // A bad report checksum changes nothing in what is consumed.
    arrive(ack + ff(6) + Bytes{0x01, 0x62, 0x00, 0x80, 0x00, 0x00, 0x3C});
    x10rc(1);
    EXPECT_EQ(get_com(), 0x3C);
}
