// The message queue and the loop: order of retrieval, blocking and polling,
// timers, dispatching, key state and characters.
#include <QTimer>
#include <set>

#include "platform_test.h"

using namespace platformtest;
using platform::testing::postKey;

namespace {

// Adds nothing to PlatformTest but a suite name of its own. The cases queue work with PostMessage,
// PostQuitMessage, SetTimer or postKey. They then either take it directly with PeekMessage and
// GetMessage, to see what is handed out, or let drain() dispatch it and read what recordingProc
// noted.
class QueueTest : public PlatformTest {};

// Returns the kinds of up to `count` messages in the order they were handed out. It stops early on
// an empty queue, so callers check the size before they index. WM_QUIT is taken like the rest and
// does not end the loop.
std::vector<UINT> takeAll(int count) {
    std::vector<UINT> order;
    MSG msg;
    // The count is tested first, so no further look, which could wait, is made once enough are
    // taken. It also ends the loop while a live timer keeps producing messages.
    for (int i = 0; i < count && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        order.push_back(msg.message);
        if (msg.message == WM_PAINT) {
            DispatchMessage(&msg);  // validates, or the paint would come again
        }
    }
    return order;
}

// The sources are set up in roughly the reverse of the expected order, so the order of the calls
// cannot explain the result.
TEST_F(QueueTest, PostedBeforeQuitBeforePaintBeforeTimer) {
    HWND hwnd = makeShownWindow();
    drain();
    SetTimer(hwnd, 7, 1, nullptr);
    // The timer has to be due before the rest is queued, or its message might be missing rather
    // than last. This wait takes nothing, so WM_TIMER is still there for takeAll.
    ASSERT_TRUE(waitUntilQueued(hwnd, WM_TIMER));
    InvalidateRect(hwnd, nullptr, TRUE);
    PostQuitMessage(3);
    PostMessage(hwnd, WM_USER, 1, 0);
    PostMessage(hwnd, WM_USER + 1, 2, 0);

    std::vector<UINT> order = takeAll(5);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], static_cast<UINT>(WM_USER));
    EXPECT_EQ(order[1], static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(order[2], static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(order[3], static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(order[4], static_cast<UINT>(WM_TIMER));
}

TEST_F(QueueTest, GetMessageReturnsFalseForQuitWithItsCode) {
    PostQuitMessage(42);
    MSG msg;
    // Zero is what ends a program's loop, yet the message is still filled in: the exit code 42
    // arrives in wParam.
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 42);
    // The quit request was taken: nothing is left.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(QueueTest, GetMessageWaitsForInputThatArrivesLater) {
    HWND hwnd = makeShownWindow();
    drain();
    // The queue was drained, so the key can come only from this callback, which runs while
    // GetMessage waits. The wait must therefore keep Qt's timers going.
    QTimer::singleShot(20, [hwnd] { postKey(hwnd, 'Q'); });
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(msg.wParam, 'Q');
}

TEST_F(QueueTest, GetMessageForAWindowDestroyedWhileItWaitsReturnsMinusOne) {
    HWND hwnd = makeShownWindow();
    drain();
    QTimer destroyer;  // goes with the test, so it cannot hit a later one
    destroyer.setSingleShot(true);
    QObject::connect(&destroyer, &QTimer::timeout, [hwnd] { DestroyWindow(hwnd); });
    // The delay lets GetMessage start on a window that still exists, so the handle goes stale
    // during the wait and not before it.
    destroyer.start(20);
    // Should the wait go on, the quit request ends it and the test fails.
    QTimer safetyNet;
    safetyNet.setSingleShot(true);
    QObject::connect(&safetyNet, &QTimer::timeout, [] { PostQuitMessage(0); });
    safetyNet.start(5000);
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, hwnd, 0, 0), -1);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(QueueTest, PeekMessageOnAnEmptyQueueReturnsFalse) {
    MSG msg{};
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(QueueTest, PeekWithoutRemoveLeavesTheMessage) {
    HWND hwnd = makeWindow();
    PostMessage(hwnd, WM_USER, 5, 6);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // The second look must find the same message again, and the last one nothing: the first look
    // neither took it nor left a copy.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(msg.wParam, 5);
    EXPECT_EQ(msg.lParam, 6);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, FiltersByWindowAndRange) {
    HWND a = makeWindow();
    HWND b = makeWindow();
    PostMessage(a, WM_USER, 1, 0);
    PostMessage(b, WM_USER, 2, 0);
    PostMessage(a, WM_COMMAND, 3, 0);
    MSG msg;
    // Zero for both ends of the range means every kind. The window filter passes over message 1
    // and takes 2, the WM_COMMAND range passes over 1 again and takes 3, and the unfiltered look
    // then finds 1 still waiting.
    ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1);
}

TEST_F(QueueTest, PostMessageToAStaleWindowFails) {
    HWND hwnd = makeWindow();
    DestroyWindow(hwnd);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, MessagesOfADestroyedWindowAreDropped) {
    HWND hwnd = makeWindow();
    PostMessage(hwnd, WM_USER, 0, 0);
    DestroyWindow(hwnd);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, SendMessageCallsTheProcedureAtOnce) {
    HWND hwnd = makeWindow();
    clearReceived();
    SendMessage(hwnd, WM_USER + 9, 4, 5);
    // Nothing was drained in between, so the record can only come from a direct call made inside
    // SendMessage.
    ASSERT_EQ(messages(WM_USER + 9).size(), 1u);
    EXPECT_EQ(messages(WM_USER + 9)[0].wParam, 4);
    EXPECT_EQ(SendMessage(nullptr, WM_USER, 0, 0), 0);
}

// A window procedure is a plain function and cannot capture a test's locals, so the count lives
// here. The test resets it before dispatching.
int swappedCalls = 0;
LRESULT swappedProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) {
        ++swappedCalls;
        // A value DefWindowProc would not give for WM_USER, so the test can tell that
        // DispatchMessage passes this procedure's result back.
        return 77;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(QueueTest, DispatchCallsTheProcedureInstalledAtThatMoment) {
    HWND hwnd = makeWindow();
    // Posted while recordingProc is still installed. That swappedProc handles it shows the
    // procedure is looked up at dispatch, not at posting.
    PostMessage(hwnd, WM_USER, 0, 0);
    auto old = reinterpret_cast<WNDPROC>(
        SetWindowLong(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&swappedProc)));
    EXPECT_EQ(old, &recordingProc);
    swappedCalls = 0;
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessage(&msg), 77);
    EXPECT_EQ(swappedCalls, 1);
    clearReceived();
    // The old procedure is still callable through CallWindowProc.
    CallWindowProc(old, hwnd, WM_USER + 3, 0, 0);
    EXPECT_EQ(messages(WM_USER + 3).size(), 1u);
    // Calling the old procedure directly does not install it again.
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&swappedProc));
}

TEST_F(QueueTest, DispatchHookSeesEachMessageBeforeAndAfter) {
    HWND hwnd = makeWindow();
    std::vector<std::pair<UINT, bool>> seen;
    size_t receivedBefore = 0;
    platform::testing::setDispatchHook([&](const MSG& m, bool after) {
        seen.emplace_back(m.message, after);
        if (!after) {
            // Sampled on the call before dispatch. The 0 here against 1 at the end shows that the
            // hook ran ahead of the procedure.
            receivedBefore = messages(WM_USER).size();
        }
    });
    PostMessage(hwnd, WM_USER, 0, 0);
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(static_cast<UINT>(WM_USER), false));
    EXPECT_EQ(seen[1], std::make_pair(static_cast<UINT>(WM_USER), true));
    EXPECT_EQ(receivedBefore, 0u);
    EXPECT_EQ(messages(WM_USER).size(), 1u);
}

TEST_F(QueueTest, PostQuitMessageWaitsForThePostedMessages) {
    HWND hwnd = makeWindow();
    PostQuitMessage(0);
    // Posted after the quit request but handed out first: the request is held back until no posted
    // message is left.
    PostMessage(hwnd, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
}

// --- Timers

class TimerTest : public PlatformTest {};

TEST_F(TimerTest, ADueTimerGivesOneMessageWithItsId) {
    HWND hwnd = makeWindow();
    EXPECT_EQ(SetTimer(hwnd, 5, 10, nullptr), 5u);
    ASSERT_TRUE(pumpUntil([&] { return !messages(WM_TIMER).empty(); }));
    EXPECT_EQ(messages(WM_TIMER)[0].hwnd, hwnd);
    EXPECT_EQ(messages(WM_TIMER)[0].wParam, 5);
}

TEST_F(TimerTest, PeriodsThatPassUnreadCoalesce) {
    HWND hwnd = makeWindow();
    SetTimer(hwnd, 1, 50, nullptr);
    platform::testing::processEventsFor(1000);  // twenty periods, nobody reads
    MSG msg;
    int timers = 0;
    // PM_NOYIELD keeps the loop from waiting, which would let new periods pass and be counted. Had
    // each of the twenty periods queued its own message, the count would reach 20.
    while (timers < 20 && PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD)) {
        ++timers;
    }
    // One for all the periods that passed; another only for a period that
    // ended while these calls ran.
    EXPECT_GE(timers, 1);
    EXPECT_LE(timers, 3);
}

TEST_F(TimerTest, KillTimerStopsItAndForgetsAPendingMessage) {
    HWND hwnd = makeWindow();
    SetTimer(hwnd, 1, 5, nullptr);
    // A message must already be pending, or the test would not show that KillTimer drops it as
    // well as stopping the timer.
    ASSERT_TRUE(waitUntilQueued(hwnd, WM_TIMER));
    EXPECT_TRUE(KillTimer(hwnd, 1));
    EXPECT_FALSE(KillTimer(hwnd, 1));
    platform::testing::processEventsFor(100);  // twenty periods
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(TimerTest, SettingAgainRestartsTheTimer) {
    HWND hwnd = makeWindow();
    SetTimer(hwnd, 1, 5, nullptr);
    ASSERT_TRUE(waitUntilQueued(hwnd, WM_TIMER));
    // Restarted with a long period: the pending message is gone, none comes.
    SetTimer(hwnd, 1, 60000, nullptr);
    platform::testing::processEventsFor(100);  // twenty of the old periods
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(TimerTest, TwoTimersGiveTwoMessages) {
    HWND hwnd = makeWindow();
    SetTimer(hwnd, 1, 5, nullptr);
    SetTimer(hwnd, 2, 5, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return messages(WM_TIMER).size() >= 2; }));
    std::set<int> ids;
    // The set sorts the ids and drops repeats, so the order in which the two timers fire does not
    // matter.
    for (const Received& r : messages(WM_TIMER)) {
        ids.insert(r.wParam);
    }
    EXPECT_EQ(ids, (std::set<int>{1, 2}));
}

// A record belongs to one window and id together, and 0 means that pair is not armed. Setting the
// pair again overwrites 2000 with 300; killing the timer or destroying its window brings back 0.
TEST_F(TimerTest, TheRecordShowsThePeriodOfTheLastSetTimerWhileItIsArmed) {
    using platform::testing::timerPeriod;
    HWND hwnd = makeWindow();
    HWND other = makeWindow();
    EXPECT_EQ(timerPeriod(hwnd, 1), 0u) << "never armed";
    SetTimer(hwnd, 1, 2000, nullptr);
    EXPECT_EQ(timerPeriod(hwnd, 1), 2000u);
    SetTimer(hwnd, 1, 300, nullptr);
    EXPECT_EQ(timerPeriod(hwnd, 1), 300u) << "armed again: the new period";
    EXPECT_EQ(timerPeriod(hwnd, 2), 0u) << "another id";
    EXPECT_EQ(timerPeriod(other, 1), 0u) << "another window";
    KillTimer(hwnd, 1);
    EXPECT_EQ(timerPeriod(hwnd, 1), 0u) << "killed";
    SetTimer(other, 1, 2000, nullptr);
    DestroyWindow(other);
    EXPECT_EQ(timerPeriod(other, 1), 0u) << "gone with its window";
}

TEST_F(TimerTest, ATimerOfAStaleWindowFails) {
    HWND hwnd = makeWindow();
    DestroyWindow(hwnd);
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 0u);
    EXPECT_FALSE(KillTimer(hwnd, 1));
}

// --- Keys

class KeyStateTest : public PlatformTest {};

TEST_F(KeyStateTest, GetKeyStateAnswersForTheMessageBeingHandled) {
    HWND hwnd = makeShownWindow();
    drain();
    clearReceived();
    // Both keys are queued before either is handled. recordingProc reads the shift state during
    // each one, so the answers differ only if the state moves along with the messages.
    postKey(hwnd, VK_TAB, true);
    postKey(hwnd, VK_TAB, false);
    drain();
    std::vector<Received> downs = messages(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].wParam, VK_TAB);
    EXPECT_TRUE(downs[0].shiftDown);
    EXPECT_FALSE(downs[1].shiftDown);
}

TEST_F(KeyStateTest, TheStateFollowsRetrievalNotPosting) {
    HWND hwnd = makeShownWindow();
    drain();
    postKey(hwnd, 'A', true);
    // Posted but not taken yet: the state is still that of no message.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    // GetKeyState sets the high bit of a signed short for a key that is down, so down reads as
    // negative. Only the key-down was taken, so 'A' still counts as held.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState('A'), 0);
}

TEST_F(KeyStateTest, TranslateMessagePostsTheCharacter) {
    HWND hwnd = makeShownWindow();
    drain();
    clearReceived();
    postKey(hwnd, 'B', false);
    postKey(hwnd, 'C', true);
    // All the key messages are queued before the first is translated. WM_CHAR still gets in ahead
    // of the waiting WM_KEYUP because posted messages go before input.
    drain();
    std::vector<Received> chars = messages(WM_CHAR);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].wParam, 'b');
    EXPECT_EQ(chars[1].wParam, 'C');
    // Each character comes right after its key.
    std::vector<UINT> order;
    for (const Received& r : messages()) {
        if (r.msg == WM_KEYDOWN || r.msg == WM_CHAR || r.msg == WM_KEYUP) {
            order.push_back(r.msg);
        }
    }
    std::vector<UINT> expected{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP};
    EXPECT_EQ(order, expected);
}

TEST_F(KeyStateTest, KeysThatTypeNothingGetNoCharacter) {
    HWND hwnd = makeShownWindow();
    drain();
    clearReceived();
    postKey(hwnd, VK_PRIOR);
    postKey(hwnd, VK_LEFT);
    drain();
    EXPECT_TRUE(messages(WM_CHAR).empty());
    // Both keys did arrive, so the missing characters are not due to lost input.
    EXPECT_EQ(messages(WM_KEYDOWN).size(), 2u);
}

}  // namespace
