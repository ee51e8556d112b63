// The window's virtual interface, driven by a fake clock and the literal
// bytes the window writes: each whole frame a request with the window's
// wait, frames cut short or malformed dropped as the interface drops them,
// the answer written back as the interface sent it, and the line's reports
// and other clients' commands held while the window's request is out.
#include "virtual.h"

#include <gtest/gtest.h>

#include <string>

#include "bytes.h"

using daemontest::Bytes;
using daemontest::frame;
using daemontest::join;
using daemontest::message;
using namespace x10d;
using std::chrono::milliseconds;

namespace {

// Stands in for the daemon: it keeps what the interface writes and queues but answers nothing, so
// each test plays the line by calling answered(). Entry i of kinds belongs to entry i of written.
struct Recorder : VirtualOwner {
    std::vector<Bytes> written;
    std::vector<WindowMessage> kinds;  // of each write
    std::vector<Request> queued;
    // queue() adds one before returning, so the first ticket is 41.
    Ticket last = 40;

    void writeWindow(const std::vector<uint8_t>& bytes, WindowMessage kind) override {
        written.push_back(bytes);
        kinds.push_back(kind);
    }
    Ticket queue(Request request) override {
        queued.push_back(std::move(request));
        return ++last;
    }
    Bytes all() const {
        Bytes b;
        for (const Bytes& w : written) {
            b.insert(b.end(), w.begin(), w.end());
        }
        return b;
    }
};

class DaemonVirtual : public ::testing::Test {
  protected:
    Recorder owner;
    VirtualInterface window{9, owner};
    const TimePoint t0 = TimePoint{} + std::chrono::hours(1);

    Answer done(Ticket ticket, Bytes reply) {
        return Answer{9, ticket, Outcome::Done, std::move(reply)};
    }
};

// After the preamble come command, function, house code, mask with its low byte first, and
// checksum. The checksum is the low byte of the sum of what follows the command: 0x02 + 0x60 +
// 0x00 + 0x80 = 0xE2. The bytes 0x00, 0x80 are mask 0x8000, unit 1.
const Bytes kOnA1 = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
const Bytes kOffB16 = frame({0x01, 0x03, 0xE0, 0x01, 0x00, 0xE4});

struct FrameCase {
    const char* name;
    Bytes frame;
    Expect expect;
    int waitMs;
    // Compared, like the mask, only in Expect::Direct rows; the others leave them 0.
    int function, hc;
    uint16_t mask;
};

}  // namespace

// The wait depends on the frame: 2 s for On or Off of one unit and for clock and base frames, 10 s
// for Dim, Fade or Up of one unit or Off of a whole house code, 20 s for Dim or Fade of a whole
// house code. In Dim 8 the function byte 0x85 holds level 8 in its high four bits and function 5
// in its low four.
TEST_F(DaemonVirtual, EachWholeFrameIsARequestWithTheWindowsWait) {
    const FrameCase cases[] = {
        {"clock request", frame({0x04}), Expect::Clock, 2000, 0, 0, 0},
        {"base house code P", frame({0x00, 0xC0}), Expect::Ack, 2000, 0, 0, 0},
        {"clock 13:45 Wednesday", frame({0x02, 0x2D, 0x0D, 0x04, 0x3E}), Expect::Ack, 2000, 0, 0,
         0},
        {"On A1", kOnA1, Expect::Direct, 2000, 2, 0, 0x8000},
        {"Off B16", kOffB16, Expect::Direct, 2000, 3, 1, 0x0001},
        {"Dim 8 A3", frame({0x01, 0x85, 0x60, 0x00, 0x20, 0x05}), Expect::Direct, 10000, 5, 0,
         0x2000},
        {"Fade A3", frame({0x01, 0x04, 0x60, 0x00, 0x20, 0x84}), Expect::Direct, 10000, 4, 0,
         0x2000},
        {"Up A3", frame({0x01, 0x06, 0x60, 0x00, 0x20, 0x86}), Expect::Direct, 10000, 6, 0, 0x2000},
        {"all units off M", frame({0x01, 0x03, 0x00, 0xFF, 0xFF, 0x01}), Expect::Direct, 10000, 3,
         12, 0xFFFF},
        {"all lamps dim 8 A", frame({0x01, 0x85, 0x60, 0xFF, 0xFF, 0xE3}), Expect::Direct, 20000, 5,
         0, 0xFFFF},
        {"all lamps fade B", frame({0x01, 0x04, 0xE0, 0xFF, 0xFF, 0xE2}), Expect::Direct, 20000, 4,
         1, 0xFFFF},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No row's request is answered, so a shared interface would still be busy at the next row.
        Recorder fresh;
        VirtualInterface w{9, fresh};
        w.feed(c.frame, t0);
        ASSERT_EQ(fresh.queued.size(), 1u);
        const Request& r = fresh.queued[0];
        EXPECT_EQ(r.client, 9u);
        EXPECT_EQ(r.frame, c.frame);
        EXPECT_EQ(r.expect, c.expect);
        EXPECT_EQ(r.waitMs, c.waitMs);
        ASSERT_TRUE(r.answerBy);
        EXPECT_EQ(*r.answerBy, t0 + milliseconds(c.waitMs));
        if (c.expect == Expect::Direct) {
            EXPECT_EQ(r.function, c.function);
            EXPECT_EQ(r.hc, c.hc);
            EXPECT_EQ(r.mask, c.mask);
        }
        EXPECT_TRUE(w.busy());
        EXPECT_TRUE(fresh.written.empty());
    }
}

TEST_F(DaemonVirtual, FrameInPiecesAfterStrayBytesAndALongPreamble) {
    // Stray bytes, 0xFF too few for a preamble, then 20 of them: the frame
    // goes to the line with its sixteen.
    Bytes bytes = {0x00, 0x42, 0xFF, 0xFF, 0x17};
    bytes.insert(bytes.end(), 4, 0xFF);
    bytes.insert(bytes.end(), kOnA1.begin(), kOnA1.end());
    for (size_t i = 0; i < bytes.size(); i++) {
        window.feed(Bytes{bytes[i]}, t0 + milliseconds(static_cast<int>(i)));
    }
    ASSERT_EQ(owner.queued.size(), 1u);
    EXPECT_EQ(owner.queued[0].frame, kOnA1);
    // The wait runs from the byte that completes the frame: 31 bytes a millisecond apart put the
    // last at t0 + 30 ms, so the answer is due by t0 + 2030 ms.
    EXPECT_EQ(*owner.queued[0].answerBy,
              t0 + milliseconds(static_cast<int>(bytes.size()) - 1 + 2000));
}

TEST_F(DaemonVirtual, FrameLeftHalfWayForASecondIsDroppedAndTheNextIsWhole) {
    window.feed(frame({0x01, 0x02, 0x60}), t0);
    ASSERT_TRUE(window.deadline());
    EXPECT_EQ(*window.deadline(), t0 + milliseconds(1000));
    // Reaching the deadline exactly is enough to drop the half frame; the next test shows that 999
    // ms is not.
    window.poll(t0 + milliseconds(1000));
    EXPECT_FALSE(window.deadline());
    window.feed(kOffB16, t0 + milliseconds(1000));
    ASSERT_EQ(owner.queued.size(), 1u);
    EXPECT_EQ(owner.queued[0].frame, kOffB16);
}

TEST_F(DaemonVirtual, FramePausedUnderASecondStillCounts) {
    window.feed(frame({0x01, 0x02, 0x60}), t0);
    window.feed(Bytes{0x00, 0x80, 0xE2}, t0 + milliseconds(999));
    ASSERT_EQ(owner.queued.size(), 1u);
    EXPECT_EQ(owner.queued[0].frame, kOnA1);
}

TEST_F(DaemonVirtual, MalformedFramesAreDroppedAndTheRestUndisturbed) {
    // The 0x00 ending the frame before it breaks the run of 0xFF, so this preamble is exactly
    // fifteen and its 0x04 must not pass for a clock request. Neither dropped frame is answered,
    // unlike one with a wrong checksum.
    Bytes fifteen(15, 0xFF);
    fifteen.push_back(0x04);
    // No command 0x03; a preamble one short; then a whole Off.
    window.feed(join({frame({0x03, 0x00}), fifteen, kOffB16}), t0);
    ASSERT_EQ(owner.queued.size(), 1u);
    EXPECT_EQ(owner.queued[0].frame, kOffB16);
    EXPECT_TRUE(owner.written.empty());
}

// The right sums are 0xE2 and 0x3E, so both frames are one too high. They are refused without
// reaching the queue and leave no request out.
TEST_F(DaemonVirtual, WrongChecksumIsAnsweredByAFailedAcknowledgementAlone) {
    window.feed(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE3}), t0);
    window.feed(frame({0x02, 0x2D, 0x0D, 0x04, 0x3F}), t0);
    EXPECT_TRUE(owner.queued.empty());
    EXPECT_EQ(owner.all(), join({message({0x00}), message({0x00})}));
    // The window waits for them: replies, which are never dropped.
    EXPECT_EQ(owner.kinds, (std::vector{WindowMessage::Reply, WindowMessage::Reply}));
    EXPECT_FALSE(window.busy());
}

// The reply is handed over without its 0xFF bytes, and six go before each message. A command's
// reply is two messages, the acknowledgement 0x01 and the report, so 7 bytes become 6 + 1 + 6 + 6
// = 19. A clock reply also starts with 0x01 but is one message of 12 bytes, so the first byte
// cannot tell them apart.
TEST_F(DaemonVirtual, AnswersWrittenAsTheInterfaceSentThem) {
    window.feed(kOnA1, t0);
    window.answered(done(41, {0x01, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
    EXPECT_EQ(owner.all(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
    EXPECT_FALSE(window.busy());

    owner.written.clear();
    window.feed(frame({0x04}), t0 + milliseconds(10));
    window.answered(done(42, {0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E}));
    EXPECT_EQ(owner.all(),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E}));

    owner.written.clear();
    window.feed(frame({0x00, 0xC0}), t0 + milliseconds(20));
    window.answered(done(43, {0x01}));
    EXPECT_EQ(owner.all(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST_F(DaemonVirtual, NoAnswerDroppedOrLineGoneWritesNothing) {
    const Outcome outcomes[] = {Outcome::NoAnswer, Outcome::Dropped, Outcome::LineDown};
    for (Outcome outcome : outcomes) {
        window.feed(kOnA1, t0);
        // Tickets run on from round to round, 41, 42, 43, so the answer names the latest. Each
        // outcome must free the interface though it writes nothing.
        window.answered(Answer{9, owner.last, outcome, {}});
        EXPECT_FALSE(window.busy());
    }
    EXPECT_TRUE(owner.written.empty());
}

TEST_F(DaemonVirtual, ReportsHeldWhileTheWindowsRequestIsOutThenWrittenAfterItsReply) {
    window.feed(kOnA1, t0);
    Report line;
    line.counted = {0x01, 0x23, 0x00, 0x80, 0x00, 0xA3};  // Off C1 from another controller
    window.lineReport(line);
    // Written now, either would land where the window expects its reply, so both wait and come out
    // in the order they arrived.
    window.command(FUNC_DIM, 0, 0x2000, 8);  // another client's Dim 8 of A3
    EXPECT_TRUE(owner.written.empty());

    window.answered(done(41, {0x01, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
    ASSERT_EQ(owner.written.size(), 3u);
    EXPECT_EQ(owner.written[0],
              join({message({0x01}), message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2})}));
    EXPECT_EQ(owner.written[1], message({0x01, 0x23, 0x00, 0x80, 0x00, 0xA3}));
    EXPECT_EQ(owner.written[2], message({0x01, 0x64, 0x00, 0x20, 0x80, 0x04}));
    EXPECT_EQ(owner.kinds,
              (std::vector{WindowMessage::Reply, WindowMessage::Report, WindowMessage::Report}));
}

// Dim is 5 in a command and 4 in a report, Up 6 and 5, and Fade goes out as Dim with level 0. Dim
// 8 of A3 gives 0x64, house code A's 6 and function 4, then the mask, then the level as 0x80; the
// sum 0x104 is cut to 0x04.
TEST_F(DaemonVirtual, OtherClientsCommandsInTheLinesNumbering) {
    struct Case {
        const char* name;
        int function, hc;
        uint16_t mask;
        int level;
        Bytes report;
    };
    const Case cases[] = {
        {"On A1", FUNC_ON, 0, 0x8000, 0, message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2})},
        {"Off B16", FUNC_OFF, 1, 0x0001, 0, message({0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4})},
        {"Dim 8 A3 is Dim", FUNC_DIM, 0, 0x2000, 8, message({0x01, 0x64, 0x00, 0x20, 0x80, 0x04})},
        {"Up A1 is Up", FUNC_UP, 0, 0x8000, 0, message({0x01, 0x65, 0x00, 0x80, 0x00, 0xE5})},
        {"Fade all A is Dim", FUNC_FADE, 0, 0xFFFF, 0,
         message({0x01, 0x64, 0xFF, 0xFF, 0x00, 0x62})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.written.clear();
        window.command(c.function, c.hc, c.mask, c.level);
        ASSERT_EQ(owner.written.size(), 1u);
        EXPECT_EQ(owner.written[0], c.report);
    }
}

// With the line down even a wrong checksum gets no failed acknowledgement. Frames fed meanwhile
// are dropped, not kept, so the one request queued is the On fed after the line came back.
TEST_F(DaemonVirtual, LineDownAnswersNothingAndLineBackQueuesAgain) {
    window.setLineUp(false);
    window.feed(kOnA1, t0);
    window.feed(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE3}), t0);
    EXPECT_TRUE(owner.queued.empty());
    EXPECT_TRUE(owner.written.empty());
    EXPECT_FALSE(window.busy());

    window.setLineUp(true);
    window.feed(kOnA1, t0 + milliseconds(100));
    ASSERT_EQ(owner.queued.size(), 1u);
    EXPECT_EQ(owner.queued[0].frame, kOnA1);
}

// reset() forgets both the request out and the command held behind it. Ticket 41's late answer is
// then ignored, and the next command is written at once and alone; the held On of A2 would have
// made a second write.
TEST_F(DaemonVirtual, AfterAHangUpTheOldRequestsAnswerIsWrittenToNoOne) {
    window.feed(kOnA1, t0);
    window.command(FUNC_ON, 0, 0x4000, 0);
    window.reset();
    window.answered(done(41, {0x01, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
    EXPECT_TRUE(owner.written.empty());
    EXPECT_FALSE(window.busy());
    window.command(FUNC_ON, 0, 0x8000, 0);
    ASSERT_EQ(owner.written.size(), 1u);
    EXPECT_EQ(owner.written[0], message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
}
