// The server on a real pseudo-terminal, with a client on the slave side as
// the program would be.
#include "pty_server.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "sim_support.h"
#include "support/wait.h"

using namespace cp290sim;
using namespace std::chrono_literals;
using simtest::Client;
using simtest::concat;
using simtest::frame;
using simtest::hex;
using simtest::message;

namespace fs = std::filesystem;

namespace {

const Bytes kRequest = frame({0x04});
const Bytes kOnA1 = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
const Bytes kClockAt1345 = message({0x01, 0x2D, 0x0D, 0x04, 0x60, 0x9E});
const Bytes kOnA1Answer = concat({message({0x01}), message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2})});

// The clock stands still at 13:45 on a Wednesday, so replies are known.
Model::Options stillModel() {
    Model::Options o;
    o.startTime = ClockTime{13, 45, 0, 0x04};
    o.steadyNow = [] { return std::chrono::steady_clock::time_point{}; };
    o.seed = 3;
    return o;
}

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/cp290-sim-test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

class ServerTest : public ::testing::Test {
  protected:
    std::unique_ptr<PtyServer> server;
    std::unique_ptr<Client> client;

    void serve(PtyServer::Options o = {}) {
        o.model = stillModel();
        server = std::make_unique<PtyServer>(std::move(o));
        client = std::make_unique<Client>(server->slavePath());
    }
    // Serves without 600-baud pacing; `also` sets whatever else the test needs.
    void serveFast(const std::function<void(PtyServer::Options&)>& also = {}) {
        PtyServer::Options o;
        o.fast = true;
        if (also) {
            also(o);
        }
        serve(std::move(o));
    }
};

}  // namespace

// A client that is killed while it has the line (its lock held and the line
// in exclusive mode) leaves exclusive mode behind: the server ends it once
// the lock has gone, and leaves alone a line whose lock is held.
TEST_F(ServerTest, ExclusiveModeLeftByAClientThatHasGoneIsEnded) {
    serveFast([](PtyServer::Options& o) { o.reclaimLine = true; });
    const int probe = open(server->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    auto exclusive = [probe] {
        int on = -1;
        ioctl(probe, TIOCGEXCL, &on);
        return on;
    };
    const int holder = open(server->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    // The server looks at the line each time it wakes, and an answer means it
    // has woken since the holder took the line.
    client->send(kRequest);
    ASSERT_EQ(hex(client->read(12)), hex(kClockAt1345));
    EXPECT_EQ(exclusive(), 1) << "the line was taken from the client that has it";

    // Gone as a killed process goes: its descriptor closed, nothing undone.
    close(holder);
    EXPECT_TRUE(testsupport::eventually([&] { return exclusive() == 0; }))
        << "the line stays in exclusive mode";
    close(probe);
}

TEST_F(ServerTest, AnswersAClockRequestAt600Baud) {
    serve();
    client->send(kRequest);
    EXPECT_EQ(hex(client->read(12)), hex(kClockAt1345));
}

TEST_F(ServerTest, PacesEveryByteAt600Baud) {
    serve();
    // Ten bits a byte at 600 baud: 1/60 s each, so the last of nineteen bytes
    // leaves at least 18/60 s after the first, which leaves after the frame
    // has come in.
    const auto start = std::chrono::steady_clock::now();
    client->send(kOnA1);
    EXPECT_EQ(hex(client->read(19, 10s)), hex(kOnA1Answer));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 295ms);
    const Bytes sent = server->sentBytes();
    EXPECT_EQ(hex(sent), hex(kOnA1Answer));
}

TEST_F(ServerTest, AnswersAClockRequestInFastMode) {
    serveFast();
    client->send(kRequest);
    EXPECT_EQ(hex(client->read(12)), hex(kClockAt1345));
}

TEST_F(ServerTest, CarriesOutADirectCommandAndTellsTheChange) {
    simtest::Lines told;
    serveFast([&](PtyServer::Options& o) { o.onChange = told.handler(); });
    client->send(kOnA1);
    EXPECT_EQ(hex(client->read(19)), hex(kOnA1Answer));
    // The handler runs after the server has let go of its lock: wait for the
    // line it was given, not for the server's own record.
    ASSERT_TRUE(told.waitFor(1));
    EXPECT_EQ(told.lines(), std::vector<std::string>{"A1 on"});
    EXPECT_EQ(server->changes(), std::vector<std::string>{"A1 on"});
    EXPECT_TRUE(server->module(0, 1).on);
    EXPECT_FALSE(server->house().module(0, 2).on);
}

TEST_F(ServerTest, SettingsReachTheModel) {
    serveFast();
    client->send(concat({frame({0x00, 0xC0}), frame({0x02, 0x05, 0x11, 0x40, 0x56})}));
    EXPECT_EQ(hex(client->read(14)), hex(concat({message({0x01}), message({0x01})})));
    EXPECT_EQ(server->baseHouse(), 15);
    EXPECT_EQ(server->clock(), (ClockTime{17, 5, 0, 0x40}));
    client->send(kRequest);
    EXPECT_EQ(hex(client->read(12)), hex(message({0x01, 0x05, 0x11, 0x40, 0xC0, 0x16})));
}

TEST_F(ServerTest, RefusedFramesAreToldAndAnsweredAsFailed) {
    simtest::Lines told;
    serveFast([&](PtyServer::Options& o) { o.onRejection = told.handler(); });
    client->send(frame({0x01, 0x02, 0x60, 0x00, 0x80, 0x00}));
    EXPECT_EQ(hex(client->read(7)), hex(message({0x00})));
    ASSERT_TRUE(told.waitFor(1));
    ASSERT_EQ(told.lines().size(), 1u);
    EXPECT_NE(told.lines()[0].find("checksum"), std::string::npos) << told.lines()[0];
    EXPECT_EQ(server->rejections(), told.lines());
    EXPECT_FALSE(server->module(0, 1).on);
}

TEST_F(ServerTest, TracesWhatItReceivesAndSends) {
    simtest::Lines traced;
    serveFast([&](PtyServer::Options& o) { o.onTrace = traced.handler(); });
    client->send(kRequest);
    EXPECT_EQ(hex(client->read(12)), hex(kClockAt1345));
    // The request may come in pieces; the reply is one line after them.
    std::vector<std::string> lines;
    for (size_t n = 1; traced.waitFor(n); n++) {
        lines = traced.lines();
        if (lines[n - 1].starts_with("sent ")) {
            break;
        }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "sent " + hex(kClockAt1345));
    std::string received;
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        ASSERT_TRUE(lines[i].starts_with("received ")) << lines[i];
        received += lines[i].substr(8);
    }
    EXPECT_EQ(received, " " + hex(kRequest));
}

TEST_F(ServerTest, AFrameLeftHalfWayIsRefusedWhenTheLineGoesQuiet) {
    serveFast([](PtyServer::Options& o) { o.quietTime = 100ms; });
    client->send(frame({0x01, 0x02}));
    ASSERT_TRUE(server->waitForRejections(1, 5s));
    EXPECT_NE(server->rejections()[0].find("incomplete direct command"), std::string::npos);
    client->send(kRequest);
    EXPECT_EQ(hex(client->read(12)), hex(kClockAt1345));
}

TEST_F(ServerTest, KeepsEveryByteReceivedWithItsTime) {
    serveFast();
    const auto before = std::chrono::steady_clock::now();
    client->send(kOnA1);
    ASSERT_TRUE(server->waitForReceived(kOnA1.size(), 5s));
    client->send(kRequest);
    ASSERT_TRUE(server->waitForReceived(kOnA1.size() + kRequest.size(), 5s));
    EXPECT_EQ(hex(server->receivedBytes()), hex(concat({kOnA1, kRequest})));
    const std::vector<ReceivedByte> got = server->received();
    EXPECT_GE(got.front().at, before);
    for (size_t i = 1; i < got.size(); i++) {
        EXPECT_LE(got[i - 1].at, got[i].at);
    }
    server->clearReceived();
    EXPECT_TRUE(server->receivedBytes().empty());
    EXPECT_FALSE(server->waitForReceived(1, 50ms));
}

TEST_F(ServerTest, NotesWhenTheLastReplyWasWritten) {
    serveFast();
    EXPECT_FALSE(server->lastReplyWritten());
    client->send(kRequest);
    ASSERT_EQ(client->read(12).size(), 12u);
    ASSERT_TRUE(server->waitForSent(12, 5s));
    const std::optional<SteadyTime> first = server->lastReplyWritten();
    ASSERT_TRUE(first);
    EXPECT_GE(*first, server->received().back().at);
    client->send(kRequest);
    ASSERT_EQ(client->read(12).size(), 12u);
    ASSERT_TRUE(server->waitForSent(24, 5s));
    EXPECT_GE(*server->lastReplyWritten(), *first);
    EXPECT_EQ(hex(server->sentBytes()), hex(concat({kClockAt1345, kClockAt1345})));
}

TEST_F(ServerTest, SendsInjectedReportsAndRawBytes) {
    serveFast();
    server->sendReport(0, kOn, 0x8000);
    EXPECT_EQ(hex(client->read(12)), hex(message({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2})));
    EXPECT_TRUE(server->module(0, 1).on);
    EXPECT_EQ(server->changes(), std::vector<std::string>{"A1 on (traffic)"});
    // The line's numbering: 4 is Dim.
    server->sendReport(12, 4, kAllUnits, 8);
    EXPECT_EQ(hex(client->read(12)), hex(message({0x01, 0x04, 0xFF, 0xFF, 0x80, 0x82})));
    EXPECT_EQ(server->module(12, 7), (Module{true, 8}));
    server->sendRaw({0x12, 0xFF, 0x34});
    EXPECT_EQ(hex(client->read(3)), "12 FF 34");
}

TEST_F(ServerTest, SurvivesTheClientClosingAndReopening) {
    serveFast();
    client->send(kRequest);
    ASSERT_EQ(client->read(12).size(), 12u);
    for (int i = 0; i < 3; i++) {
        client.reset();
        client = std::make_unique<Client>(server->slavePath());
        client->send(kRequest);
        EXPECT_EQ(hex(client->read(12)), hex(kClockAt1345)) << "after reopening " << i + 1;
    }
}

TEST_F(ServerTest, DiscardPendingDropsWhatTheClientHasNotRead) {
    serveFast();
    server->sendRaw({0x55, 0x66});
    ASSERT_TRUE(server->waitForSent(2, 5s));
    server->discardPending();
    client->send(kRequest);
    EXPECT_EQ(hex(client->read(12)), hex(kClockAt1345));
}

// ---- knobs over the line

TEST_F(ServerTest, EachKnobShapesTheReplyOnTheWire) {
    struct Case {
        const char* name;
        std::function<void(PtyServer&)> set;
        Bytes reply;
    };
    Bytes badSum = kClockAt1345;
    badSum.back()++;
    const Case cases[] = {
        {"none", [](PtyServer&) {}, kClockAt1345},
        {"truncate", [](PtyServer& s) { s.setTruncate(1); },
         Bytes(kClockAt1345.begin(), kClockAt1345.end() - 1)},
        {"bad checksum", [](PtyServer& s) { s.setBadChecksum(true); }, badSum},
        {"late", [](PtyServer& s) { s.setLate(100ms); }, kClockAt1345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveFast();
        c.set(*server);
        client->send(kRequest);
        client->send(kRequest);
        // Both replies, each shaped the same way, and nothing after them.
        EXPECT_EQ(hex(client->read(2 * c.reply.size(), 10s)), hex(concat({c.reply, c.reply})));
        EXPECT_TRUE(client->read(1, 200ms).empty());
    }
}

TEST_F(ServerTest, NoiseComesBeforeTheReply) {
    serveFast();
    server->setNoise(true);
    EXPECT_TRUE(server->knobs().noise);
    client->send(kRequest);
    ASSERT_TRUE(server->waitForSent(13, 5s));
    const Bytes sent = server->sentBytes();
    const Bytes got = client->read(sent.size());
    EXPECT_EQ(hex(got), hex(sent));
    ASSERT_GT(got.size(), 12u);
    EXPECT_LE(got.size(), 16u);
    EXPECT_EQ(hex(Bytes(got.end() - 12, got.end())), hex(kClockAt1345));
    for (auto b = got.begin(); b != got.end() - 12; ++b) {
        EXPECT_NE(*b, 0xFF);
    }
}

TEST_F(ServerTest, SilentAnswersNothingUntilToldOtherwise) {
    serveFast();
    server->setSilent(true);
    client->send(kOnA1);
    ASSERT_TRUE(server->waitForReceived(kOnA1.size(), 5s));
    server->setSilent(false);
    client->send(kRequest);
    // The first thing on the line is the reply to the second frame.
    EXPECT_EQ(hex(client->read(12)), hex(kClockAt1345));
    EXPECT_EQ(server->sentBytes().size(), 12u);
    EXPECT_TRUE(server->module(0, 1).on);
}

TEST_F(ServerTest, LateHoldsTheAnswerBack) {
    serveFast();
    server->setLate(60s);
    client->send(kRequest);
    ASSERT_TRUE(server->waitForReceived(kRequest.size(), 5s));
    EXPECT_TRUE(client->read(1, 300ms).empty());
    EXPECT_TRUE(server->sentBytes().empty());
    EXPECT_FALSE(server->lastReplyWritten());
    // Released, the held answer goes out; the next one is held again.
    server->releaseLate();
    EXPECT_EQ(hex(client->read(12, 10s)), hex(kClockAt1345));
    client->send(kRequest);
    ASSERT_TRUE(server->waitForReceived(2 * kRequest.size(), 5s));
    EXPECT_TRUE(client->read(1, 300ms).empty());
    EXPECT_EQ(server->sentBytes().size(), 12u);
}

TEST_F(ServerTest, TrafficSendsReportsTheHouseFollows) {
    serveFast();
    server->setTrafficInterval(20ms, 50ms);
    server->setTraffic(true);
    const Bytes got = client->read(36, 10s);
    server->setTraffic(false);
    ASSERT_EQ(got.size(), 36u);
    for (size_t at = 0; at < got.size(); at += 12) {
        const Bytes r(got.begin() + static_cast<long>(at),
                      got.begin() + static_cast<long>(at) + 12);
        EXPECT_EQ(hex(Bytes(r.begin(), r.begin() + 6)), hex(Bytes(6, 0xFF)));
        EXPECT_EQ(r[11], checksum(std::span(r).subspan(7, 4))) << hex(r);
        const int fn = r[7] & 0x0F;
        EXPECT_TRUE(fn >= 2 && fn <= 5) << hex(r);  // On, Off, Dim, Up as the line numbers them
    }
    // Once traffic is off no more is made; the last report sent tells the
    // state its unit is in now.
    const size_t made = server->changes().size();
    ASSERT_GE(made, 3u);
    for (const std::string& line : server->changes()) {
        EXPECT_TRUE(line.ends_with(" (traffic)")) << line;
    }
    ASSERT_TRUE(server->waitForSent(12 * made, 5s));
    const Bytes sent = server->sentBytes();
    ASSERT_EQ(sent.size(), 12 * made);
    const Bytes last(sent.end() - 12, sent.end());
    const int house = housecodeFromWire(last[7]);
    const int unit = 16 - __builtin_ctz(maskFromWire(last[8], last[9]));
    const Module now = server->module(house, unit);
    switch (last[7] & 0x0F) {
        case 2:
            EXPECT_EQ(now, (Module{true, 0})) << hex(last);
            break;
        case 3:
            EXPECT_FALSE(now.on) << hex(last);
            break;
        case 4:
            EXPECT_EQ(now, (Module{true, last[10] >> 4})) << hex(last);
            break;
        default:  // Up: on, at a level that depends on the reports before
            EXPECT_TRUE(now.on) << hex(last);
    }
}

TEST_F(ServerTest, TrafficIsNotSentWhileNobodyReads) {
    serveFast();
    server->setTrafficInterval(2ms, 5ms);
    server->setTraffic(true);
    // The client reads nothing: a few reports wait, the rest are lost.
    ASSERT_TRUE(server->waitForChanges(30, 10s));
    const size_t waiting = server->sentBytes().size();
    EXPECT_GE(waiting, 4u * 12);
    // How many get out before the held-back count is seen depends on how fast
    // the kernel moves pty bytes; far fewer than the thirty made must.
    EXPECT_LE(waiting, 10u * 12);
    // Once read, traffic flows again.
    EXPECT_EQ(client->read(waiting).size(), waiting);
    EXPECT_TRUE(server->waitForSent(waiting + 12, 5s));
    server->setTraffic(false);
}

// ---- the link

TEST(ServerLink, IsMadeAndRemoved) {
    TempDir dir;
    const fs::path link = dir / "cp290";
    std::string slave;
    {
        PtyServer::Options o;
        o.linkPath = link;
        PtyServer server(std::move(o));
        slave = server.slavePath();
        EXPECT_EQ(server.linkPath(), link.string());
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), slave);
        // The link opens the device.
        Client client(link);
        client.send(kRequest);
        EXPECT_EQ(client.read(12).size(), 12u);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(ServerLink, ReplacesAStaleLink) {
    TempDir dir;
    const fs::path link = dir / "cp290";
    fs::create_symlink("/nonexistent/pts/99", link);
    PtyServer::Options o;
    o.linkPath = link;
    PtyServer server(std::move(o));
    EXPECT_EQ(fs::read_symlink(link), server.slavePath());
}

TEST(ServerLink, RefusesToReplaceAFile) {
    TempDir dir;
    const fs::path file = dir / "cp290";
    std::ofstream(file) << "keep me\n";
    PtyServer::Options o;
    o.linkPath = file;
    EXPECT_THROW(PtyServer{std::move(o)}, std::runtime_error);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST(ServerLink, LeavesALinkThatNowPointsElsewhere) {
    TempDir dir;
    const fs::path link = dir / "cp290";
    {
        PtyServer::Options o;
        o.linkPath = link;
        PtyServer server(std::move(o));
        fs::remove(link);
        fs::create_symlink("/dev/null", link);
    }
    EXPECT_EQ(fs::read_symlink(link), "/dev/null");
}

TEST(ServerLink, FailsOnAPathItCannotMake) {
    PtyServer::Options o;
    o.linkPath = "/nonexistent-dir/cp290";
    EXPECT_THROW(PtyServer{std::move(o)}, std::runtime_error);
}
