// Painting: the update region, BeginPaint's rectangle, erasing with the
// class brush, and what text, icons and scrolling leave in the window as
// the user sees it.
#include <QWidget>

#include "platform_test.h"

using namespace platformtest;

namespace {

// The tests draw through a DC or BeginPaint, then read single pixels back from a grab of the
// window. Coordinates are those of the client area unless a test uses the whole grab.
class PaintTest : public PlatformTest {
  protected:
    // The width and height are those of the whole window, so tests ask GetClientRect where the
    // client size matters. Draining first lets the initial WM_PAINT be handled, so that a test
    // starts with nothing invalid and an empty log.
    HWND window(UINT classStyle = 0, int width = 300, int height = 200) {
        HWND hwnd = makeShownWindow("Recorder", classStyle, WS_OVERLAPPEDWINDOW, width, height);
        drain();
        clearReceived();
        return hwnd;
    }
    // The client area as the user sees it.
    static QImage client(HWND hwnd) {
        QImage all = platform::testing::grabWindow(hwnd);
        // The grab covers the whole window, menu bar and scroll bars included. The client widget's
        // geometry cuts out its part, so that (0, 0) is the client origin.
        return all.copy(clientWidget(hwnd)->geometry());
    }
    // Fills a client rectangle with a colour through a DC.
    static void fill(HWND hwnd, COLORREF color) {
        // Text and background get the same colour, so each opaque row of letters comes out as a
        // solid band. The rows are one text height apart and leave no gaps, and 200 letters are
        // wider than the windows used here.
        HDC hdc = GetDC(hwnd);
        SetBkColor(hdc, color);
        SetTextColor(hdc, color);
        RECT r;
        GetClientRect(hwnd, &r);
        TEXTMETRIC tm;
        GetTextMetrics(hdc, &tm);
        std::string wide(200, 'M');
        for (int y = 0; y < r.bottom; y += tm.tmHeight) {
            TextOut(hdc, 0, y, wide.c_str(), static_cast<int>(wide.size()));
        }
        ReleaseDC(hwnd, hdc);
    }
};

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kBlack = RGB(0, 0, 0);

// The two rectangles don't touch, and rcPaint is the smallest box around both: left is min(10,
// 50), top min(10, 5), right max(20, 60) and bottom max(20, 40).
TEST_F(PaintTest, BeginPaintGivesTheBoundingBoxAndValidates) {
    HWND hwnd = window();
    RECT a{10, 10, 20, 20};
    RECT b{50, 5, 60, 40};
    InvalidateRect(hwnd, &a, FALSE);
    InvalidateRect(hwnd, &b, FALSE);
    PAINTSTRUCT ps;
    ASSERT_NE(BeginPaint(hwnd, &ps), nullptr);
    EXPECT_EQ(ps.rcPaint.left, 10);
    EXPECT_EQ(ps.rcPaint.top, 5);
    EXPECT_EQ(ps.rcPaint.right, 60);
    EXPECT_EQ(ps.rcPaint.bottom, 40);
    EXPECT_FALSE(ps.fErase);
    EndPaint(hwnd, &ps);
    MSG msg;
    // No WM_PAINT is on offer any more, although none was ever dispatched: BeginPaint itself has
    // emptied the update region.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

// The left, top and right edges lie outside the client area and are cut back to it. The bottom
// edge at 30 is inside and stays.
TEST_F(PaintTest, TheUpdateRegionIsClippedToTheClientArea) {
    HWND hwnd = window();
    RECT r{-50, -50, 1000, 30};
    InvalidateRect(hwnd, &r, FALSE);
    RECT client;
    GetClientRect(hwnd, &client);
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EXPECT_EQ(ps.rcPaint.left, 0);
    EXPECT_EQ(ps.rcPaint.top, 0);
    EXPECT_EQ(ps.rcPaint.right, client.right);
    EXPECT_EQ(ps.rcPaint.bottom, 30);
    EndPaint(hwnd, &ps);
}

// WM_PAINT stands for a window that has an invalid region, so taking it with PM_REMOVE doesn't use
// it up. Only validating the region stops it.
TEST_F(PaintTest, WmPaintStaysUntilTheWindowIsValidated) {
    HWND hwnd = window();
    InvalidateRect(hwnd, nullptr, FALSE);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    // Taken but not handled: it comes again.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    DispatchMessage(&msg);  // DefWindowProc validates
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

struct EraseCase {
    BOOL erase;
    // The colour expected inside the invalid rectangle after BeginPaint and EndPaint, with nothing
    // drawn in between.
    COLORREF inside;
};

class EraseTest : public PaintTest, public ::testing::WithParamInterface<EraseCase> {};

// The window is red beforehand, so white can only come from the class brush. The point (40, 35)
// lies in the rectangle from (20, 20) to (60, 50), while x = 10 and x = 70 lie to either side of
// it.
TEST_P(EraseTest, EraseFillsTheRegionWithTheClassBrush) {
    HWND hwnd = window();
    fill(hwnd, kRed);
    RECT r{20, 20, 60, 50};
    InvalidateRect(hwnd, &r, GetParam().erase);
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    QImage img = client(hwnd);
    EXPECT_EQ(pixelAt(img, 40, 35), GetParam().inside);
    EXPECT_EQ(pixelAt(img, 10, 10), kRed);  // outside the region
    EXPECT_EQ(pixelAt(img, 70, 35), kRed);
}

INSTANTIATE_TEST_SUITE_P(Erase, EraseTest,
                         ::testing::Values(EraseCase{TRUE, kWhite}, EraseCase{FALSE, kRed}),
                         [](const auto& info) {
                             return std::string(info.param.erase ? "Erase" : "NoErase");
                         });

// The line of text is far wider than 40 pixels, so without clipping it would turn the point at x =
// 100 red too.
TEST_F(PaintTest, APaintContextDrawsOnlyInsideTheUpdateRegion) {
    HWND hwnd = window();
    fill(hwnd, kWhite);
    RECT r{0, 0, 40, 200};
    InvalidateRect(hwnd, &r, FALSE);
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    SetBkColor(hdc, kRed);
    std::string wide(100, 'M');
    TextOut(hdc, 0, 0, wide.c_str(), static_cast<int>(wide.size()));
    EndPaint(hwnd, &ps);
    QImage img = client(hwnd);
    EXPECT_EQ(pixelAt(img, 20, 1), kRed);
    EXPECT_EQ(pixelAt(img, 100, 1), kWhite);
}

TEST_F(PaintTest, SystemColourBrushErasesInThatColour) {
    WNDCLASS wc{};
    wc.lpfnWndProc = recordingProc;
    // A class brush may be a system colour index plus one. The one is added so that index 0 isn't
    // taken for a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_ACTIVECAPTION + 1);
    wc.lpszClassName = "Navy";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND hwnd = CreateWindow("Navy", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    PAINTSTRUCT ps;
    // No message loop runs in this test, so this call is what erases the new window.
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    EXPECT_EQ(pixelAt(client(hwnd), 50, 50), GetSysColor(COLOR_ACTIVECAPTION));
}

TEST_F(PaintTest, TextOutFillsTheCellInOpaqueModeOnly) {
    HWND hwnd = window();
    HDC hdc = GetDC(hwnd);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    int width = LOWORD(GetTextExtent(hdc, "Hi", 2));
    SetBkColor(hdc, kRed);
    SetTextColor(hdc, kBlack);
    TextOut(hdc, 10, 10, "Hi", 2);
    // SetBkMode returns the mode that was set before, which shows that a DC starts out opaque.
    EXPECT_EQ(SetBkMode(hdc, TRANSPARENT), OPAQUE);
    TextOut(hdc, 10, 60, "Hi", 2);
    ReleaseDC(hwnd, hdc);
    QImage img = client(hwnd);
    // QRect's right() and bottom() are the last pixels inside, so the corners checked below still
    // belong to the cell and right() + 2 lies outside it.
    QRect opaque(10, 10, width, tm.tmHeight);
    QRect clear(10, 60, width, tm.tmHeight);
    // Opaque: the cell is the background colour except where the letters are.
    EXPECT_EQ(pixelAt(img, opaque.left(), opaque.top()), kRed);
    EXPECT_EQ(pixelAt(img, opaque.right(), opaque.bottom()), kRed);
    EXPECT_EQ(pixelAt(img, opaque.right() + 2, opaque.top()), kWhite);
    EXPECT_EQ(countColor(img, clear, kRed), 0);
    EXPECT_EQ(pixelAt(img, clear.left(), clear.top()), kWhite);
    // The letters are there in both.
    EXPECT_GT(countColor(img, opaque, kBlack), 4);
    EXPECT_GT(countColor(img, clear, kBlack), 4);
}

TEST_F(PaintTest, DrawTextCentresOneLineAtTheTopAndClips) {
    HWND hwnd = window();
    HDC hdc = GetDC(hwnd);
    SetBkColor(hdc, kRed);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    int width = LOWORD(GetTextExtent(hdc, "Centre", 6));
    RECT r{20, 30, 220, 90};
    int height = DrawText(hdc, "Centre", -1, &r, DT_CENTER);
    EXPECT_EQ(height, tm.tmHeight);
    // Only 20 pixels wide, so the centred line sticks out on both sides. That is why red is looked
    // for to the left and to the right of it.
    RECT narrow{20, 120, 40, 180};
    DrawText(hdc, "A long line clipped", -1, &narrow, DT_CENTER);
    ReleaseDC(hwnd, hdc);
    QImage img = client(hwnd);
    // The red background is behind the characters only: a box of the text's
    // width, centred, at the rectangle's top.
    QRect box(20 + (200 - width) / 2, 30, width, tm.tmHeight);
    EXPECT_EQ(pixelAt(img, box.left(), box.top()), kRed);
    EXPECT_EQ(pixelAt(img, box.right(), box.bottom()), kRed);
    EXPECT_EQ(pixelAt(img, box.left() - 1, box.top()), kWhite);
    EXPECT_EQ(pixelAt(img, box.right() + 1, box.top()), kWhite);
    EXPECT_EQ(pixelAt(img, box.left(), box.bottom() + 1), kWhite);
    // Clipped: nothing of the long line outside its narrow rectangle.
    EXPECT_EQ(countColor(img, QRect(0, 120, 20, 60), kRed), 0);
    EXPECT_EQ(countColor(img, QRect(40, 120, 100, 60), kRed), 0);
    EXPECT_GT(countColor(img, QRect(20, 120, 20, 60), kRed), 0);
}

// The points are offsets from (40, 50), where the icon is drawn. The white fill beforehand is what
// has to show through its transparent parts.
TEST_F(PaintTest, DrawIconKeepsTheIconsTransparency) {
    HWND hwnd = window();
    fill(hwnd, kWhite);
    HICON icon = LoadIcon(reinterpret_cast<HINSTANCE>(1), "DOT");
    ASSERT_NE(icon, nullptr);
    HDC hdc = GetDC(hwnd);
    EXPECT_TRUE(DrawIcon(hdc, 40, 50, icon));
    ReleaseDC(hwnd, hdc);
    QImage img = client(hwnd);
    EXPECT_EQ(pixelAt(img, 40 + 16, 50 + 16), kRed);
    EXPECT_EQ(pixelAt(img, 40 + 3, 50 + 27), RGB(0, 0, 255));
    EXPECT_EQ(pixelAt(img, 40, 50), kWhite);  // a transparent corner
    EXPECT_EQ(pixelAt(img, 40 + 31, 50 + 31), kWhite);
}

// The red row starts at y = 0 and is one text height tall, so after a scroll by 30 it covers y
// from 30 up to 30 + tmHeight. The strip from 0 to 30 is what becomes invalid.
TEST_F(PaintTest, ScrollWindowMovesThePixelsAndInvalidatesTheStrip) {
    HWND hwnd = window();
    HDC hdc = GetDC(hwnd);
    SetBkColor(hdc, kRed);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    std::string wide(100, 'M');
    TextOut(hdc, 0, 0, wide.c_str(), static_cast<int>(wide.size()));
    ReleaseDC(hwnd, hdc);
    RECT area;
    GetClientRect(hwnd, &area);
    ScrollWindow(hwnd, 0, 30, nullptr, nullptr);
    QImage img = client(hwnd);
    EXPECT_EQ(pixelAt(img, 5, 30), kRed);                  // moved down
    EXPECT_EQ(pixelAt(img, 5, 30 + tm.tmHeight), kWhite);  // below it
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EXPECT_EQ(ps.rcPaint.top, 0);
    EXPECT_EQ(ps.rcPaint.bottom, 30);
    EXPECT_EQ(ps.rcPaint.left, 0);
    EXPECT_EQ(ps.rcPaint.right, area.right);
    EndPaint(hwnd, &ps);
    // Red text had been at this spot before the scroll. BeginPaint erased it with the class brush,
    // as the strip was invalid.
    EXPECT_EQ(pixelAt(client(hwnd), 5, 5), kWhite);  // the strip was erased
    // Horizontally, the uncovered strip is at the right.
    ScrollWindow(hwnd, -40, 0, nullptr, nullptr);
    BeginPaint(hwnd, &ps);
    EXPECT_EQ(ps.rcPaint.left, area.right - 40);
    EXPECT_EQ(ps.rcPaint.right, area.right);
    EndPaint(hwnd, &ps);
}

// No messages are pumped here, so a WM_PAINT in the log can only have been sent by UpdateWindow
// itself.
TEST_F(PaintTest, UpdateWindowPaintsNowOnlyWhenSomethingIsInvalid) {
    HWND hwnd = window();
    UpdateWindow(hwnd);
    EXPECT_TRUE(messages(WM_PAINT).empty());
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    EXPECT_EQ(messages(WM_PAINT).size(), 1u);
}

// The red was drawn outside any WM_PAINT handling, so the program couldn't draw it again. It has
// to survive the repaint and the hiding and showing, with no WM_PAINT in the log.
TEST_F(PaintTest, ExposureRepaintsFromTheImageWithoutAskingTheProgram) {
    HWND hwnd = window();
    fill(hwnd, kRed);
    clientWidget(hwnd)->repaint();
    topWidget(hwnd)->hide();
    topWidget(hwnd)->show();
    drain();
    EXPECT_TRUE(messages(WM_PAINT).empty());
    EXPECT_EQ(pixelAt(client(hwnd), 100, 100), kRed);
}

// The client area must begin below the menu bar, with 2 pixels of leeway, and end exactly where
// the scroll bar starts. The last check takes a point halfway up the menu bar, where the red fill
// must not reach.
TEST_F(PaintTest, GrabShowsMenuBarClientAndScrollBar) {
    HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW | WS_VSCROLL, 300, 200, "MAIN");
    drain();
    fill(hwnd, kRed);
    QImage all = platform::testing::grabWindow(hwnd);
    EXPECT_EQ(all.size(), topWidget(hwnd)->size());
    QRect c = clientWidget(hwnd)->geometry();
    EXPECT_GE(c.top(), GetSystemMetrics(SM_CYMENU) - 2);                     // a menu bar above
    EXPECT_EQ(c.right() + 1, all.width() - GetSystemMetrics(SM_CXVSCROLL));  // a bar beside
    EXPECT_EQ(pixelAt(all, c.left() + 5, c.top() + 5), kRed);
    EXPECT_NE(pixelAt(all, 5, c.top() / 2), kRed);
}

TEST_F(PaintTest, GrabClientShowsTheClientAreaAlone) {
    HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW | WS_VSCROLL, 300, 200, "MAIN");
    drain();
    fill(hwnd, kWhite);
    HDC hdc = GetDC(hwnd);
    SetBkColor(hdc, kRed);
    // Its cell starts at (3, 4). The pixels just left of and just above that point must stay
    // white, which would show a grab shifted by even one pixel.
    TextOut(hdc, 3, 4, "M", 1);  // a mark at the client area's top left corner
    ReleaseDC(hwnd, hdc);
    QImage img = platform::testing::grabClient(hwnd);
    RECT r;
    GetClientRect(hwnd, &r);
    EXPECT_EQ(img.width(), r.right);
    EXPECT_EQ(img.height(), r.bottom);
    EXPECT_EQ(pixelAt(img, 3, 4), kRed);
    EXPECT_EQ(pixelAt(img, 2, 4), kWhite);
    EXPECT_EQ(pixelAt(img, 3, 3), kWhite);
    // No window gives a null image.
    EXPECT_TRUE(platform::testing::grabClient(nullptr).isNull());
}

}  // namespace
