// Window classes and windows: registration, creation, size messages,
// minimising, scroll bars and the client area, text, enabling, the close
// box, and calls with handles that are no longer valid.
#include <QWidget>

#include "platform_test.h"

using namespace platformtest;

namespace {

// Exercises a Win32-style window API that runs on Qt widgets. The usual path is to create a
// window, empty the record with clearReceived, make one call, and read back through messages()
// what recordingProc was given. Sent messages are checked straight after the call, while queued
// ones need drain or PeekMessage first. Tests that install or register their own procedure keep
// its results in globals or statics, because a window procedure is a plain function that cannot
// capture test state.
class WindowTest : public PlatformTest {};

// Three spellings of one name are used: "Sample" registers, "SAMPLE" collides with it, and
// "sample" still finds it when a window is created.
TEST_F(WindowTest, ClassNamesAreUniqueWithoutRegardToCase) {
    WNDCLASS wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "Sample";
    EXPECT_TRUE(RegisterClass(&wc));
    wc.lpszClassName = "SAMPLE";
    EXPECT_FALSE(RegisterClass(&wc));
    EXPECT_NE(CreateWindow("sample", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr),
              nullptr);
    EXPECT_EQ(CreateWindow("Unknown", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr),
              nullptr);
}

// The structure starts zeroed and is filled one field at a time, so each refusal has a single
// cause: first no procedure, then a procedure but a null name.
TEST_F(WindowTest, AClassNeedsANameAndAProcedure) {
    WNDCLASS wc{};
    wc.lpszClassName = "NoProc";
    EXPECT_FALSE(RegisterClass(&wc));
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = nullptr;
    EXPECT_FALSE(RegisterClass(&wc));
    EXPECT_FALSE(RegisterClass(nullptr));
}

TEXTMETRIC metricsInCreate;
BOOL metricsRead = FALSE;
// Measures during WM_CREATE, then passes the message on to recordingProc, so messages() still
// shows it and the order of arrival can be checked.
LRESULT measuringProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        HDC hdc = GetDC(hwnd);
        metricsRead = GetTextMetrics(hdc, &metricsInCreate);
        ReleaseDC(hwnd, hdc);
    }
    return recordingProc(hwnd, msg, wParam, lParam);
}

TEST_F(WindowTest, CreateSendsWmCreateBeforeItReturnsAndADcWorksThere) {
    WNDCLASS wc{};
    wc.lpfnWndProc = measuringProc;
    wc.lpszClassName = "Measuring";
    ASSERT_TRUE(RegisterClass(&wc));
    // Cleared so that TRUE afterwards can only come from this CreateWindow call.
    metricsRead = FALSE;
    HWND hwnd = CreateWindow("Measuring", "x", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Stops the test here if nothing was recorded, since the next check reads element 0.
    ASSERT_FALSE(messages(WM_CREATE).empty());
    EXPECT_EQ(messages()[0].msg, static_cast<UINT>(WM_CREATE));
    EXPECT_TRUE(metricsRead);
    EXPECT_GT(metricsInCreate.tmHeight, 0);
    // No size message before the window is shown.
    EXPECT_TRUE(messages(WM_SIZE).empty());
}

// The refused WM_CREATE returns before recordingProc is reached, so it does not appear in
// messages().
LRESULT refusingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        return -1;
    }
    return recordingProc(hwnd, msg, wParam, lParam);
}

TEST_F(WindowTest, ACreateThatReturnsMinusOneFails) {
    WNDCLASS wc{};
    wc.lpfnWndProc = refusingProc;
    wc.lpszClassName = "Refusing";
    ASSERT_TRUE(RegisterClass(&wc));
    EXPECT_EQ(CreateWindow("Refusing", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr),
              nullptr);
}

TEST_F(WindowTest, DefaultPositionAndSize) {
    WNDCLASS wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "Defaults";
    ASSERT_TRUE(RegisterClass(&wc));
    // CW_USEDEFAULT as x or as width makes the value paired with it, y or height, irrelevant. The
    // zeros here therefore do not ask for the top edge or for an empty window.
    HWND hwnd = CreateWindow("Defaults", "x", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                             0, nullptr, nullptr, nullptr, nullptr);
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 440);
}

TEST_F(WindowTest, FirstShowSendsTheClientSizeAndLeavesEverythingToPaint) {
    HWND hwnd = makeWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 300, 200);
    // Drops what creation recorded, so the count below covers the show alone.
    clearReceived();
    ShowWindow(hwnd, SW_SHOWNORMAL);
    std::vector<Received> sizes = messages(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);  // sent, not posted: already here
    EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);
    RECT client;
    GetClientRect(hwnd, &client);
    // The client rectangle starts at 0,0, so its right and bottom are the width and height packed
    // into the low and high words.
    EXPECT_EQ(LOWORD(sizes[0].lParam), client.right);
    EXPECT_EQ(HIWORD(sizes[0].lParam), client.bottom);
    // The outer rectangle stays the one asked for; the client area is what
    // the frame leaves of it (no scroll bars, no menu here).
    RECT outer;
    GetWindowRect(hwnd, &outer);
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 60);
    EXPECT_EQ(outer.right - outer.left, 300);
    EXPECT_EQ(outer.bottom - outer.top, 200);
    // The exact frame width is left open: anything from 251 to 300 passes, so the frame may take
    // up to 49 pixels.
    EXPECT_GT(client.right, 250);
    EXPECT_LE(client.right, 300);
    clearReceived();
    // The paint is expected as soon as UpdateWindow returns, without running the queue.
    UpdateWindow(hwnd);
    EXPECT_EQ(messages(WM_PAINT).size(), 1u);
}

TEST_F(WindowTest, MoveWindowSendsTheNewSizeToTheProcedureInstalledThen) {
    HWND hwnd = makeShownWindow();
    // Static so that the lambda can use it without a capture and still convert to WNDPROC. It
    // outlives the test body, hence the clear.
    static std::vector<LPARAM> sizes;
    sizes.clear();
    WNDPROC swapped = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_SIZE) {
            sizes.push_back(l);
        }
        return DefWindowProc(h, m, w, l);
    };
    SetWindowLong(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(swapped));
    clearReceived();
    RECT outer;
    GetWindowRect(hwnd, &outer);
    RECT client;
    GetClientRect(hwnd, &client);
    // The frame's share is measured before the move and assumed constant. If a 300 wide window had
    // a 290 wide client area, the share would be 10 and a 400 wide window should report 390.
    int frameW = (outer.right - outer.left) - client.right;
    int frameH = (outer.bottom - outer.top) - client.bottom;
    MoveWindow(hwnd, 10, 20, 400, 300, TRUE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(LOWORD(sizes[0]), 400 - frameW);
    EXPECT_EQ(HIWORD(sizes[0]), 300 - frameH);
    EXPECT_TRUE(messages(WM_SIZE).empty());  // not to the old procedure
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    // The rectangle holds edges, not sizes: 10 + 400 = 410, and below 20 + 300 = 320.
    EXPECT_EQ(r.right, 410);
    EXPECT_EQ(r.bottom, 320);
    // A move that keeps the size sends nothing.
    sizes.clear();
    MoveWindow(hwnd, 30, 40, 400, 300, FALSE);
    EXPECT_TRUE(sizes.empty());
}

TEST_F(WindowTest, MinimisingSendsSizeMinimizedAndRestoringTheSize) {
    HWND hwnd = makeShownWindow();
    clearReceived();
    ShowWindow(hwnd, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(hwnd));
    ASSERT_FALSE(messages(WM_SIZE).empty());
    EXPECT_EQ(messages(WM_SIZE).back().wParam, SIZE_MINIMIZED);
    EXPECT_EQ(messages(WM_SIZE).back().lParam, 0);
    clearReceived();
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_FALSE(IsIconic(hwnd));
    ASSERT_FALSE(messages(WM_SIZE).empty());
    EXPECT_EQ(messages(WM_SIZE).back().wParam, SIZE_RESTORED);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_GT(client.right, 0);
    EXPECT_EQ(messages(WM_SIZE).back().lParam, MAKELONG(client.right, client.bottom));
}

TEST_F(WindowTest, AFirstShowMinimisedSendsSizeMinimized) {
    HWND hwnd = makeWindow();
    clearReceived();
    // The window has never been shown, so this is its first show. A single message is allowed: no
    // restored size may come ahead of the minimised one.
    ShowWindow(hwnd, SW_SHOWMINIMIZED);
    EXPECT_TRUE(IsIconic(hwnd));
    ASSERT_EQ(messages(WM_SIZE).size(), 1u);
    EXPECT_EQ(messages(WM_SIZE)[0].wParam, SIZE_MINIMIZED);
    RECT r;
    GetClientRect(hwnd, &r);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 0);
}

TEST_F(WindowTest, AMinimisedWindowGetsNoPaint) {
    HWND hwnd = makeShownWindow();
    // Gets the paint owed from the first show out of the way.
    drain();
    ShowWindow(hwnd, SW_SHOWMINIMIZED);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Comes after both the show and the invalidation, so a paint recorded later could only come
    // from the drain that follows.
    clearReceived();
    drain();
    EXPECT_TRUE(messages(WM_PAINT).empty());
}

TEST_F(WindowTest, AResizeByTheUserSendsWmSize) {
    HWND hwnd = makeShownWindow();
    clearReceived();
    // Resizing the widget directly stands in for dragging the frame. Its size is the client size,
    // so 500 by 350 arrives with no frame deducted.
    topWidget(hwnd)->resize(500, 350);
    ASSERT_FALSE(messages(WM_SIZE).empty());
    EXPECT_EQ(messages(WM_SIZE).back().lParam, MAKELONG(500, 350));
}

// newWidth is the outer width given to MoveWindow. wholeInvalid says whether the paint must start
// at the left edge or at the old client width.
struct RedrawCase {
    UINT classStyle;
    int newWidth;
    bool wholeInvalid;
};

class RedrawTest : public PlatformTest, public ::testing::WithParamInterface<RedrawCase> {};

// Only the width changes, so CS_HREDRAW is the style that matters; CS_VREDRAW alone behaves like
// no style at all.
TEST_P(RedrawTest, ClassStylesDecideWhatASizeChangeInvalidates) {
    const RedrawCase& c = GetParam();
    HWND hwnd = makeShownWindow("Redraw", c.classStyle, WS_OVERLAPPEDWINDOW, 200, 100);
    drain();  // painted: nothing left to paint
    static RECT paintRect;
    // The static survives from one parameter case to the next. Emptying it makes a missing paint
    // fail the checks instead of passing on an old rectangle.
    paintRect = RECT{};
    // Installed after the drain so that the first paint is not captured. The unary plus turns the
    // lambda into a function pointer, which reinterpret_cast needs.
    SetWindowLong(hwnd, GWL_WNDPROC,
                  reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                      if (m == WM_PAINT) {
                          PAINTSTRUCT ps;
                          // BeginPaint supplies the invalid rectangle and also validates it;
                          // without that, WM_PAINT would keep coming.
                          BeginPaint(h, &ps);
                          paintRect = ps.rcPaint;
                          EndPaint(h, &ps);
                          return 0;
                      }
                      return DefWindowProc(h, m, w, l);
                  }));
    RECT before;
    GetClientRect(hwnd, &before);
    // The outer width grows from 200 to 260 while the height stays 100. A paint is expected
    // although the repaint argument is FALSE.
    MoveWindow(hwnd, 50, 60, c.newWidth, 100, FALSE);
    RECT after;
    GetClientRect(hwnd, &after);
    // Without a wider client area there would be no new strip to tell the two outcomes apart.
    ASSERT_GT(after.right, before.right);
    drain();
    EXPECT_EQ(paintRect.left, c.wholeInvalid ? 0 : before.right);  // else only the new strip
    EXPECT_EQ(paintRect.right, after.right);
    EXPECT_EQ(paintRect.top, 0);
    EXPECT_EQ(paintRect.bottom, after.bottom);
}

INSTANTIATE_TEST_SUITE_P(Styles, RedrawTest,
                         ::testing::Values(RedrawCase{CS_HREDRAW | CS_VREDRAW, 260, true},
                                           RedrawCase{CS_HREDRAW, 260, true},
                                           RedrawCase{CS_VREDRAW, 260, false},
                                           RedrawCase{0, 260, false}),
                         [](const auto& info) {
                             // Builds the test name from the bits: both styles give "HVRedraw",
                             // neither gives "None". Names must differ within a suite.
                             UINT s = info.param.classStyle;
                             std::string name = (s & CS_HREDRAW) ? "H" : "";
                             name += (s & CS_VREDRAW) ? "V" : "";
                             return name.empty() ? std::string("None") : name + "Redraw";
                         });

TEST_F(WindowTest, ScrollBarsShowOnlyWithARangeAndChangeTheClientArea) {
    HWND hwnd =
        makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, 300, 200);
    int bar = GetSystemMetrics(SM_CXVSCROLL);
    int hbar = GetSystemMetrics(SM_CYHSCROLL);
    RECT r;
    GetClientRect(hwnd, &r);
    // Created with both bars: a range of 0 to 100 shows them.
    int fullW = r.right + bar;
    // Adding the bar sizes back gives the client area with no bars, the base for the sizes
    // expected below.
    int fullH = r.bottom + hbar;
    clearReceived();
    // An empty range removes the horizontal bar, so the height grows to fullH while the vertical
    // bar still takes its width.
    SetScrollRange(hwnd, SB_HORZ, 0, 0, FALSE);
    ASSERT_EQ(messages(WM_SIZE).size(), 1u);
    EXPECT_EQ(messages(WM_SIZE)[0].lParam, MAKELONG(fullW - bar, fullH));
    clearReceived();
    // What hides a bar is minimum equal to maximum, not zero: 3 to 3 works as well.
    SetScrollRange(hwnd, SB_VERT, 3, 3, FALSE);
    ASSERT_EQ(messages(WM_SIZE).size(), 1u);
    EXPECT_EQ(messages(WM_SIZE)[0].lParam, MAKELONG(fullW, fullH));
    clearReceived();
    SetScrollRange(hwnd, SB_VERT, 0, 5, TRUE);
    ASSERT_EQ(messages(WM_SIZE).size(), 1u);
    EXPECT_EQ(LOWORD(messages(WM_SIZE)[0].lParam), fullW - bar);
    // A new range that keeps the bar changes nothing.
    clearReceived();
    SetScrollRange(hwnd, SB_VERT, 0, 9, TRUE);
    EXPECT_TRUE(messages(WM_SIZE).empty());
}

TEST_F(WindowTest, ScrollPositionIsClampedAndNeverPostsAMessage) {
    HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW | WS_VSCROLL, 300, 200);
    SetScrollRange(hwnd, SB_VERT, 0, 10, FALSE);
    drain();
    clearReceived();
    // The return value is the previous position: 0 here, then 4. The 25 asked for next is held to
    // the range's upper end, 10.
    EXPECT_EQ(SetScrollPos(hwnd, SB_VERT, 4, TRUE), 0);
    EXPECT_EQ(SetScrollPos(hwnd, SB_VERT, 25, TRUE), 4);
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 10);
    int lo = -1;
    int hi = -1;
    GetScrollRange(hwnd, SB_VERT, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    // Shrinking the range pulls the stored position along, from 10 down to 6.
    SetScrollRange(hwnd, SB_VERT, 0, 6, FALSE);
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 6);
    // Runs the queue so that a posted scroll message would have been recorded by now.
    drain();
    EXPECT_TRUE(messages(WM_VSCROLL).empty());
    // A window without the bar has none.
    EXPECT_EQ(SetScrollPos(hwnd, SB_HORZ, 3, TRUE), 0);
    EXPECT_EQ(GetScrollPos(hwnd, SB_HORZ), 0);
}

TEST_F(WindowTest, DestroySendsWmDestroyAndTheHandleGoesStale) {
    HWND hwnd = makeShownWindow();
    clearReceived();
    EXPECT_TRUE(DestroyWindow(hwnd));
    ASSERT_EQ(messages(WM_DESTROY).size(), 1u);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST_F(WindowTest, StaleAndNullHandlesAreRefusedQuietly) {
    HWND stale = makeWindow();
    DestroyWindow(stale);
    for (HWND h : {stale, static_cast<HWND>(nullptr)}) {
        // Starts with non-zero contents, so the checks show that a refused call still clears its
        // output: r.right goes from 3 to 0 and buf from "abc" to empty.
        RECT r{1, 2, 3, 4};
        char buf[8] = "abc";
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_FALSE(IsWindowEnabled(h));
        EXPECT_FALSE(IsIconic(h));
        EXPECT_EQ(GetWindowLong(h, GWL_WNDPROC), 0);
        EXPECT_EQ(SetWindowLong(h, GWL_WNDPROC, 0), 0);
        EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
        GetClientRect(h, &r);
        EXPECT_EQ(r.right, 0);
        EXPECT_EQ(GetDC(stale), nullptr);
        PAINTSTRUCT ps;
        EXPECT_EQ(BeginPaint(h, &ps), nullptr);
        EXPECT_EQ(GetMenu(h), nullptr);
        EXPECT_FALSE(SetMenu(h, nullptr));
        EXPECT_EQ(GetDlgItem(h, 1), nullptr);
        EXPECT_EQ(SetCapture(h), nullptr);
        EXPECT_EQ(GetCapture(), nullptr);
        // From here to the last check the calls have no result tested; they need only return
        // without harm.
        MoveWindow(h, 0, 0, 10, 10, TRUE);
        InvalidateRect(h, nullptr, TRUE);
        SetWindowText(h, "x");
        UpdateWindow(h);
        ScrollWindow(h, 1, 1, nullptr, nullptr);
        EndDialog(h, 1);
        CheckRadioButton(h, 1, 2, 1);
        EXPECT_EQ(IsDlgButtonChecked(h, 1), 0u);
    }
}

TEST_F(WindowTest, WindowTextIsTheCaptionAndIsCutToTheBuffer) {
    HWND hwnd = makeWindow();
    SetWindowText(hwnd, "Caption text");
    EXPECT_EQ(topWidget(hwnd)->windowTitle().toStdString(), "Caption text");
    char buf[8];
    // Eight bytes hold seven characters and the terminator, and the count returned leaves the
    // terminator out.
    EXPECT_EQ(GetWindowText(hwnd, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Caption");
    char big[64];
    EXPECT_EQ(GetWindowText(hwnd, big, sizeof big), 12);
    EXPECT_STREQ(big, "Caption text");
    EXPECT_EQ(GetWindowText(hwnd, big, 0), 0);
}

TEST_F(WindowTest, ADisabledWindowGetsNoInput) {
    HWND hwnd = makeShownWindow();
    drain();
    // The result tells whether the window was disabled before the call, not whether the call
    // worked.
    EXPECT_FALSE(EnableWindow(hwnd, FALSE));  // it was enabled
    EXPECT_FALSE(IsWindowEnabled(hwnd));
    clearReceived();
    platform::testing::postKey(hwnd, 'A');
    platform::testing::postMouse(hwnd, WM_LBUTTONDOWN, 5, 5);
    platform::testing::postCloseBox(hwnd);
    drain();
    EXPECT_TRUE(messages(WM_KEYDOWN).empty());
    EXPECT_TRUE(messages(WM_LBUTTONDOWN).empty());
    EXPECT_TRUE(messages(WM_CLOSE).empty());
    EXPECT_TRUE(EnableWindow(hwnd, TRUE));  // it was disabled
    // The same key now gets through, which shows that the disabled state stopped it earlier. A
    // count of one also shows that the first key was dropped, not held until the window was
    // enabled.
    platform::testing::postKey(hwnd, 'A');
    drain();
    EXPECT_EQ(messages(WM_KEYDOWN).size(), 1u);
}

TEST_F(WindowTest, TheCloseBoxPostsWmCloseAndDestroysNothingItself) {
    HWND hwnd = makeShownWindow();
    // Empties the queue so that the message peeked below is the one from the close box.
    drain();
    clearReceived();
    topWidget(hwnd)->close();  // the window manager's close box
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(topWidget(hwnd)->isVisible());
    EXPECT_TRUE(messages(WM_CLOSE).empty());  // queued, not sent
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_CLOSE));
    EXPECT_EQ(msg.hwnd, hwnd);
    // A loop that drops it keeps the window; DefWindowProc destroys it.
    DispatchMessage(&msg);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, FocusFollowsSetFocus) {
    HWND a = makeShownWindow();
    HWND b = makeShownWindow();
    EXPECT_EQ(GetFocus(), b);  // showing a window gives it the focus
    EXPECT_EQ(SetFocus(a), b);
    EXPECT_EQ(GetFocus(), a);
    // Destroying the window that has the focus leaves no focus at all; it does not pass to b,
    // which still exists.
    DestroyWindow(a);
    EXPECT_EQ(GetFocus(), nullptr);
}

}  // namespace
