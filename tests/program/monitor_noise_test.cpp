// Monitor mode on a line that carries nothing but noise: 10,000 random bytes,
// 0xFF among them, in pieces of random size, read by the real program in its
// own loop. Around every report the monitor reads, the ring is watched: no
// slot but the one being written changes, and that one is terminated within
// its width. Meanwhile messages posted to the window are handled; afterwards
// the ring holds its 100 lines, and the reports that come once the noise has
// stopped are read right.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/monitor.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/script.h"
#include "testing.h"

using testsupport::Bytes;
using testsupport::eventReport;
using testsupport::Script;

namespace {

constexpr int kNoiseBytes = 10000;
constexpr int kLargestPiece = 64;
// How often a message is posted to the window while the noise comes.
constexpr int kProbeEveryMs = 20;
// How long the loop may go without handling its events, and a posted message
// wait for its turn: far beyond what reading a report takes, so that only a
// loop that has stopped handling them fails it.
constexpr auto kHandledWithin = std::chrono::seconds(5);

// What the monitor may write in one notice: the slot of a report read in
// part before it, and the slot of the newest line. Everything else in the
// ring must stay as it was, and the slots written must end within their
// width.
class RingWatch {
  public:
    void before() {
        std::memcpy(copy_, events, sizeof events);
        partialSlot_ =
            partial_event ? static_cast<int>((partial_event - events[0]) / EVENT_WIDTH) : -1;
    }

    void after() {
        notices_++;
        if (currEvent < 0 || currEvent >= EVENT_SLOTS || TotalEvents < 1 ||
            TotalEvents > EVENT_SLOTS) {
            fault("currEvent " + std::to_string(currEvent) + ", TotalEvents " +
                  std::to_string(TotalEvents));
            return;
        }
        for (int s = 0; s < EVENT_SLOTS; s++) {
            if (s == currEvent || s == partialSlot_) {
                if (std::memchr(events[s], '\0', EVENT_WIDTH) == nullptr) {
                    fault("slot " + std::to_string(s) + " has no terminator");
                }
            } else if (std::memcmp(copy_[s], events[s], EVENT_WIDTH) != 0) {
                fault("slot " + std::to_string(s) + " changed while slot " +
                      std::to_string(currEvent) + " was written");
            }
        }
    }

    int notices() const { return notices_; }
    int faults() const { return faults_; }
    const std::string& firstFault() const { return first_; }

  private:
    void fault(const std::string& what) {
        if (faults_++ == 0) {
            first_ = what;
        }
    }

    char copy_[EVENT_SLOTS][EVENT_WIDTH];
    int partialSlot_ = -1;
    int notices_ = 0;
    int faults_ = 0;
    std::string first_;
};

// Messages posted to the window from a Qt timer, which runs only when the
// program's loop handles its events: the longest the loop went without
// handling them, and the longest a posted message waited for its turn.
class Probe {
  public:
    using Clock = std::chrono::steady_clock;

    Probe() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            if (posted_ > 0) {
                longestGap_ = std::max(longestGap_, now - lastTick_);
            }
            lastTick_ = now;
            postedAt_.push_back(now);
            PostMessage(hWnd, WM_NULL, 0, ++posted_);
        });
    }
    void start() { timer_.start(kProbeEveryMs); }
    void stop() { timer_.stop(); }

    // From the dispatch hook, after a message has been handled.
    void handled(const MSG& msg) {
        if (msg.message != WM_NULL || msg.lParam < 1 || msg.lParam > posted_) {
            return;
        }
        answered_++;
        longestWait_ = std::max(longestWait_, Clock::now() - postedAt_[msg.lParam - 1]);
    }

    LPARAM posted() const { return posted_; }
    LPARAM answered() const { return answered_; }
    Clock::duration longestGap() const { return longestGap_; }
    Clock::duration longestWait() const { return longestWait_; }

  private:
    QTimer timer_;
    LPARAM posted_ = 0;
    LPARAM answered_ = 0;
    std::vector<Clock::time_point> postedAt_;
    Clock::time_point lastTick_;
    Clock::duration longestGap_{};
    Clock::duration longestWait_{};
};

// The line's text after its number and the space behind it; its number.
std::string afterNumber(const std::string& line) {
    size_t space = line.find(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}
unsigned numberOf(const std::string& line) {
    unsigned n = 0;
    return std::sscanf(line.c_str(), "%u ", &n) == 1 ? n : 0;
}

class MonitorNoiseTest : public testsupport::ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        std::ofstream(profilePath(), std::ios::binary)
            << "[Interface]\nPort=COM1:\n[Units]\nA1=\nB16=\n[A1]\nTYPE=Lamp\n[B16]\nTYPE="
               "Appliance\n";
        peer = std::make_unique<testsupport::Peer>(9);
        setenv("X10_COM1", peer->path().c_str(), 1);
        platform::testing::setDispatchHook([this](const MSG& msg, bool after) {
            (after ? handled : dispatched).push_back(msg);
            if (after) {
                probe.handled(msg);
            }
            if (watching && msg.message == WM_USER) {
                after ? ring.after() : ring.before();
            }
        });
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        peer.reset();
    }

    // The text of log row r, 0 the oldest line held.
    static std::string row(int r) {
        int slot = currEvent - (TotalEvents - 1 - r);
        return events[slot < 0 ? slot + EVENT_SLOTS : slot];
    }

    std::unique_ptr<testsupport::Peer> peer;
    RingWatch ring;
    bool watching = false;
    Probe probe;
};

}  // namespace

TEST_F(MonitorNoiseTest, TenThousandRandomBytesAreReadWithoutHarmAndTheReportsAfterAreRight) {
    // Uniform random bytes, and now and then a run of FF as a line held at
    // its stop level gives, which the monitor takes for the start of a
    // report: so that lines begin at every point of the noise and reports
    // are left half read when a piece runs out.
    std::mt19937 random(1991);
    std::uniform_int_distribution<int> byte(0x00, 0xFF);
    std::uniform_int_distribution<int> oneIn(1, 16);
    std::uniform_int_distribution<int> runLength(1, 12);
    std::uniform_int_distribution<int> pieceSize(1, kLargestPiece);
    Bytes noise;
    while (noise.size() < static_cast<size_t>(kNoiseBytes)) {
        if (oneIn(random) == 1) {
            noise.insert(noise.end(), static_cast<size_t>(runLength(random)), 0xFF);
        } else {
            noise.push_back(static_cast<uint8_t>(byte(random)));
        }
    }
    noise.resize(kNoiseBytes);

    size_t sentBefore = 0;  // what the interface had sent before the noise
    size_t sent = 0;        // noise sent so far
    uint16_t linesOfNoise = 0;
    const Bytes known = [] {
        Bytes b = eventReport(0x62, 0x00, 0xA0);                  // A1 and A3 On
        for (const Bytes& r : {eventReport(0x63, 0x00, 0x80),     // A1 Off
                               eventReport(0xE5, 0x01, 0x00)}) {  // B16, function 5
            b.insert(b.end(), r.begin(), r.end());
        }
        return b;
    }();

    Script script;
    script
        .when(
            "idle after the start-up reply", [] { return expecting == 0 && hcode == 9; },
            [] { platform::testing::postMenuPick(hWnd, IDM_MONITOR); })
        .when(
            "monitor mode entered, its log cleared",
            [&] { return InMonitor == 1 && commandsHandled(hWnd, IDM_CLEARSCREEN) == 1; },
            [&] {
                EXPECT_EQ(DateStamp, 1);
                EXPECT_EQ(TimeStamp, 1);  // the longest lines
                sentBefore = peer->sentCount();
                watching = true;
                probe.start();
            });

    // The noise, a piece at a time, each once the program has taken what
    // came before it.
    while (sent < static_cast<size_t>(kNoiseBytes)) {
        const size_t size = std::min<size_t>(pieceSize(random), kNoiseBytes - sent);
        const Bytes bytes(noise.begin() + static_cast<long>(sent),
                          noise.begin() + static_cast<long>(sent + size));
        const size_t upTo = sent;
        script.when(
            "noise up to byte " + std::to_string(upTo) + " taken by the program",
            [&, upTo] {
                return peer->sentCount() >= sentBefore + upTo && queuedBytes() < EVENT_LENGTH;
            },
            [&, bytes] { peer->server().sendRaw(bytes); });
        sent += size;
    }

    script
        .when(
            "all the noise read that can be",
            [&] {
                return peer->sentCount() >= sentBefore + kNoiseBytes && queuedBytes() < expecting;
            },
            [&] {
                probe.stop();
                linesOfNoise = EventCount;
                platform::testing::postMenuPick(hWnd, IDM_DATESTAMP);
                platform::testing::postMenuPick(hWnd, IDM_TIMESTAMP);
            })
        .when(
            "both stamps off", [] { return DateStamp == 0 && TimeStamp == 0; },
            [&] { peer->server().sendRaw(known); })
        .when("the three reports read", [&] {
            return peer->sentCount() >= sentBefore + kNoiseBytes + known.size() &&
                   partial_event == nullptr && queuedBytes() == 0 &&
                   afterNumber(events[currEvent]) == "House B, Unit(16), Up ";
        });
    script.run(45000);

    EXPECT_EQ(ring.faults(), 0) << ring.firstFault();
    EXPECT_GE(linesOfNoise, kNoiseBytes / 12) << "the noise was read, six counted bytes a line";
    EXPECT_GT(ring.notices(), linesOfNoise / 2);
    EXPECT_GT(probe.posted(), 0);
    EXPECT_EQ(probe.answered(), probe.posted()) << "every message posted was handled";
    EXPECT_LT(probe.longestGap(), kHandledWithin) << "the loop stopped handling its events";
    EXPECT_LT(probe.longestWait(), kHandledWithin) << "a posted message waited that long";

    ASSERT_EQ(TotalEvents, EVENT_SLOTS) << "the ring holds its hundred lines";
    for (int s = 0; s < EVENT_SLOTS; s++) {
        const char* end = static_cast<const char*>(std::memchr(events[s], '\0', EVENT_WIDTH));
        ASSERT_NE(end, nullptr) << "slot " << s;
        for (const char* c = events[s]; c < end; c++) {
            EXPECT_TRUE(*c >= 0x20 && *c < 0x7F) << "slot " << s << ": " << events[s];
        }
    }
    // The first report may have been entered in the middle of what the
    // noise left: that gives one wrong line before it, never a wrong line
    // in its place.
    const std::string r1 = row(EVENT_SLOTS - 3);
    const std::string r2 = row(EVENT_SLOTS - 2);
    const std::string r3 = row(EVENT_SLOTS - 1);
    EXPECT_EQ(afterNumber(r1), "House A, Unit(1,3), On ") << r1;
    EXPECT_EQ(afterNumber(r2), "House A, Unit(1), Off") << r2;
    EXPECT_EQ(afterNumber(r3), "House B, Unit(16), Up ") << r3;
    EXPECT_EQ(numberOf(r2), numberOf(r1) + 1);
    EXPECT_EQ(numberOf(r3), numberOf(r2) + 1);
    EXPECT_EQ(state[0] & 0x0001, 0x0000) << "A1 off, as the last report of it said";
}
