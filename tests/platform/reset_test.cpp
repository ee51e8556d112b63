// reset(): one process can run a program again from a clean platform.
#include <QApplication>

#include "platform_test.h"

using namespace platformtest;

namespace {

class ResetTest : public PlatformTest {};

TEST_F(ResetTest, EverythingOfTheLastRunIsGone) {
    HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 300, 200, "MAIN");
    HMENU menu = GetMenu(hwnd);
    ASSERT_NE(menu, nullptr);
    SetTimer(hwnd, 1, 1, nullptr);
    PostMessage(hwnd, WM_USER, 0, 0);
    PostQuitMessage(1);
    SetCapture(hwnd);
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
    ASSERT_TRUE(waitUntilQueued(hwnd, WM_TIMER));  // the timer has fallen due

    platform::testing::reset();

    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(platform::testing::cursorName(GetCursor()), "arrow");
    EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION), static_cast<UINT>(-1));
    platform::testing::processEventsFor(100);  // a hundred periods of the timer
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // no message, quit or timer
    // The class can be registered anew.
    WNDCLASS wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "Recorder";
    EXPECT_TRUE(RegisterClass(&wc));
}

}  // namespace
