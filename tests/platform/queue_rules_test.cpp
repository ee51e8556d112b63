// Rules of the queue that programs written for Windows rely on: posted
// messages before input, one pending mouse move per window, PeekMessage
// with PM_NOYIELD never waiting, GetMessage on a window that is gone, and a
// handle pool that says when it is empty.
#include <QTimer>
#include <vector>

#include "platform_test.h"

using namespace platformtest;

namespace {

class QueueRulesTest : public PlatformTest {
  protected:
    HWND shown() {
        HWND hwnd = makeShownWindow();
        drain();
        clearReceived();
        return hwnd;
    }
    // The messages there now, taken without dispatching.
    static std::vector<MSG> takeQueued() {
        std::vector<MSG> out;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
            if (msg.message == WM_PAINT) {
                DispatchMessage(&msg);  // validates, or the paint would come again
                continue;
            }
            out.push_back(msg);
        }
        return out;
    }
};

TEST_F(QueueRulesTest, PostedMessagesAreHandedOutBeforeInput) {
    HWND hwnd = shown();
    platform::testing::postMouse(hwnd, WM_LBUTTONDOWN, 5, 5);
    platform::testing::postKey(hwnd, 'A');
    PostMessage(hwnd, WM_USER, 1, 0);
    PostMessage(hwnd, WM_USER + 1, 2, 0);

    std::vector<MSG> got = takeQueued();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(got[1].message, static_cast<UINT>(WM_USER + 1));
    // Input keeps its own order behind them.
    EXPECT_EQ(got[2].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(got[3].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(got[4].message, static_cast<UINT>(WM_KEYUP));
}

TEST_F(QueueRulesTest, ANewMouseMoveReplacesTheOneStillQueuedForTheWindow) {
    HWND a = shown();
    HWND b = makeShownWindow();
    drain();
    platform::testing::postMouse(a, WM_MOUSEMOVE, 10, 11);
    platform::testing::postMouse(b, WM_MOUSEMOVE, 1, 2);
    platform::testing::postMouse(a, WM_MOUSEMOVE, 20, 21);
    platform::testing::postMouse(a, WM_MOUSEMOVE, 30, 31);

    std::vector<MSG> got = takeQueued();
    std::vector<LPARAM> movesOfA;
    std::vector<LPARAM> movesOfB;
    for (const MSG& m : got) {
        ASSERT_EQ(m.message, static_cast<UINT>(WM_MOUSEMOVE));
        (m.hwnd == a ? movesOfA : movesOfB).push_back(m.lParam);
    }
    EXPECT_EQ(movesOfA, std::vector<LPARAM>{MAKELONG(30, 31)});
    EXPECT_EQ(movesOfB, std::vector<LPARAM>{MAKELONG(1, 2)});
}

TEST_F(QueueRulesTest, AClickBetweenMovesKeepsItsPlace) {
    HWND hwnd = shown();
    platform::testing::postMouse(hwnd, WM_MOUSEMOVE, 10, 10);
    platform::testing::postMouse(hwnd, WM_LBUTTONDOWN, 12, 12);
    platform::testing::postMouse(hwnd, WM_MOUSEMOVE, 40, 40);

    std::vector<MSG> got = takeQueued();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(got[0].lParam, MAKELONG(12, 12));
    EXPECT_EQ(got[1].message, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_EQ(got[1].lParam, MAKELONG(40, 40));
}

TEST_F(QueueRulesTest, PeekMessageWithNoYieldNeverWaits) {
    shown();
    MSG msg;
    const long before = platform::testing::yieldCount();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD));
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD));
    }
    EXPECT_EQ(platform::testing::yieldCount(), before);
    // Without the flag an empty queue gives the processor away.
    for (int i = 0; i < 200 && platform::testing::yieldCount() == before; ++i) {
        PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
    }
    EXPECT_GT(platform::testing::yieldCount(), before);
}

TEST_F(QueueRulesTest, GetMessageForAWindowThatIsGoneReturnsMinusOne) {
    HWND hwnd = shown();
    DestroyWindow(hwnd);
    drain();
    // Should GetMessage wait after all, a quit request every few seconds
    // ends each wait so that the test fails instead of hanging.
    QTimer safetyNet;
    QObject::connect(&safetyNet, &QTimer::timeout, [] { PostQuitMessage(0); });
    safetyNet.start(5000);
    MSG msg;
    // Returns at once instead of waiting for a message that cannot come.
    EXPECT_EQ(GetMessage(&msg, hwnd, 0, 0), -1);
    EXPECT_EQ(GetMessage(&msg, reinterpret_cast<HWND>(0x7777), 0, 0), -1);
}

TEST_F(QueueRulesTest, AnEmptyHandlePoolGivesNullInsteadOfLooping) {
    LOGFONT lf{};
    lf.lfHeight = 10;
    std::vector<HFONT> fonts;
    HFONT last = nullptr;
    // Far more than the 16-bit pool holds.
    for (int i = 0; i < 70000; ++i) {
        last = CreateFontIndirect(&lf);
        if (last == nullptr) {
            break;
        }
        fonts.push_back(last);
    }
    EXPECT_EQ(last, nullptr);
    EXPECT_GT(fonts.size(), 60000u);
    // One handed back is free again.
    ASSERT_TRUE(DeleteObject(fonts.back()));
    fonts.pop_back();
    HFONT again = CreateFontIndirect(&lf);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(CreateFontIndirect(&lf), nullptr);
    DeleteObject(again);
    for (HFONT f : fonts) {
        DeleteObject(f);
    }
}

}  // namespace
