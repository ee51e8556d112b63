// The time-out of an exchange: timer 1 of the main window bounds every wait
// for a reply to two seconds, a completed exchange kills it, and an
// unanswered one ends with the no-response box no sooner than that.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/x10.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/script.h"
#include "testing.h"

using platform::testing::timerPeriod;
using testsupport::ProgramFixture;
using testsupport::Script;

namespace {

// Sixteen FF and the clock request.
constexpr size_t kClockRequestLength = 17;
// Sixteen FF and the set-clock frame with its four bytes and checksum.
constexpr size_t kSetClockLength = 21;

}  // namespace

class TimeoutTest : public ProgramFixture {
  protected:
    // Opens the Clock dialog from the loop, as the Interface menu's Clock does.
    static void askForTheClock() {
        callInLoop([] {
            clock_upload = 1;
            request_x10_time();
        });
    }

    // The Clock dialog, once open, is given a time and its Change is
    // clicked (after `beforeChange`). Records the wait that Change arms:
    // what `expecting` and timer 1 are right after the dialog handled it.
    void recordTheWaitOfChange(std::function<void()> beforeChange = {}) {
        platform::testing::setDispatchHook([this](const MSG& msg, bool after) {
            if (!after) {
                dispatched.push_back(msg);
            } else if (msg.message == WM_COMMAND && msg.wParam == IDOK && msg.hwnd != hWnd &&
                       expectingAfterChange == -1) {  // the dialog's, not a box's
                expectingAfterChange = expecting;
                periodAfterChange = timerPeriod(hWnd, 1);
            }
        });
        platform::testing::setDialogHandler([beforeChange](HWND hDlg, const std::string&) {
            if (beforeChange) {
                beforeChange();
            }
            platform::testing::setItemText(hDlg, IDC_TIME, "7:45");
            platform::testing::clickButton(hDlg, IDOK);  // "Change"
        });
    }
    void TearDown() override {
        platform::testing::setDialogHandler(nullptr);
        ProgramFixture::TearDown();
    }

    int expectingAfterChange = -1;
    UINT periodAfterChange = 99;
};

TEST_F(TimeoutTest, TheStartUpRequestWaitsTwoSecondsAndItsReplyEndsTheTimer) {
    testsupport::Peer peer(4);
    peer.setLateMs(800);  // the wait is still on when the request has gone out
    setenv("X10_COM1", peer.path().c_str(), 1);

    Script script;
    script
        .when(
            "the request is on the wire",
            [&] { return peer.received().size() >= kClockRequestLength; },
            [] {
                EXPECT_EQ(expecting, 12);
                EXPECT_EQ(timerPeriod(hWnd, 1), 2000u);
            })
        .when(
            "the reply has been read", [] { return expecting == 0; },
            [] {
                EXPECT_EQ(hcode, 4);
                EXPECT_EQ(timerPeriod(hWnd, 1), 0u) << "the completion kills the timer";
            })
        .after(3000, "the loop has run well past the time-out",
               [&] { EXPECT_TRUE(boxes.empty()) << "no time-out after a completed exchange"; });
    script.run(20000);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TimeoutTest, TheChangeOfTheClockWaitsTwoSecondsForItsAcknowledgement) {
    testsupport::Peer peer;
    setenv("X10_COM1", peer.path().c_str(), 1);
    recordTheWaitOfChange();

    Script script;
    script
        .when(
            "idle after the start-up reply", [] { return expecting == 0 && cid >= 0; },
            [&] {
                peer.clearReceived();
                askForTheClock();
            })
        .when("the set-clock frame is on the wire",
              [&] { return peer.received().size() >= kClockRequestLength + kSetClockLength; })
        .when(
            "its acknowledgement is read", [] { return expecting == 0; },
            [] { EXPECT_EQ(timerPeriod(hWnd, 1), 0u) << "the completion kills the timer"; })
        .after(3000, "the loop has run well past the time-out",
               [&] { EXPECT_TRUE(boxes.empty()) << "no time-out after a completed exchange"; });
    script.run(20000);

    EXPECT_EQ(expectingAfterChange, 7) << "Change waits for the acknowledgement";
    EXPECT_EQ(periodAfterChange, 2000u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TimeoutTest, AnUnansweredChangeEndsWithTheNoResponseBoxAfterTwoSeconds) {
    testsupport::Peer peer;
    setenv("X10_COM1", peer.path().c_str(), 1);
    long changedAt = -1;
    long boxAt = -1;
    Script script;
    recordTheWaitOfChange([&] {
        changedAt = script.elapsedMs();
        peer.setSilent(true);  // the acknowledgement never comes
    });
    onBox = [&](const platform::testing::MessageBoxCall&) {
        boxAt = script.elapsedMs();
        EXPECT_EQ(expecting, 0) << "the wait is over before the box shows";
        EXPECT_EQ(timerPeriod(hWnd, 1), 0u) << "the time-out kills the timer";
    };
    script
        .when(
            "the clock reply has been read", [] { return expecting == 0 && cid >= 0; },
            [&] { askForTheClock(); })
        .when("Change waits for its acknowledgement", [&] { return expectingAfterChange != -1; })
        .when("the no-response box", [&] { return !boxes.empty(); });
    script.run(20000);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No response from X10, check COM Port (Interface Menu)");
    EXPECT_EQ(boxes[0].caption, "X10 Comm Error");
    EXPECT_EQ(expectingAfterChange, 7);
    EXPECT_EQ(periodAfterChange, 2000u);
    ASSERT_GE(changedAt, 0);
    // The wait is two seconds; the bounds leave room for a loaded machine.
    EXPECT_GE(boxAt - changedAt, 1900);
    EXPECT_LT(boxAt - changedAt, 10000);
}
