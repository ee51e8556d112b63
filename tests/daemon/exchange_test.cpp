// The exchange, driven by a fake clock and the literal bytes of the line:
// the frame written at once, the answer to its asker, the wait run out at
// exactly the command's wait from the frame's first byte, a late reply not
// taken by the next request, the clock reply told from a report, and the
// line's own reports handed on whenever they come.
#include "exchange.h"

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

// Everything the exchange asked of its owner, in order.
struct Recorder : ExchangeOwner {
    struct Step {
        enum Kind { Write, Answer, Report } kind;
        Bytes bytes;  // written, the reply's counted bytes, or a report's
        ClientId client = 0;
        Outcome outcome = Outcome::NoAnswer;
        TimePoint at;
    };
    std::vector<Step> steps;
    TimePoint now;

    void write(const std::vector<uint8_t>& bytes) override {
        steps.push_back({Step::Write, bytes, 0, Outcome::NoAnswer, now});
    }
    void answer(const x10d::Answer& a) override {
        steps.push_back({Step::Answer, a.reply, a.client, a.outcome, now});
    }
    void report(const x10d::Report& r) override {
        steps.push_back(
            {Step::Report, Bytes(r.counted.begin(), r.counted.end()), 0, Outcome::NoAnswer, r.at});
    }

    std::vector<Step> of(Step::Kind kind) const {
        std::vector<Step> out;
        for (const Step& s : steps) {
            if (s.kind == kind) {
                out.push_back(s);
            }
        }
        return out;
    }
};

class DaemonExchange : public ::testing::Test {
  protected:
    RequestQueue queue;
    Recorder owner;
    Exchange exchange{queue, owner};
    const TimePoint t0 = TimePoint{} + std::chrono::hours(1);

    void queueAt(Request r, TimePoint at) {
        owner.now = at;
        queue.push(std::move(r));
        exchange.poll(at);
    }
    void feedAt(const Bytes& bytes, TimePoint at) {
        owner.now = at;
        exchange.feed(bytes, at);
    }
    void pollAt(TimePoint at) {
        owner.now = at;
        exchange.poll(at);
    }
};

const Bytes kOnA1 = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
const Bytes kOffB16 = frame({0x01, 0x03, 0xE0, 0x01, 0x00, 0xE4});
const Bytes kAck = message({0x01});
// The reports of the line as the interface sends them: status, house code
// and function, mask low, mask high, level, checksum.
const Bytes kReportOnA1 = message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2});
const Bytes kReportOffB16 = message({0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4});
const Bytes kReportOnA2 = message({0x01, 0x62, 0x00, 0x40, 0x00, 0xA2});
const Bytes kReportOffA1 = message({0x01, 0x63, 0x00, 0x80, 0x00, 0xE3});
const Bytes kReportOnC1 = message({0x01, 0x22, 0x00, 0x80, 0x00, 0xA2});
// 13:45 on a Wednesday, base house code A.
const Bytes kClockReply = message({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E});

}  // namespace

TEST_F(DaemonExchange, FrameWrittenAtOnceAndAnswerGoesToItsAsker) {
    queueAt(directRequest(7, Command::On, 0, 0x8000), t0);
    ASSERT_EQ(owner.steps.size(), 1u);
    EXPECT_EQ(owner.steps[0].kind, Recorder::Step::Write);
    EXPECT_EQ(owner.steps[0].bytes, kOnA1);
    EXPECT_TRUE(exchange.busy());

    feedAt(join({kAck, kReportOnA1}), t0 + milliseconds(900));
    ASSERT_EQ(owner.steps.size(), 2u);
    const auto& a = owner.steps[1];
    EXPECT_EQ(a.kind, Recorder::Step::Answer);
    EXPECT_EQ(a.client, 7u);
    EXPECT_EQ(a.outcome, Outcome::Done);
    EXPECT_EQ(a.bytes, (Bytes{0x01, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
    EXPECT_FALSE(exchange.busy());
    EXPECT_TRUE(owner.of(Recorder::Step::Report).empty());
}

TEST_F(DaemonExchange, AnswerComingByteByByte) {
    queueAt(clockRequest(3), t0);
    Bytes reply = kClockReply;
    for (size_t i = 0; i < reply.size(); i++) {
        feedAt(Bytes{reply[i]}, t0 + milliseconds(400 + 17 * static_cast<int>(i)));
        EXPECT_EQ(owner.of(Recorder::Step::Answer).size(), i + 1 == reply.size() ? 1u : 0u);
    }
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].outcome, Outcome::Done);
    EXPECT_EQ(answers[0].bytes, (Bytes{0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E}));
}

TEST_F(DaemonExchange, AcknowledgementAloneAnswersClockSetAndBase) {
    queueAt(baseRequest(1, 15), t0);
    queueAt(clockSetRequest(2, 13, 45, 0x04), t0);
    feedAt(kAck, t0 + milliseconds(400));              // 18 bytes' frame: out by 300 ms
    feedAt(message({0x00}), t0 + milliseconds(1000));  // 21 bytes from 400 ms: by 750
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].client, 1u);
    EXPECT_EQ(answers[0].bytes, Bytes{0x01});
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].bytes, Bytes{0x00});
}

// The next request's frame is asked for in the same call that ends the one
// before, after its answer: the line is never idle while a request waits.
TEST_F(DaemonExchange, NextFrameAskedForAtOnceAfterTheAnswer) {
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0);
    queueAt(directRequest(2, Command::Off, 1, 0x0001), t0 + milliseconds(10));
    ASSERT_EQ(owner.steps.size(), 1u);  // the second waits for the line
    feedAt(join({kAck, kReportOnA1}), t0 + milliseconds(800));
    ASSERT_EQ(owner.steps.size(), 3u);
    EXPECT_EQ(owner.steps[1].kind, Recorder::Step::Answer);
    EXPECT_EQ(owner.steps[1].client, 1u);
    EXPECT_EQ(owner.steps[2].kind, Recorder::Step::Write);
    EXPECT_EQ(owner.steps[2].bytes, kOffB16);
    EXPECT_EQ(owner.steps[2].at, t0 + milliseconds(800));
}

// A report cut off by the frame (its first bytes came before the frame, the
// rest never) is dropped: the request's own answer is read whole.
TEST_F(DaemonExchange, MessageCutOffByTheFrameIsDropped) {
    feedAt(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x62}, t0);
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0 + milliseconds(100));
    feedAt(join({kAck, kReportOnA1}), t0 + milliseconds(900));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].outcome, Outcome::Done);
    EXPECT_EQ(answers[0].bytes, (Bytes{0x01, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
    EXPECT_TRUE(owner.of(Recorder::Step::Report).empty());
}

struct WaitCase {
    const char* name;
    Request request;
    int waitMs;
};

TEST_F(DaemonExchange, NoAnswerAtExactlyTheCommandsWait) {
    const WaitCase cases[] = {
        {"on", directRequest(1, Command::On, 0, 0x8000), 2000},
        {"dim", directRequest(1, Command::Dim, 0, 0x8000, 3), 10000},
        {"all-off", directRequest(1, Command::AllOff, 0, 0), 10000},
        {"all-lamps-fade", directRequest(1, Command::AllLampsFade, 0, 0), 20000},
        {"clock", clockRequest(1), 2000},
        {"base", baseRequest(1, 3), 2000},
    };
    TimePoint at = t0;
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        owner.steps.clear();
        queueAt(c.request, at);
        ASSERT_EQ(exchange.deadline(), at + milliseconds(c.waitMs));
        pollAt(at + milliseconds(c.waitMs - 1));
        EXPECT_TRUE(owner.of(Recorder::Step::Answer).empty());
        pollAt(at + milliseconds(c.waitMs));
        auto answers = owner.of(Recorder::Step::Answer);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].outcome, Outcome::NoAnswer);
        EXPECT_TRUE(answers[0].bytes.empty());
        EXPECT_FALSE(exchange.busy());
        at += milliseconds(c.waitMs + 5000);
    }
}

// A request queued behind another waits from its own frame's first byte,
// not from the moment it was queued.
TEST_F(DaemonExchange, WaitCountedFromTheFramesFirstByte) {
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0);
    queueAt(directRequest(2, Command::Off, 1, 0x0001), t0);
    pollAt(t0 + milliseconds(2000));  // the first runs out; the second's frame goes
    ASSERT_EQ(owner.of(Recorder::Step::Write).size(), 2u);
    pollAt(t0 + milliseconds(3999));
    EXPECT_EQ(owner.of(Recorder::Step::Answer).size(), 1u);
    pollAt(t0 + milliseconds(4000));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].outcome, Outcome::NoAnswer);
}

// The reply of a request that ran out comes just after the next request's
// frame went: it began before that frame could be whole on the line (22
// bytes at 600 baud), so it is not taken as the next one's answer.
TEST_F(DaemonExchange, LateReplyNotTakenByTheNextRequest) {
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0);
    queueAt(directRequest(2, Command::Off, 1, 0x0001), t0);
    pollAt(t0 + milliseconds(2000));
    feedAt(join({kAck, kReportOnA1}), t0 + milliseconds(2050));
    EXPECT_EQ(owner.of(Recorder::Step::Answer).size(), 1u);
    EXPECT_TRUE(exchange.busy());
    feedAt(join({kAck, kReportOffB16}), t0 + milliseconds(2600));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].outcome, Outcome::Done);
    EXPECT_EQ(answers[1].bytes, (Bytes{0x01, 0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4}));
}

// A late clock reply is a valid clock, and is still not the next clock
// request's when it begins before that frame can have gone out.
TEST_F(DaemonExchange, LateClockReplyNotTakenByTheNextClockRequest) {
    queueAt(clockRequest(1), t0);
    queueAt(clockRequest(2), t0);
    pollAt(t0 + milliseconds(2000));
    feedAt(kClockReply, t0 + milliseconds(2100));  // 17 bytes' frame: out by 2283 ms
    EXPECT_EQ(owner.of(Recorder::Step::Answer).size(), 1u);
    EXPECT_EQ(owner.of(Recorder::Step::Report).size(), 1u);  // read as the line's
    feedAt(message({0x01, 0x2E, 0x0D, 0x04, 0x60, 0x9F}), t0 + milliseconds(2500));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].bytes, (Bytes{0x01, 0x2E, 0x0D, 0x04, 0x60, 0x9F}));
}

// A reply that comes while the line is idle after its request ran out is
// no answer at all; its report is the line's.
TEST_F(DaemonExchange, LateReplyWhileIdleThenTheNextRequestsOwn) {
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0);
    pollAt(t0 + milliseconds(2000));
    feedAt(join({kAck, kReportOnA1}), t0 + milliseconds(2400));
    auto reports = owner.of(Recorder::Step::Report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, (Bytes{0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
    queueAt(directRequest(2, Command::Off, 1, 0x0001), t0 + milliseconds(3000));
    feedAt(join({kAck, kReportOffB16}), t0 + milliseconds(3600));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].outcome, Outcome::Done);
    EXPECT_EQ(answers[1].bytes, (Bytes{0x01, 0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4}));
}

// A late acknowledgement of a request that ran out, come while the next
// request (a clock request, which reads 12-byte messages) sends its frame,
// is dropped whole and does not swallow the clock reply's synchronisation.
TEST_F(DaemonExchange, LateAcknowledgementDuringTheNextClockRequest) {
    queueAt(baseRequest(1, 15), t0);
    queueAt(clockRequest(2), t0);
    pollAt(t0 + milliseconds(2000));
    feedAt(kAck, t0 + milliseconds(2100));
    feedAt(kClockReply, t0 + milliseconds(2500));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].outcome, Outcome::Done);
    EXPECT_EQ(answers[1].bytes, (Bytes{0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E}));
    EXPECT_TRUE(owner.of(Recorder::Step::Report).empty());
}

// Once the next frame can be whole, a message is the next request's own,
// even while the acknowledgement of the one that ran out could still come.
TEST_F(DaemonExchange, NextRequestsOwnAcknowledgementAfterOneRanOut) {
    queueAt(baseRequest(1, 15), t0);
    queueAt(baseRequest(2, 3), t0);
    pollAt(t0 + milliseconds(2000));
    feedAt(kAck, t0 + milliseconds(2400));  // 18 bytes' frame: out by 2300 ms
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].outcome, Outcome::Done);
    EXPECT_EQ(answers[1].bytes, Bytes{0x01});
}

// An acknowledgement is looked for after its request ran out only for
// another acknowledgement's wait: a report after that is a report.
TEST_F(DaemonExchange, ReportLongAfterARequestThatRanOut) {
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0);
    pollAt(t0 + milliseconds(2000));
    feedAt(kReportOffB16, t0 + milliseconds(4000));
    auto reports = owner.of(Recorder::Step::Report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, (Bytes{0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4}));
}

// While a clock request is out, a 12-byte message is its reply only when it
// makes a clock and its checksum holds; every other one is a report.
struct ClockCase {
    const char* name;
    Bytes message;
};

TEST_F(DaemonExchange, ClockReplyToldFromAReport) {
    const ClockCase notClocks[] = {
        {"minutes 60", message({0x01, 0x3C, 0x0D, 0x04, 0x60, 0xAD})},
        {"hours 24", message({0x01, 0x2D, 0x18, 0x04, 0x60, 0xA9})},
        {"two weekday bits", message({0x01, 0x2D, 0x0D, 0x05, 0x60, 0x9F})},
        {"no weekday bit", message({0x01, 0x2D, 0x0D, 0x00, 0x60, 0x9A})},
        {"an eighth day bit", message({0x01, 0x2D, 0x0D, 0x80, 0x60, 0x1A})},
        {"house byte low nibble 1", message({0x01, 0x2D, 0x0D, 0x04, 0x61, 0x9F})},
        {"bad checksum", message({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9F})},
        {"a report of the line", kReportOnA1},
    };
    TimePoint at = t0;
    for (const ClockCase& c : notClocks) {
        SCOPED_TRACE(c.name);
        owner.steps.clear();
        queueAt(clockRequest(5), at);
        feedAt(c.message, at + milliseconds(500));
        EXPECT_TRUE(owner.of(Recorder::Step::Answer).empty());
        auto reports = owner.of(Recorder::Step::Report);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].bytes, Bytes(c.message.begin() + 6, c.message.end()));
        // The clock reply after it is the answer.
        feedAt(kClockReply, at + milliseconds(900));
        auto answers = owner.of(Recorder::Step::Answer);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].outcome, Outcome::Done);
        EXPECT_EQ(answers[0].bytes, (Bytes{0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E}));
        at += milliseconds(5000);
    }
}

// Reports in a direct command's wait that are not its own (another house
// code, another unit, another function, the same unit of another house) are the line's, handed on
// as events; its own ends the exchange.
TEST_F(DaemonExchange, ReportInTheMiddleOfADirectCommandIsAnEvent) {
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0);
    feedAt(kAck, t0 + milliseconds(450));
    feedAt(kReportOffB16, t0 + milliseconds(700));
    feedAt(kReportOnA2, t0 + milliseconds(900));
    feedAt(kReportOffA1, t0 + milliseconds(1100));
    feedAt(kReportOnC1, t0 + milliseconds(1200));
    EXPECT_TRUE(owner.of(Recorder::Step::Answer).empty());
    EXPECT_TRUE(exchange.busy());
    feedAt(kReportOnA1, t0 + milliseconds(1300));
    auto reports = owner.of(Recorder::Step::Report);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].bytes, (Bytes{0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4}));
    EXPECT_EQ(reports[1].bytes, (Bytes{0x01, 0x62, 0x00, 0x40, 0x00, 0xA2}));
    EXPECT_EQ(reports[2].bytes, (Bytes{0x01, 0x63, 0x00, 0x80, 0x00, 0xE3}));
    EXPECT_EQ(reports[3].bytes, (Bytes{0x01, 0x22, 0x00, 0x80, 0x00, 0xA2}));
    EXPECT_EQ(reports[0].at, t0 + milliseconds(700));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].outcome, Outcome::Done);
    EXPECT_EQ(answers[0].bytes, (Bytes{0x01, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
}

// Between exchanges every report is read and handed on; 0xFF among its
// counted bytes (all units, house code J) is data.
TEST_F(DaemonExchange, ReportsBetweenExchanges) {
    feedAt(join({Bytes{0x13, 0x37}, message({0x01, 0x03, 0xFF, 0xFF, 0x00, 0x01}),
                 message({0x01, 0xF2, 0x00, 0x80, 0x00, 0x72})}),
           t0);
    auto reports = owner.of(Recorder::Step::Report);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].bytes, (Bytes{0x01, 0x03, 0xFF, 0xFF, 0x00, 0x01}));
    EXPECT_EQ(reports[1].bytes, (Bytes{0x01, 0xF2, 0x00, 0x80, 0x00, 0x72}));
    EXPECT_TRUE(owner.of(Recorder::Step::Write).empty());
}

// The line gone: the request under way and every waiting one are answered
// at once, in order, and nothing more is written; a request queued after
// that goes out when the line is polled again.
TEST_F(DaemonExchange, LineGoneAnswersEveryRequestAtOnce) {
    queueAt(directRequest(1, Command::On, 0, 0x8000), t0);
    queueAt(clockRequest(2), t0);
    queueAt(baseRequest(3, 15), t0);
    feedAt(Bytes{0xFF, 0xFF, 0xFF}, t0 + milliseconds(500));  // a reply begun
    owner.now = t0 + milliseconds(600);
    exchange.abandon();
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 3u);
    for (ClientId c = 1; c <= 3; c++) {
        EXPECT_EQ(answers[c - 1].client, c);
        EXPECT_EQ(answers[c - 1].outcome, Outcome::LineDown);
    }
    EXPECT_EQ(owner.of(Recorder::Step::Write).size(), 1u);
    EXPECT_FALSE(exchange.busy());
    EXPECT_FALSE(exchange.deadline());
    feedAt(kReportOnA2, t0 + milliseconds(1000));  // the line back: its reports read
    auto reports = owner.of(Recorder::Step::Report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, (Bytes{0x01, 0x62, 0x00, 0x40, 0x00, 0xA2}));
    queueAt(directRequest(4, Command::Off, 1, 0x0001), t0 + milliseconds(5000));
    feedAt(join({kAck, kReportOffB16}), t0 + milliseconds(5600));
    answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3].client, 4u);
    EXPECT_EQ(answers[3].outcome, Outcome::Done);
}

namespace {

// An owner whose client sends its next request as soon as it has its
// answer, and polls the exchange itself.
struct EagerOwner : Recorder {
    RequestQueue* queue = nullptr;
    Exchange* exchange = nullptr;
    int more = 1;
    void answer(const x10d::Answer& a) override {
        Recorder::answer(a);
        if (more-- > 0) {
            queue->push(baseRequest(9, 2));
            exchange->poll(now);
        }
    }
};

}  // namespace

TEST(DaemonExchangeOwner, RequestQueuedAndPolledFromAnAnswerStartsOnce) {
    RequestQueue queue;
    EagerOwner owner;
    Exchange exchange{queue, owner};
    owner.queue = &queue;
    owner.exchange = &exchange;
    const TimePoint t0 = TimePoint{} + std::chrono::hours(1);
    owner.now = t0;
    queue.push(baseRequest(1, 15));
    queue.push(baseRequest(2, 3));
    exchange.poll(t0);
    owner.now = t0 + milliseconds(500);
    exchange.feed(kAck, owner.now);
    // Client 1's answer queued client 9's request behind client 2's: one
    // frame goes, client 2's.
    auto writes = owner.of(Recorder::Step::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].bytes, frame({0x00, 0xA0}));  // base D
    EXPECT_EQ(queue.size(), 1u);
}

// On a pseudo-terminal the frame is whole at the far end once written: an
// answer that comes a moment later is taken.
TEST(DaemonExchangeAtOnce, AnswerAMomentAfterTheFrameOnALineThatCarriesItAtOnce) {
    RequestQueue queue;
    Recorder owner;
    Exchange exchange{queue, owner, std::chrono::microseconds(0)};
    const TimePoint t0 = TimePoint{} + std::chrono::hours(1);
    owner.now = t0;
    queue.push(directRequest(1, Command::On, 0, 0x8000));
    exchange.poll(t0);
    owner.now = t0 + milliseconds(3);
    exchange.feed(join({kAck, kReportOnA1}), owner.now);
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].outcome, Outcome::Done);
    EXPECT_EQ(answers[0].bytes, (Bytes{0x01, 0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}));
}

// The window's requests carry the end of the window's own wait. Queued behind
// a slow request, one that could no longer have its frame and reply (41
// bytes of a direct command, 683 ms at 600 baud) cross the line before then
// is dropped unsent and the next starts at once; one that still can goes
// out, and its wait ends with the window's.
TEST_F(DaemonExchange, WindowRequestTooLateForItsWaitIsDroppedUnsent) {
    queueAt(directRequest(1, Command::AllLampsFade, 0, 0xFFFF), t0);
    Request late = directRequest(2, Command::On, 0, 0x8000);
    late.answerBy = t0 + milliseconds(2000);
    queueAt(late, t0);
    queueAt(directRequest(3, Command::Off, 1, 0x0001), t0);

    feedAt(join({kAck, message({0x01, 0x64, 0xFF, 0xFF, 0x00, 0x62})}), t0 + milliseconds(1400));
    auto writes = owner.of(Recorder::Step::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].bytes, kOffB16);
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].client, 1u);
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].outcome, Outcome::Dropped);
    EXPECT_TRUE(answers[1].bytes.empty());
}

TEST_F(DaemonExchange, WindowRequestStillInTimeGoesOutAndEndsWithTheWindowsWait) {
    queueAt(directRequest(1, Command::AllLampsFade, 0, 0xFFFF), t0);
    Request inTime = directRequest(2, Command::On, 0, 0x8000);
    inTime.answerBy = t0 + milliseconds(2000);
    queueAt(inTime, t0);

    feedAt(join({kAck, message({0x01, 0x64, 0xFF, 0xFF, 0x00, 0x62})}), t0 + milliseconds(1300));
    auto writes = owner.of(Recorder::Step::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].bytes, kOnA1);
    ASSERT_TRUE(exchange.deadline());
    EXPECT_EQ(*exchange.deadline(), t0 + milliseconds(2000));

    pollAt(t0 + milliseconds(1999));
    EXPECT_TRUE(exchange.busy());
    pollAt(t0 + milliseconds(2000));
    auto answers = owner.of(Recorder::Step::Answer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].client, 2u);
    EXPECT_EQ(answers[1].outcome, Outcome::NoAnswer);
}
