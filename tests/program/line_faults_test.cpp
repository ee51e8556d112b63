// The whole program, driven as a user drives it, while the serial line
// misbehaves: the interface silent, late, cutting its replies short, sending
// line noise before them or a wrong checksum, for the clock request of
// start-up and for On from the main view; the far end hanging up in the
// middle of an exchange and in monitor mode; and the device going away and
// coming back at the same path, picked again from the Interface menu. In each the wait ends (by
// the reply or by the no-response box), the hourglass goes, the window takes
// input again, and once the line is good the next command works.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/x10.h"
#include "pty_server.h"
#include "support/frames.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/script.h"
#include "testing.h"

using testsupport::Bytes;
using testsupport::frame;
using testsupport::kClockRequest;
using testsupport::ProgramFixture;
using testsupport::Script;
using namespace std::chrono_literals;

namespace {

const char kNoResponse[] = "No response from X10, check COM Port (Interface Menu)";

// On and Off for unit A1, as the main menu sends them.
const Bytes kOnA1 = frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
const Bytes kOffA1 = frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3});

// The awaited reply has been dealt with, by its completion or by the
// no-response box, and the box (if any) has closed again.
bool exchangeOver() {
    return expecting == 0 && IsWindowEnabled(hWnd);
}

// What a user sees once a wait is over: the arrow, the mouse free, the menu
// bar taking picks again.
void expectIdleWindow() {
    EXPECT_EQ(expecting, 0);
    EXPECT_EQ(platform::testing::cursorName(GetCursor()), "arrow");
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(platform::testing::isMenuBarInteractive(hWnd));
}

bool checked(UINT id) {
    return (GetMenuState(GetMenu(hWnd), id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// One way the interface misbehaves, and what the program does about it.
struct LineFault {
    const char* name;
    std::function<void(cp290sim::PtyServer&)> set;
    bool noResponse;  // the wait ends in the no-response box
    bool holdsReply;  // the reply comes once the line is good again
    // Bytes left in the input queue once the wait is over: what came of a
    // reply that did not complete it. A reply that did is read to its end.
    int leftOfClockReply;
    int leftOfOnReply;  // acknowledgement and report
};

void PrintTo(const LineFault& fault, std::ostream* os) {
    *os << fault.name;
}

const LineFault kFaults[] = {
    // Nothing comes: the time-out.
    {"Silent", [](cp290sim::PtyServer& s) { s.setSilent(true); }, true, false, 0, 0},
    // The reply comes after the wait has given up on it.
    {"Late", [](cp290sim::PtyServer& s) { s.setLate(60s); }, true, true, 0, 0},
    // One byte short of each message: never enough to complete the wait,
    // and what came stays queued.
    {"Truncated", [](cp290sim::PtyServer& s) { s.setTruncate(1); }, true, false, 11, 6 + 11},
    // A few stray bytes before each message: skipped on the way to the
    // six FF, the reply is read.
    {"Noisy", [](cp290sim::PtyServer& s) { s.setNoise(true); }, false, false, 0, 0},
    // Read whole and not believed; the exchange completes all the same.
    {"WrongChecksum", [](cp290sim::PtyServer& s) { s.setBadChecksum(true); }, false, false, 0, 0},
};

// The program on COM1 with unit A1 (a lamp) in its profile, the simulated
// interface (base house code J) at the far end.
class LineFaultTest : public ProgramFixture, public ::testing::WithParamInterface<LineFault> {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        std::ofstream(profilePath(), std::ios::binary)
            << "[Interface]\nPort=COM1:\n[Units]\nA1=\n[A1]\nDESCR=Porch\nTYPE=Lamp\n";
        peer = std::make_unique<testsupport::Peer>(9);
        setenv("X10_COM1", peer->path().c_str(), 1);
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        peer.reset();
    }

    // The line is good again; a reply the fault held back comes now, and
    // the step that follows waits for it to be queued.
    void lineGoodAgain() {
        peer->server().setKnobs(cp290sim::Knobs{});
        peer->releaseLate();
    }

    std::unique_ptr<testsupport::Peer> peer;
};

}  // namespace

TEST_P(LineFaultTest, StartUpClockRequest) {
    const LineFault& fault = GetParam();
    fault.set(peer->server());

    Script script;
    script
        .when(
            "the start-up wait is over",
            [&] { return exchangeOver() && peer->received().size() >= kClockRequest.size(); },
            [&] {
                expectIdleWindow();
                if (fault.noResponse) {
                    ASSERT_EQ(boxes.size(), 1u);
                    EXPECT_EQ(boxes[0].text, kNoResponse);
                    EXPECT_EQ(boxes[0].caption, "X10 Comm Error");
                    EXPECT_EQ(hcode, -1) << "no reply was read";
                } else {
                    EXPECT_TRUE(boxes.empty()) << "the reply completed the wait";
                    EXPECT_EQ(hcode, 9) << "the base house code J was read all the same";
                }
                EXPECT_EQ(peer->received(), kClockRequest);
                EXPECT_EQ(queuedBytes(), fault.leftOfClockReply);
                lineGoodAgain();
            })
        .when(
            "what the interface held back has come",
            [&] { return !fault.holdsReply || queuedBytes() >= 12; },
            [&] {
                peer->clearReceived();
                platform::testing::postMenuPick(hWnd, IDM_ON);
            })
        .when(
            "On has been carried out and its wait is over",
            [&] { return peer->server().module(0, 1).on && exchangeOver(); },
            [&] {
                expectIdleWindow();
                EXPECT_EQ(boxes.size(), fault.noResponse ? 1u : 0u) << "On needs no time-out";
                EXPECT_EQ(state[0] & 0x0001, 0x0001) << "A1 is believed on";
                EXPECT_EQ(peer->received(), kOnA1);
            });
    script.run(20000);
}

TEST_P(LineFaultTest, OnFromTheMainView) {
    const LineFault& fault = GetParam();

    Script script;
    script
        .when(
            "idle after the start-up reply", [] { return exchangeOver() && hcode == 9; },
            [&] {
                fault.set(peer->server());
                peer->clearReceived();
                platform::testing::postMenuPick(hWnd, IDM_ON);
            })
        .when(
            "On's wait is over",
            [&] {
                return peer->received().size() >= kOnA1.size() && exchangeOver() &&
                       (fault.noResponse ? !boxes.empty() : state[0] != 0);
            },
            [&] {
                expectIdleWindow();
                if (fault.noResponse) {
                    ASSERT_EQ(boxes.size(), 1u);
                    EXPECT_EQ(boxes[0].text, kNoResponse);
                    EXPECT_EQ(state[0], 0x0000) << "A1 is not believed on: nothing confirmed On";
                } else {
                    EXPECT_TRUE(boxes.empty()) << "the reply completed the wait";
                    EXPECT_EQ(state[0], 0x0001) << "A1 is believed on, whatever the reply said";
                }
                EXPECT_EQ(peer->received(), kOnA1);
                EXPECT_EQ(queuedBytes(), fault.leftOfOnReply);
                lineGoodAgain();
            })
        .when(
            "what the interface held back has come",
            [&] { return !fault.holdsReply || queuedBytes() >= 19; },
            [&] {
                peer->clearReceived();
                platform::testing::postMenuPick(hWnd, IDM_OFF);
            })
        .when(
            "Off has been carried out and its wait is over",
            [&] {
                return peer->received().size() >= kOffA1.size() &&
                       !peer->server().module(0, 1).on && state[0] == 0 && exchangeOver();
            },
            [&] {
                expectIdleWindow();
                EXPECT_EQ(boxes.size(), fault.noResponse ? 1u : 0u) << "Off needs no time-out";
                EXPECT_EQ(peer->received(), kOffA1);
            });
    script.run(20000);
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<LineFault>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// The program's COM1 is a symbolic link in the profile directory, as a USB
// adapter's stable name is: the device behind it can go away and a new one
// come in its place.
class DeviceLossTest : public ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        std::ofstream(profilePath(), std::ios::binary)
            << "[Interface]\nPort=COM1:\n[Units]\nA1=\n[A1]\nDESCR=Porch\nTYPE=Lamp\n";
        link = (profilePath().parent_path() / "ttyCP290").string();
        setenv("X10_COM1", link.c_str(), 1);
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        server.reset();
    }

    // A simulated interface of base house code `base` behind the link.
    void plugIn(int base) {
        cp290sim::PtyServer::Options o;
        o.linkPath = link;
        o.fast = true;
        o.model.baseHouse = base;
        server = std::make_unique<cp290sim::PtyServer>(o);
    }
    // The far end closes: the device and the link to it go.
    void pullOut() { server.reset(); }

    std::string link;
    std::unique_ptr<cp290sim::PtyServer> server;
};

}  // namespace

// The interface hangs up after half a reply to On. The wait ends by its
// time-out; with the device gone every command does the same; picking COM1
// says the port cannot be opened; once a device is back at the same path,
// picking COM1 again opens it, and it works, without a restart.
TEST_F(DeviceLossTest, HangUpInAnExchangeThenTheDeviceComesBackAndIsPickedAgain) {
    plugIn(9);  // J
    size_t boxesBefore = 0;
    Script script;
    script
        .when(
            "idle after the start-up reply", [] { return exchangeOver() && hcode == 9; },
            [&] {
                server->setSilent(true);
                server->clearReceived();
                platform::testing::postMenuPick(hWnd, IDM_ON);
            })
        .when(
            "On is on the wire", [&] { return server->receivedBytes().size() >= kOnA1.size(); },
            [&] {
                // The acknowledgement and the first bytes of the report.
                server->sendRaw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF});
            })
        .when(
            "half the reply has come", [] { return queuedBytes() >= 10; },
            [&] {
                EXPECT_EQ(expecting, 19) << "ten bytes of nineteen complete nothing";
                pullOut();
            })
        .when("the wait has ended", exchangeOver,
              [&] {
                  expectIdleWindow();
                  ASSERT_EQ(boxes.size(), 1u);
                  EXPECT_EQ(boxes[0].text, kNoResponse);
                  EXPECT_EQ(state[0], 0x0000) << "nothing confirmed On";
                  EXPECT_FALSE(std::filesystem::exists(link)) << "the device is gone";
                  platform::testing::postMenuPick(hWnd, IDM_OFF);
              })
        .when(
            "Off to the vanished device has ended too",
            [&] { return boxes.size() == 2u && exchangeOver(); },
            [&] {
                expectIdleWindow();
                ASSERT_EQ(boxes.size(), 2u);
                EXPECT_EQ(boxes[1].text, kNoResponse);
                platform::testing::postMenuPick(hWnd, IDM_COM1);
            })
        .when(
            "COM1 picked while nothing is there has shown its box",
            [&] { return boxes.size() == 3u && exchangeOver(); },
            [&] {
                EXPECT_EQ(boxes[2].text, "Cannot open port ");
                EXPECT_EQ(cid, NO_PORT);
                EXPECT_FALSE(checked(IDM_COM1));
                expectIdleWindow();
                boxesBefore = boxes.size();
                plugIn(4);  // a new device at the same path, base house code E
                platform::testing::postMenuPick(hWnd, IDM_COM1);
            })
        .when(
            "the new device has answered the clock request",
            [&] { return hcode == 4 && exchangeOver(); },
            [&] {
                expectIdleWindow();
                EXPECT_EQ(boxes.size(), boxesBefore) << "it opened and answered";
                EXPECT_GE(cid, 0);
                EXPECT_TRUE(checked(IDM_COM1));
                EXPECT_EQ(server->receivedBytes(), kClockRequest);
                server->clearReceived();
                platform::testing::postMenuPick(hWnd, IDM_ON);
            })
        .when(
            "On has been carried out by the new device",
            [&] { return server->module(0, 1).on && state[0] == 1 && exchangeOver(); },
            [&] {
                expectIdleWindow();
                EXPECT_EQ(boxes.size(), boxesBefore);
                EXPECT_EQ(server->receivedBytes(), kOnA1);
            });
    script.run(30000);
}

// The interface hangs up in monitor mode, half-way through a report. The
// monitor goes on taking its menu's commands; Back brings the grid with what
// the reports said; a device back at the same path, picked again, answers,
// and the monitor entered again logs its reports from 001.
TEST_F(DeviceLossTest, HangUpInMonitorModeThenBackAndTheDeviceIsPickedAgain) {
    plugIn(9);  // J
    long yieldsAtHangUp = 0;
    Script script;
    auto stampsOff = [] {
        platform::testing::postMenuPick(hWnd, IDM_DATESTAMP);
        platform::testing::postMenuPick(hWnd, IDM_TIMESTAMP);
    };
    script
        .when(
            "idle after the start-up reply", [] { return exchangeOver() && hcode == 9; },
            [] { platform::testing::postMenuPick(hWnd, IDM_MONITOR); })
        .when(
            "monitor mode entered, its log cleared",
            [&] { return InMonitor == 1 && commandsHandled(hWnd, IDM_CLEARSCREEN) == 1; },
            stampsOff)
        .when(
            "both stamps off", [] { return DateStamp == 0 && TimeStamp == 0; },
            [&] { server->sendReport(0, cp290sim::kLineOn, 0x8000); })
        .when(
            "the report of A1 On is logged",
            [] { return EventCount == 1 && partial_event == nullptr; },
            [&] {
                EXPECT_STREQ(events[currEvent], "001 House A, Unit(1), On ");
                // The start of A1 Off behind a longer synchronisation run:
                // twelve bytes, enough to start reading, ending with the
                // status and the house and function.
                Bytes head(10, 0xFF);
                head.push_back(0x01);
                head.push_back(0x63);
                server->sendRaw(head);
            })
        .when(
            "the next report has begun", [] { return EventCount == 2 && partial_event; },
            [&] {
                EXPECT_STREQ(partial_event, "002 House A, ");
                pullOut();
                yieldsAtHangUp = platform::testing::yieldCount();
            })
        .when(
            "the loop has polled the dead line and gone idle more than once",
            [&] { return platform::testing::yieldCount() > yieldsAtHangUp + 2; },
            [] { platform::testing::postMenuPick(hWnd, IDM_TIMESTAMP); })
        .when(
            "the monitor takes its menu's commands after the hang-up",
            [] { return TimeStamp == 1; },
            [&] {
                EXPECT_EQ(InMonitor, 1);
                EXPECT_EQ(TotalEvents, 2);
                EXPECT_TRUE(boxes.empty()) << "nothing is told in monitor mode";
                platform::testing::postMenuPick(hWnd, IDM_BACK);
            })
        .when(
            "Back", [] { return InMonitor == 0; },
            [&] {
                expectIdleWindow();
                EXPECT_EQ(partial_event, nullptr);
                EXPECT_EQ(state[0], 0x0001) << "the grid shows A1 on, as the report said";
                EXPECT_TRUE(checked(IDM_COM1)) << "the port in use, dead or not";
                plugIn(4);  // a new device at the same path, base house code E
                platform::testing::postMenuPick(hWnd, IDM_COM1);
            })
        .when(
            "the new device has answered the clock request",
            [] { return hcode == 4 && exchangeOver(); },
            [&] {
                expectIdleWindow();
                EXPECT_TRUE(boxes.empty());
                platform::testing::postMenuPick(hWnd, IDM_MONITOR);
            })
        .when(
            "monitor mode entered again",
            [&] { return InMonitor == 1 && commandsHandled(hWnd, IDM_CLEARSCREEN) == 2; },
            stampsOff)
        .when(
            "both stamps off again", [] { return DateStamp == 0 && TimeStamp == 0; },
            [&] { server->sendReport(0, cp290sim::kLineOff, 0x8000); })
        .when(
            "the new device's report is logged",
            [] { return EventCount == 1 && partial_event == nullptr && TotalEvents == 1; },
            [&] {
                EXPECT_STREQ(events[currEvent], "001 House A, Unit(1), Off");
                EXPECT_EQ(state[0], 0x0000);
            });
    script.run(30000);
}
