// The program's port on a real pseudo-terminal, where the driver is made to
// fail or to report line errors through device calls of the test's own:
// a byte read while an error is pending, a port whose settings the device
// refuses, and flow control and NUL stripping left on the port from before.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "app/x10.h"
#include "comm.h"
#include "support/device_lock.h"
#include "support/port_fixture.h"
#include "testing.h"

using Bytes = std::vector<uint8_t>;

namespace {

using PortTest = testsupport::PortFixture;

TEST_F(PortTest, GetComKeepsTheByteThatCameWithALineError) {
    platform::comm::LineErrorCounts counts;
    platform::comm::setDeviceCalls(
        {.errorCounts = [&counts](int, platform::comm::LineErrorCounts* c) {
            *c = counts;
            return 0;
        }});
    ASSERT_EQ(OpenAndSetCommPort(hInst, 0), 1);
    arrive({0x41, 0x42});
    counts.overrun++;  // the device lost a byte; the driver's reads are negated until told

    EXPECT_EQ(get_com(), 0x41);
    EXPECT_EQ(get_com(), 0x42);
    EXPECT_EQ(get_com(), -1);
    COMSTAT stat{};
    EXPECT_EQ(GetCommError(cid, &stat), CE_OVERRUN) << "the error was pending all along";
}

TEST_F(PortTest, APortWhoseSettingsTheDeviceRefusesIsClosedWithItsBox) {
    platform::comm::setDeviceCalls({.setLine = [](int, int, const termios*) {
        errno = EIO;
        return -1;
    }});
    EXPECT_EQ(OpenAndSetCommPort(hInst, 0), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot set port parameters ");
    EXPECT_EQ(boxes[0].caption, "X10");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(boxes[0].owner, hWnd);

    // The port is closed: its lock is free for another program, and it opens again.
    COMSTAT stat{};
    EXPECT_EQ(GetCommError(0, &stat), CE_MODE);
    ASSERT_NO_FATAL_FAILURE(testsupport::expectDeviceLockFree(pty.path()));
    platform::comm::setDeviceCalls({});
    EXPECT_EQ(OpenComm("COM1:", 256, 128), 0);
}

TEST_F(PortTest, FlowControlAndNulStrippingLeftOnThePortAreTurnedOff) {
    // The port was last set up with XON/XOFF both ways and NUL bytes
    // stripped, which the driver remembers; the close put the device back
    // as it was, and another program that does not has left XON/XOFF on it.
    int before = OpenComm("COM1:", 256, 128);
    ASSERT_EQ(before, 0);
    DCB dcb{};
    ASSERT_EQ(GetCommState(before, &dcb), 0);
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fNull = 1;
    ASSERT_EQ(SetCommState(&dcb), 0);
    ASSERT_EQ(CloseComm(before), 0);
    termios left = pty.lineSettings();
    left.c_iflag |= IXON | IXOFF;
    pty.setLineSettings(left);
    ASSERT_EQ(pty.lineSettings().c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));

    ASSERT_EQ(OpenAndSetCommPort(hInst, 0), 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(pty.lineSettings().c_iflag & (IXON | IXOFF | IXANY), 0u);

    const Bytes data{0x00, 0x11, 0x13, 0x00, 0x13, 0x11};
    arrive(data);
    for (uint8_t b : data) {
        EXPECT_EQ(get_com(), b);
    }
    EXPECT_EQ(get_com(), -1);
    for (uint8_t b : data) {
        put_com(b);
    }
    EXPECT_EQ(pty.receive(data.size(), 10000), data);
}

}  // namespace
