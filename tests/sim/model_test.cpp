// The interface model fed the computer's frames: answers byte for byte, the
// house and clock after them, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cp290.h"
#include "sim_support.h"

using namespace cp290sim;
using namespace std::chrono_literals;
using simtest::concat;
using simtest::frame;
using simtest::hex;
using simtest::message;
using simtest::noisyHolds;

namespace {

// Feeds bytes to a Model and checks the Output that comes back: answers to send, lines telling
// what changed, and rejections. feed() collects bytes until a frame is complete, carries it out
// and answers it; lineQuiet() gives up what is still held. lineCommand() and randomTraffic() bring
// in commands from the power line, which are reported without a frame from the computer. Knobs
// spoil or hold back the answers but not the effect on house and clock. State lasts from call to
// call, so tests that need a fresh start assign a new Model.
const Bytes kAckOk = message({0x01});
// An acknowledgement is six 0xFF and a status byte, seven bytes in all, with no checksum. Clock
// replies and reports have twelve: the same six, the status, four data bytes and a checksum.
const Bytes kAckFailed = message({0x00});

class ModelTest : public ::testing::Test {
  protected:
    // Must stay declared before model: members are initialised in this order, and the model is
    // given a callback that reads now.
    std::chrono::steady_clock::time_point now{};
    Model model{options()};

    // Called again whenever a test rebuilds its model, so each one starts at 8:30 on Monday by the
    // test's own time. The fixed seed avoids a different one for each run.
    Model::Options options() {
        Model::Options o;
        o.startTime = ClockTime{8, 30, 0, 0x01};
        o.steadyNow = [this] { return now; };
        o.seed = 1;
        return o;
    }

    // Feeds one frame and expects exactly one answer to it.
    Bytes answerTo(const Bytes& bytes) {
        Output out = model.feed(bytes);
        // The message is evaluated just when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(out.rejections.empty()) << out.rejections.front();
        EXPECT_EQ(out.answers.size(), 1u);
        // The checks above do not end the function, so a missing answer has to be turned into an
        // empty one here.
        return out.answers.empty() ? Bytes{} : out.answers.front();
    }

    // Also serves as a probe that the model still reads frames, since answerTo fails the test
    // unless exactly one answer comes.
    Bytes requestClock() { return answerTo(frame({0x04})); }
};

}  // namespace

TEST_F(ModelTest, DirectCommandsAreAcknowledgedReportedAndCarriedOut) {
    struct Unit {
        int house, unit;
        Module state;
    };
    struct Case {
        const char* name;
        // Their output is not checked; they only bring the modules to the state the case begins
        // with.
        std::vector<Bytes> before;  // frames that set the house up first
        Bytes body;
        // Without the six leading 0xFF, which message() adds.
        Bytes report;
        const char* line;
        std::vector<Unit> after;
    };
    // The report holds the command's nibbles rearranged. Dim 8 A3 sends 0x85 (level 8, function
    // 5), 0x60 (house A) and the mask 00 20; the report has 0x65 (house, function), the mask, then
    // 0x80 (level). Both sum to 0x105, so both checksums are 0x05. The command or status byte in
    // front is not summed. In the mask, unit 1 is the top bit of the second byte and unit 16 the
    // lowest bit of the first.
    const Case cases[] = {
        {"On A1",
         {},
         {0x01, 0x02, 0x60, 0x00, 0x80, 0xE2},
         {0x01, 0x62, 0x00, 0x80, 0x00, 0xE2},
         "A1 on",
         {{0, 1, {true, 0}}, {0, 2, {}}, {0, 16, {}}, {1, 1, {}}}},
        {"Dim 8 A3",
         {},
         {0x01, 0x85, 0x60, 0x00, 0x20, 0x05},
         {0x01, 0x65, 0x00, 0x20, 0x80, 0x05},
         "A3 dim 8",
         {{0, 3, {true, 8}}, {0, 14, {}}, {0, 1, {}}}},
        {"all off M",
         {frame({0x01, 0x02, 0x00, 0xFF, 0xFF, 0x00})},
         {0x01, 0x03, 0x00, 0xFF, 0xFF, 0x01},
         {0x01, 0x03, 0xFF, 0xFF, 0x00, 0x01},
         "M all off",
         {{12, 1, {false, 0}}, {12, 8, {false, 0}}, {12, 16, {false, 0}}}},
        {"Off B16",
         {frame({0x01, 0x02, 0xE0, 0x03, 0x00, 0xE5})},  // B15 and B16 on
         {0x01, 0x03, 0xE0, 0x01, 0x00, 0xE4},
         {0x01, 0xE3, 0x01, 0x00, 0x00, 0xE4},
         "B16 off",
         {{1, 16, {false, 0}}, {1, 15, {true, 0}}, {1, 1, {}}}},
        // A direct command's 4 is Fade and 6 is Up, whatever the line calls
        // its own 4 and 5; the report echoes the command's nibble.
        {"Fade A3",
         {},
         {0x01, 0x04, 0x60, 0x00, 0x20, 0x84},
         {0x01, 0x64, 0x00, 0x20, 0x00, 0x84},
         "A3 fade",
         {{0, 3, {true, 1}}, {0, 4, {}}}},
        {"Up A3 after Dim 8",
         {frame({0x01, 0x85, 0x60, 0x00, 0x20, 0x05})},
         {0x01, 0x06, 0x60, 0x00, 0x20, 0x86},
         {0x01, 0x66, 0x00, 0x20, 0x00, 0x86},
         "A3 up",
         {{0, 3, {true, 7}}}},
        {"all units on B, a sum that wraps",
         {},
         {0x01, 0x02, 0xE0, 0xFF, 0xFF, 0xE0},
         {0x01, 0xE2, 0xFF, 0xFF, 0x00, 0xE0},
         "B all on",
         {{1, 1, {true, 0}}, {1, 16, {true, 0}}, {0, 1, {}}, {2, 16, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Modules switched by the previous case would otherwise show up in this one.
        model = Model(options());
        for (const Bytes& f : c.before) {
            model.feed(f);
        }
        const Output out = model.feed(frame(c.body));
        EXPECT_TRUE(out.rejections.empty());
        ASSERT_EQ(out.answers.size(), 1u);
        // Acknowledgement and report come as one answer of 19 bytes, not as two answers.
        EXPECT_EQ(hex(out.answers[0]), hex(concat({kAckOk, message(c.report)})));
        EXPECT_EQ(out.changes, std::vector<std::string>{c.line});
        // The units listed include neighbours that the command did not name, to show that the mask
        // and house were read exactly.
        for (const Unit& u : c.after) {
            EXPECT_EQ(model.house().module(u.house, u.unit), u.state)
                << "house " << u.house << " unit " << u.unit;
        }
    }
}

TEST_F(ModelTest, SetBaseHouseCodeIsAcknowledgedAndShowsInTheClockReply) {
    EXPECT_EQ(model.baseHouse(), 0);
    const Output out = model.feed(frame({0x00, 0xC0}));
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(hex(out.answers[0]), hex(kAckOk));
    EXPECT_EQ(out.changes, std::vector<std::string>{"base house code P"});
    // The model counts houses from 0 for A, which is not the code on the wire: P is 15 here and
    // 0xC0 in the frame, while A is 0 and 0x60.
    EXPECT_EQ(model.baseHouse(), 15);
    EXPECT_EQ(hex(requestClock()), hex(message({0x01, 0x1E, 0x08, 0x01, 0xC0, 0xE7})));
}

TEST_F(ModelTest, BaseHouseCodeCanBeGivenAtStart) {
    Model::Options o = options();
    // House 12 is M, whose wire code is 0x00, so the reply's sum is that of the time alone: 1E +
    // 08 + 01 = 27.
    o.baseHouse = 12;
    model = Model(o);
    EXPECT_EQ(hex(requestClock()), hex(message({0x01, 0x1E, 0x08, 0x01, 0x00, 0x27})));
}

TEST_F(ModelTest, SetClockIsAcknowledgedAndTheClockRunsOnFromIt) {
    // The frame gives minutes, hours, weekdays and their sum: 2D + 0D + 04 = 3E. The reply puts
    // the base house code, still 0x60 for A, after them, so its sum is 9E.
    const Output out = model.feed(frame({0x02, 0x2D, 0x0D, 0x04, 0x3E}));
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(hex(out.answers[0]), hex(kAckOk));
    EXPECT_EQ(out.changes, std::vector<std::string>{"clock set to 13:45 Wed"});
    EXPECT_EQ(hex(requestClock()), hex(message({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E})));
    now += 15min;
    EXPECT_EQ(hex(requestClock()), hex(message({0x01, 0x00, 0x0E, 0x04, 0x60, 0x72})));
    // 14:00 plus ten hours is exactly midnight: the hour returns to 0 and the day bit moves from
    // 0x04 to 0x08.
    now += 10h;  // past midnight: Thursday
    EXPECT_EQ(hex(requestClock()), hex(message({0x01, 0x00, 0x00, 0x08, 0x60, 0x68})));
}

TEST_F(ModelTest, ClockRequestAnswersTheStartTimeAndChangesNothing) {
    const Output out = model.feed(frame({0x04}));
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(hex(out.answers[0]), hex(message({0x01, 0x1E, 0x08, 0x01, 0x60, 0x87})));
    EXPECT_TRUE(out.changes.empty());
}

TEST_F(ModelTest, WrongChecksumIsRefusedAndAnsweredWithAFailedAcknowledgement) {
    struct Case {
        const char* name;
        Bytes body;
        const char* said;
    };
    // Each checksum is one too high. For the direct command 02 + 60 + 00 + 80 = E2, with the
    // command byte 0x01 left out.
    const Case cases[] = {
        {"direct command", {0x01, 0x02, 0x60, 0x00, 0x80, 0xE3}, "checksum E3, expected E2"},
        {"set clock", {0x02, 0x2D, 0x0D, 0x04, 0x3F}, "checksum 3F, expected 3E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = Model(options());
        const Output out = model.feed(frame(c.body));
        ASSERT_EQ(out.answers.size(), 1u);
        // The failed acknowledgement stands alone: a refused direct command gets no report after
        // it.
        EXPECT_EQ(hex(out.answers[0]), hex(kAckFailed));
        EXPECT_TRUE(out.changes.empty());
        ASSERT_EQ(out.rejections.size(), 1u);
        EXPECT_NE(out.rejections[0].find(c.name), std::string::npos) << out.rejections[0];
        EXPECT_NE(out.rejections[0].find(c.said), std::string::npos) << out.rejections[0];
        EXPECT_NE(out.rejections[0].find(hexBytes(c.body)), std::string::npos) << out.rejections[0];
        // Nothing was carried out.
        EXPECT_EQ(model.house().module(0, 1), Module{});
        // For the set clock case this shows the old time still running; for both it shows that the
        // reader found the start of the next frame.
        EXPECT_EQ(hex(requestClock()), hex(message({0x01, 0x1E, 0x08, 0x01, 0x60, 0x87})));
    }
}

TEST_F(ModelTest, FramesFedByteByByteAreAnsweredOnTheirLastByte) {
    // The four run on one model without a reset, so the checks after the loop see what all of them
    // did together.
    const std::vector<Bytes> frames = {
        frame({0x01, 0x03, 0x00, 0xFF, 0xFF, 0x01}),  // data bytes 0xFF are data
        frame({0x00, 0xC0}),
        frame({0x02, 0x2D, 0x0D, 0x04, 0x3E}),
        frame({0x04}),
    };
    for (const Bytes& f : frames) {
        SCOPED_TRACE(hex(f));
        for (size_t i = 0; i < f.size(); i++) {
            const Output out = model.feed(Bytes{f[i]});
            EXPECT_TRUE(out.rejections.empty());
            // The answer is due with the last byte itself, without a further byte or a quiet line
            // to mark the end. Until then a part of a frame is neither answered nor refused.
            EXPECT_EQ(out.answers.size(), i + 1 == f.size() ? 1u : 0u) << "after byte " << i;
        }
    }
    EXPECT_EQ(model.baseHouse(), 15);
    EXPECT_EQ(model.clock().hours, 13);
}

TEST_F(ModelTest, SeveralFramesInOneFeedAreAnsweredInOrder) {
    const Output out = model.feed(
        concat({frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}), frame({0x00, 0xC0}), frame({0x04})}));
    ASSERT_EQ(out.answers.size(), 3u);
    // Seven bytes of acknowledgement and twelve of report.
    EXPECT_EQ(out.answers[0].size(), 19u);
    EXPECT_EQ(hex(out.answers[1]), hex(kAckOk));
    // Index 10 is the base house code: six 0xFF, status, minutes, hours and weekdays come before
    // it. Finding P there shows that the second frame took effect before the third was answered.
    EXPECT_EQ(out.answers[2][10], 0xC0);
    EXPECT_EQ(out.changes, (std::vector<std::string>{"A1 on", "base house code P"}));
}

TEST_F(ModelTest, ALongerPreambleIsFine) {
    // frame() puts sixteen 0xFF in front unless told otherwise; forty shows that sixteen is a
    // minimum and not an exact length.
    const Output out = model.feed(frame({0x04}, 40));
    EXPECT_TRUE(out.rejections.empty());
    EXPECT_EQ(out.answers.size(), 1u);
}

TEST_F(ModelTest, BytesBeforeAPreambleAreRefusedAndTheFrameStillAnswered) {
    const Output out = model.feed(concat({Bytes{0x12, 0x34}, frame({0x04})}));
    // The two stray bytes are gathered into one rejection rather than one for each byte.
    ASSERT_EQ(out.rejections.size(), 1u);
    EXPECT_NE(out.rejections[0].find("2 bytes"), std::string::npos) << out.rejections[0];
    EXPECT_NE(out.rejections[0].find("12 34"), std::string::npos) << out.rejections[0];
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0].size(), 12u);
}

TEST_F(ModelTest, AShortPreambleIsNoFrame) {
    // Fifteen 0xFF: the direct command after them is not carried out, and
    // the whole of it is refused once the next frame begins.
    const Bytes shortFrame = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}, 15);
    Output out = model.feed(shortFrame);
    // Neither answered nor refused yet: the bytes are held, because a line that goes on may still
    // bring a proper preamble.
    EXPECT_TRUE(out.answers.empty());
    EXPECT_EQ(model.house().module(0, 1), Module{});

    out = model.feed(frame({0x04}));
    ASSERT_EQ(out.rejections.size(), 1u);
    // The rejection quotes the fifteen 0xFF as well as the six bytes after them, and none of it
    // may spill into the clock request that follows.
    EXPECT_NE(out.rejections[0].find(hexBytes(shortFrame)), std::string::npos) << out.rejections[0];
    EXPECT_NE(out.rejections[0].find("preamble"), std::string::npos) << out.rejections[0];
    EXPECT_EQ(out.answers.size(), 1u);
    EXPECT_TRUE(out.changes.empty());
}

TEST_F(ModelTest, HeldBytesAreRefusedWhenTheLineGoesQuiet) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* said;
    };
    // The counts include the preamble: ten 0xFF and the command byte make 11. A full preamble and
    // a known command byte let the third case's rejection name the command it was cut from.
    const Case cases[] = {
        {"short preamble", frame({0x04}, 10), "11 bytes"},
        {"frame cut off", frame({0x01, 0x02, 0x60}), "incomplete direct command"},
        {"preamble alone", frame({}), "16 bytes"},
        {"stray byte", {0x55}, "1 byte outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = Model(options());
        Output out = model.feed(c.bytes);
        EXPECT_TRUE(out.answers.empty());
        EXPECT_TRUE(model.holdingBytes());
        // The quiet is announced by this call; the test's time does not move.
        out = model.lineQuiet();
        ASSERT_EQ(out.rejections.size(), 1u);
        EXPECT_NE(out.rejections[0].find(c.said), std::string::npos) << out.rejections[0];
        EXPECT_FALSE(model.holdingBytes());
        // The first call has emptied the reader, so a second quiet has nothing to refuse again.
        EXPECT_TRUE(model.lineQuiet().rejections.empty());
        // The reader starts afresh.
        EXPECT_EQ(model.feed(frame({0x04})).answers.size(), 1u);
    }
}

TEST_F(ModelTest, QuietLineWithNothingHeldRefusesNothing) {
    model.feed(frame({0x04}));
    EXPECT_FALSE(model.holdingBytes());
    const Output out = model.lineQuiet();
    EXPECT_TRUE(out.rejections.empty());
    EXPECT_TRUE(out.answers.empty());
}

TEST_F(ModelTest, ALongRunOfStrayBytesIsRefusedWithoutWaiting) {
    const Output out = model.feed(Bytes(100, 0x55));
    // What is held has a limit: 64 of the 100 bytes are refused within the feed, and the other 36
    // cause no second rejection there.
    ASSERT_EQ(out.rejections.size(), 1u);
    EXPECT_NE(out.rejections[0].find("64 bytes"), std::string::npos) << out.rejections[0];
}

TEST_F(ModelTest, UnknownCommandByteIsRefusedUnanswered) {
    // One model takes all four in turn, so each refusal has to leave the reader ready for the next
    // preamble.
    for (uint8_t command : {0x03, 0x05, 0x80, 0xFE}) {
        SCOPED_TRACE(static_cast<int>(command));
        const Output out = model.feed(frame({command}));
        // Unlike a wrong checksum, an unknown command gets not even a failed acknowledgement.
        EXPECT_TRUE(out.answers.empty());
        ASSERT_EQ(out.rejections.size(), 1u);
        EXPECT_NE(out.rejections[0].find("unknown command byte " + hexBytes(Bytes{command})),
                  std::string::npos)
            << out.rejections[0];
    }
    EXPECT_EQ(model.feed(frame({0x04})).answers.size(), 1u);
}

TEST_F(ModelTest, UnknownFunctionIsReportedButChangesNoModule) {
    const Output out = model.feed(frame({0x01, 0x09, 0x60, 0x00, 0x80, 0xE9}));
    ASSERT_EQ(out.answers.size(), 1u);
    // The frame itself is valid, so it is acknowledged with 0x01 and its function nibble is
    // echoed: house 0x60 and function 9 make 0x69. Only the house ignores it.
    EXPECT_EQ(hex(out.answers[0]),
              hex(concat({kAckOk, message({0x01, 0x69, 0x00, 0x80, 0x00, 0xE9})})));
    EXPECT_EQ(out.changes, std::vector<std::string>{"A1 function 9"});
    EXPECT_EQ(model.house().module(0, 1), Module{});
}

// ---- misbehaviour

namespace {

const Bytes kOnA1 = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
const Bytes kOnA1Report = message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2});
// Holds for any model built from options() as long as now has not moved and the base house is
// still A.
const Bytes kClockAt0830 = message({0x01, 0x1E, 0x08, 0x01, 0x60, 0x87});

// n must not be larger than the message, as the subtraction is unsigned and would wrap.
Bytes cut(Bytes bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

// The cast keeps the sum to one byte, so FF would become 00. The message must not be empty.
Bytes checksumPlusOne(Bytes bytes) {
    bytes.back() = static_cast<uint8_t>(bytes.back() + 1);
    return bytes;
}

}  // namespace

TEST_F(ModelTest, SilentInterfaceAnswersNothingButStillCarriesOut) {
    model.setKnobs(Knobs{.silent = true});
    // All three commands go in one feed, and the house and base code are then read from the model
    // directly, since no answer can show them.
    Output out = model.feed(concat({kOnA1, frame({0x04}), frame({0x00, 0xC0})}));
    EXPECT_TRUE(out.answers.empty());
    EXPECT_EQ(model.house().module(0, 1).on, true);
    EXPECT_EQ(model.baseHouse(), 15);
    // The knob also holds back reports that no frame asked for.
    EXPECT_EQ(model.randomTraffic().answers.size(), 0u);
    // setKnobs replaces the whole set, so default Knobs bring the answers back.
    model.setKnobs(Knobs{});
    EXPECT_EQ(requestClock().size(), 12u);
}

TEST_F(ModelTest, TruncateCutsEveryMessageShort) {
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        model = Model(options());
        model.setKnobs(Knobs{.truncate = n});
        EXPECT_EQ(hex(requestClock()), hex(cut(kClockAt0830, n)));
        // The cut is made in each message and not once at the end of the answer: with n = 2 the 19
        // bytes become 5 + 10.
        EXPECT_EQ(hex(answerTo(kOnA1)), hex(concat({cut(kAckOk, n), cut(kOnA1Report, n)})));
        EXPECT_EQ(hex(answerTo(frame({0x00, 0x60}))), hex(cut(kAckOk, n)));
    }
}

TEST_F(ModelTest, TruncatingAWholeMessageAwaySendsNothing) {
    // A clock reply is exactly twelve bytes, so nothing of it is left; the list of answers is then
    // empty instead of holding an empty one.
    model.setKnobs(Knobs{.truncate = 12});
    EXPECT_TRUE(model.feed(frame({0x04})).answers.empty());
}

TEST_F(ModelTest, BadChecksumSpoilsClockRepliesAndReportsOnly) {
    model.setKnobs(Knobs{.badChecksum = true});
    EXPECT_EQ(hex(requestClock()), hex(checksumPlusOne(kClockAt0830)));
    EXPECT_EQ(hex(answerTo(kOnA1)), hex(concat({kAckOk, checksumPlusOne(kOnA1Report)})));
    // An acknowledgement has no checksum to spoil, alone or in front of a report.
    EXPECT_EQ(hex(answerTo(frame({0x00, 0x60}))), hex(kAckOk));
}

TEST_F(ModelTest, NoisePutsNonFFBytesBeforeEveryMessage) {
    model.setKnobs(Knobs{.noise = true});
    std::set<Bytes> noiseSeen;
    for (int i = 0; i < 50; i++) {
        const Bytes clock = requestClock();
        EXPECT_TRUE(noisyHolds(clock, {kClockAt0830}));
        // The reply is the last twelve bytes, so what stands before them is the noise. Collecting
        // it in a set counts how many different runs occurred.
        noiseSeen.insert(Bytes(clock.begin(), clock.end() - 12));
        // Noise comes twice in this answer, before the acknowledgement and again before the
        // report.
        EXPECT_TRUE(noisyHolds(answerTo(kOnA1), {kAckOk, kOnA1Report}));
    }
    EXPECT_GT(noiseSeen.size(), 10u) << "the noise does not vary";
}

TEST_F(ModelTest, KnobsCombine) {
    // Designated initialisers have to follow the order in which Knobs declares its members.
    model.setKnobs(Knobs{.truncate = 1, .noise = true, .badChecksum = true});
    // The checksum is spoilt before the cut, so the cut takes it away.
    EXPECT_TRUE(noisyHolds(requestClock(), {cut(kClockAt0830, 1)}));
}

TEST_F(ModelTest, LineCommandsAreReportedAndFollowedByTheHouse) {
    const Output out = model.lineCommand(0, kOn, unitBit(1));
    ASSERT_EQ(out.answers.size(), 1u);
    // Just the report, with no acknowledgement, because the computer sent nothing to acknowledge.
    // On and Off have the same numbers, 2 and 3, in both numberings, so the constants serve here
    // too.
    EXPECT_EQ(hex(out.answers[0]), hex(kOnA1Report));
    EXPECT_EQ(out.changes, std::vector<std::string>{"A1 on (traffic)"});
    EXPECT_TRUE(model.house().module(0, 1).on);

    model.setKnobs(Knobs{.badChecksum = true});
    // The true sum is 63 + 80 = E3, and the knob makes it E4. at() throws if there is no answer,
    // where [] would read past the end.
    EXPECT_EQ(hex(model.lineCommand(0, kOff, unitBit(1)).answers.at(0)),
              hex(message({0x01, 0x63, 0x00, 0x80, 0x00, 0xE4})));
    EXPECT_FALSE(model.house().module(0, 1).on);
}

// Commands from the line number their functions as the line does (2 On,
// 3 Off, 4 Dim, 5 Up): the report carries that number, and the printed line
// and the house read it the same way.
TEST_F(ModelTest, LineCommandsReadTheLinesNumberingInReportLineAndHouse) {
    struct Step {
        int function, level;
        Bytes report;
        const char* line;
        Module a3;
    };
    // The steps run on one house and depend on their order: A3 goes from 8 to 7, is switched off
    // at 7, and Up brings it back on at 6. On sets 0, Dim 15, and function 6 leaves that as it is.
    // Sums keep their low byte: 64 + 20 + F0 = 174 gives 74.
    const Step steps[] = {
        {4, 8, {0x01, 0x64, 0x00, 0x20, 0x80, 0x04}, "A3 dim 8 (traffic)", {true, 8}},
        {5, 0, {0x01, 0x65, 0x00, 0x20, 0x00, 0x85}, "A3 up (traffic)", {true, 7}},
        {3, 0, {0x01, 0x63, 0x00, 0x20, 0x00, 0x83}, "A3 off (traffic)", {false, 7}},
        {5, 0, {0x01, 0x65, 0x00, 0x20, 0x00, 0x85}, "A3 up (traffic)", {true, 6}},
        {2, 0, {0x01, 0x62, 0x00, 0x20, 0x00, 0x82}, "A3 on (traffic)", {true, 0}},
        {4, 15, {0x01, 0x64, 0x00, 0x20, 0xF0, 0x74}, "A3 dim 15 (traffic)", {true, 15}},
        {6, 0, {0x01, 0x66, 0x00, 0x20, 0x00, 0x86}, "A3 function 6 (traffic)", {true, 15}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        const Output out = model.lineCommand(0, s.function, unitBit(3), s.level);
        ASSERT_EQ(out.answers.size(), 1u);
        EXPECT_EQ(hex(out.answers[0]), hex(message(s.report)));
        EXPECT_EQ(out.changes, std::vector<std::string>{s.line});
        EXPECT_EQ(model.house().module(0, 3), s.a3);
    }
    // The frames of the computer keep the direct command's numbering.
    const Output out = model.feed(frame({0x01, 0x85, 0x60, 0x00, 0x20, 0x05}));
    ASSERT_EQ(out.answers.size(), 1u);
    // The report has 0x65 again, as for Up from the line above, though here the 5 means Dim. Only
    // the source of the command tells which is meant.
    EXPECT_EQ(hex(out.answers[0]),
              hex(concat({kAckOk, message({0x01, 0x65, 0x00, 0x20, 0x80, 0x05})})));
    EXPECT_EQ(out.changes, std::vector<std::string>{"A3 dim 8"});
    EXPECT_EQ(model.house().module(0, 3), (Module{true, 8}));
}

TEST_F(ModelTest, RandomTrafficIsOnOffDimOrUpOfOneUnitAndTheHouseFollows) {
    std::set<int> functions;
    std::set<int> houses;
    std::set<int> levels;
    for (int i = 0; i < 300; i++) {
        // A copy, taken before the command: the results of Off and Up depend on the level the
        // module had.
        const House before = model.house();
        const Output out = model.randomTraffic();
        ASSERT_EQ(out.answers.size(), 1u);
        const Bytes& r = out.answers[0];
        // The fixed indices below rely on this length, so a wrong one has to end the test here.
        ASSERT_EQ(r.size(), 12u);
        EXPECT_EQ(hex(Bytes(r.begin(), r.begin() + 6)), hex(Bytes(6, 0xFF)));
        // The sum covers the four data bytes at 7 to 10; the status at 6 is left out.
        EXPECT_EQ(r[11], checksum(std::span(r).subspan(7, 4))) << hex(r);

        const int house = housecodeFromWire(r[7]);
        const int function = r[7] & 0x0F;
        const uint16_t mask = maskFromWire(r[8], r[9]);
        const int level = r[10] >> 4;
        // Has to stop the test when it fails: counting the trailing zeros of an empty mask is
        // undefined.
        ASSERT_EQ(__builtin_popcount(mask), 1) << hex(r);
        // In the decoded mask unit 1 is bit 15 and unit 16 is bit 0.
        const int unit = 16 - __builtin_ctz(mask);
        functions.insert(function);
        houses.insert(house);
        const Module was = before.module(house, unit);
        const Module m = model.house().module(house, unit);
        const std::string address = addressText(house, unit);
        std::string line;
        // The function numbers as the window's monitor reads them.
        switch (function) {
            case 2:
                EXPECT_EQ(m, (Module{true, 0})) << hex(r);
                line = address + " on (traffic)";
                break;
            case 3:
                EXPECT_EQ(m, (Module{false, was.level})) << hex(r);
                line = address + " off (traffic)";
                break;
            case 4:
                EXPECT_EQ(m, (Module{true, level})) << hex(r);
                line = address + " dim " + std::to_string(level) + " (traffic)";
                levels.insert(level);
                break;
            case 5:
                // Up at level 0 stays there, but still switches the module on.
                EXPECT_EQ(m, (Module{true, std::max(was.level - 1, 0)})) << hex(r);
                line = address + " up (traffic)";
                break;
            default:
                ADD_FAILURE() << "function " << function << " in " << hex(r);
        }
        if (function != 4) {
            // Other functions carry no level, so the whole byte has to be zero.
            EXPECT_EQ(r[10], 0x00) << hex(r);
        }
        EXPECT_EQ(out.changes, std::vector<std::string>{line});
    }
    // Across the 300 commands each of the four functions has to turn up and no other. Houses and
    // levels have sixteen values each, and more than half of them must be seen, which shows that
    // the choice does not stick to a few.
    EXPECT_EQ(functions, (std::set<int>{2, 3, 4, 5}));
    EXPECT_GT(houses.size(), 8u);
    EXPECT_GT(levels.size(), 8u);
}
