// What x10d keeps for a window that reads slowly or not at all: whole
// messages in their order, the one begun finished before the next, and past
// 64 KiB (65536 bytes) the oldest reports dropped whole, never a reply and
// never the message begun.
#include "window_output.h"

#include <gtest/gtest.h>

#include "bytes.h"

using daemontest::Bytes;
using daemontest::join;
using daemontest::message;
using x10d::WindowMessage;
using x10d::WindowOutput;

namespace {

// Report number n: On of house code A, its units' mask the number.
Bytes report(unsigned n) {
    const auto lo = static_cast<uint8_t>(n & 0xFF);
    const auto hi = static_cast<uint8_t>(n >> 8);
    return message({0x01, 0x62, lo, hi, 0x00, static_cast<uint8_t>(0x62 + lo + hi)});
}

const Bytes kReply = join({message({0x01}), message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2})});

// A port that takes at most `room` bytes, then nothing until given more.
struct Port {
    size_t room = 0;
    Bytes got;
    WindowOutput::Writer writer() {
        return [this](const uint8_t* bytes, size_t count) {
            const size_t n = std::min(room, count);
            got.insert(got.end(), bytes, bytes + n);
            room -= n;
            return n;
        };
    }
};

}  // namespace

TEST(DaemonWindowOutput, AMessageBegunIsFinishedBeforeTheNextInTheirOrder) {
    WindowOutput out;
    Port port;
    port.room = 5;
    EXPECT_EQ(out.push(report(1), WindowMessage::Report), 0u);
    out.flush(port.writer());
    EXPECT_EQ(out.kept(), 7u);  // 12 bytes, 5 taken
    EXPECT_EQ(out.push(kReply, WindowMessage::Reply), 0u);
    EXPECT_EQ(out.push(report(2), WindowMessage::Report), 0u);
    port.room = 10;
    out.flush(port.writer());
    EXPECT_EQ(out.kept(), 28u);
    port.room = 1000;
    out.flush(port.writer());
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.kept(), 0u);
    EXPECT_EQ(port.got, join({report(1), kReply, report(2)}));
}

TEST(DaemonWindowOutput, PastTheBoundTheOldestReportsNotBegunGoWholeAndNoReply) {
    WindowOutput out;
    Port port;
    port.room = 5;
    out.push(report(1), WindowMessage::Report);
    out.flush(port.writer());                // report 1 begun: 7 of its bytes kept
    out.push(kReply, WindowMessage::Reply);  // 19 bytes
    // 7 + 19 + 12 x 5459 = 65534 bytes: within 65536, nothing dropped.
    for (unsigned n = 2; n <= 5460; n++) {
        ASSERT_EQ(out.push(report(n), WindowMessage::Report), 0u) << n;
    }
    EXPECT_EQ(out.kept(), 65534u);
    // One more is 65546: report 2 goes, the oldest neither begun nor a reply.
    EXPECT_EQ(out.push(report(5461), WindowMessage::Report), 1u);
    EXPECT_EQ(out.push(report(5462), WindowMessage::Report), 1u);
    EXPECT_EQ(out.kept(), 65534u);
    port.room = 1'000'000;
    out.flush(port.writer());
    Bytes expected = join({report(1), kReply});
    for (unsigned n = 4; n <= 5462; n++) {
        const Bytes r = report(n);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(port.got, expected);
}

TEST(DaemonWindowOutput, RepliesAreKeptPastTheBoundAndAClearDropsAll) {
    WindowOutput out;
    for (unsigned n = 1; n <= 6000; n++) {
        ASSERT_EQ(out.push(report(n), WindowMessage::Reply), 0u);
    }
    EXPECT_EQ(out.kept(), 72000u);
    EXPECT_EQ(out.messages(), 6000u);
    out.clear();
    EXPECT_TRUE(out.empty());
    Port port;
    port.room = 100;
    out.flush(port.writer());
    EXPECT_TRUE(port.got.empty());
}
