// Fonts and their metrics, device context state, system colours and
// metrics, rectangles, and the cursor.
#include <QApplication>
#include <QCursor>
#include <cstring>

#include "platform_test.h"

using namespace platformtest;

namespace {

// Checks font, device context, colour, rectangle and cursor calls through their return values and
// the state they leave behind. The two helpers form a chain: face() fills a LOGFONT, and metrics()
// selects a font made from it into a screen context and hands back plain numbers, so a test can
// compare fonts without holding handles. Tests that need a live context take one with
// GetDC(nullptr) and release it themselves. The parameterized classes run one body over tables of
// heights, colours and rectangles, while the cursor tests build on PlatformTest directly.
class GdiTest : public PlatformTest {
  protected:
    // The struct starts zeroed and the copy stops one short of LF_FACESIZE, so the face name stays
    // terminated even when it is cut. A weight of 0 leaves the choice to the font mapper.
    static LOGFONT face(const char* name, int height, int weight = 0) {
        LOGFONT lf{};
        lf.lfHeight = static_cast<int16_t>(height);
        lf.lfWeight = static_cast<int16_t>(weight);
        lf.lfPitchAndFamily = FF_SWISS;
        std::strncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
        return lf;
    }
    static TEXTMETRIC metrics(const LOGFONT& lf) {
        HDC hdc = GetDC(nullptr);
        HFONT font = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(hdc, font);
        // Zeroed so that a failed GetTextMetrics yields zeros rather than stray values.
        TEXTMETRIC tm{};
        GetTextMetrics(hdc, &tm);
        // The old font goes back first: a font should not be deleted while a context still has it
        // selected.
        SelectObject(hdc, old);
        DeleteObject(font);
        ReleaseDC(nullptr, hdc);
        return tm;
    }
};

class CellHeightTest : public GdiTest, public ::testing::WithParamInterface<int> {};

TEST_P(CellHeightTest, APositiveHeightIsTheCellHeight) {
    int cell = GetParam();
    TEXTMETRIC tm = metrics(face("Helv", cell));
    // A cell of 16 accepts heights of 14, 15 or 16, since a font need not have a size that fills
    // the cell exactly.
    EXPECT_LE(tm.tmHeight, cell);
    EXPECT_GE(tm.tmHeight, cell - 2);  // the largest size that fits
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GE(tm.tmInternalLeading, 0);
    EXPECT_GE(tm.tmExternalLeading, 0);
    EXPECT_GT(tm.tmAveCharWidth, 0);
    EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
}

INSTANTIATE_TEST_SUITE_P(Heights, CellHeightTest, ::testing::Values(10, 12, 16, 24, 40));

TEST_F(GdiTest, ANegativeHeightIsTheEmHeight) {
    TEXTMETRIC em = metrics(face("Helv", -20));
    // Internal leading is the part of the cell above the em square, so taking it off the cell
    // height must give back the 20 asked for as -20.
    EXPECT_EQ(em.tmHeight - em.tmInternalLeading, 20);
}

TEST_F(GdiTest, WindowsFaceNamesAreTheSansSerif) {
    TEXTMETRIC helv = metrics(face("Helv", 16));
    // The last name matches no font, so it checks the fallback. Equal height and average width
    // stand for the same font here.
    for (const char* name : {"MS Sans Serif", "System", "No Such Face"}) {
        TEXTMETRIC tm = metrics(face(name, 16));
        EXPECT_EQ(tm.tmHeight, helv.tmHeight) << name;
        EXPECT_EQ(tm.tmAveCharWidth, helv.tmAveCharWidth) << name;
    }
    // Variable pitch: bit 0 set, with the family in the high bits.
    EXPECT_EQ(helv.tmPitchAndFamily & 0x01, 0x01);
    EXPECT_EQ(helv.tmPitchAndFamily & 0xF0, FF_SWISS);
    TEXTMETRIC courier = metrics(face("Courier", 16));
    // Fixed pitch leaves the bit clear, the reverse of what its Windows name, TMPF_FIXED_PITCH,
    // suggests.
    EXPECT_EQ(courier.tmPitchAndFamily & 0x01, 0);
}

TEST_F(GdiTest, WeightAndItalicAreKept) {
    TEXTMETRIC normal = metrics(face("Helv", 16));
    TEXTMETRIC bold = metrics(face("Helv", 16, FW_BOLD));
    // The font was asked for with weight 0, which must be reported as a real weight.
    EXPECT_EQ(normal.tmWeight, FW_NORMAL);
    EXPECT_EQ(bold.tmWeight, FW_BOLD);
    LOGFONT lf = face("Helv", 16);
    lf.lfItalic = 1;
    EXPECT_EQ(metrics(lf).tmItalic, 1);
}

TEST_F(GdiTest, SelectObjectReturnsWhatWasSelected) {
    HDC hdc = GetDC(nullptr);
    LOGFONT lf = face("Helv", 10);
    HFONT a = CreateFontIndirect(&lf);
    lf.lfHeight = 20;
    HFONT b = CreateFontIndirect(&lf);
    HGDIOBJ system = SelectObject(hdc, a);
    EXPECT_NE(system, nullptr);  // a fresh context has the system font
    // Each call returns the font chosen by the one before: system, then a, then b. The last call
    // also leaves both fonts unselected, ready to be deleted.
    EXPECT_EQ(SelectObject(hdc, b), a);
    EXPECT_EQ(SelectObject(hdc, system), b);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    int bx = tm.tmAveCharWidth;
    EXPECT_GT(bx, 0);
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_TRUE(DeleteObject(b));
    // A handle is good for one deletion; the second try must report failure. The context below
    // follows the same rule with 1 and then 0.
    EXPECT_FALSE(DeleteObject(b));
    EXPECT_EQ(ReleaseDC(nullptr, hdc), 1);
    EXPECT_EQ(ReleaseDC(nullptr, hdc), 0);
}

TEST_F(GdiTest, TextExtentIsWidthAndHeight) {
    HDC hdc = GetDC(nullptr);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    // The count, not the terminator, ends the text: only the first W is measured.
    DWORD one = GetTextExtent(hdc, "WWW", 1);
    DWORD three = GetTextExtent(hdc, "WWW", 3);
    EXPECT_EQ(HIWORD(three), tm.tmHeight);
    // The width is in the low word and the height in the high word. Three equal letters must
    // advance exactly three times as far as one.
    EXPECT_EQ(LOWORD(three), 3 * LOWORD(one));
    EXPECT_EQ(LOWORD(GetTextExtent(hdc, "", 0)), 0);
    ReleaseDC(nullptr, hdc);
}

TEST_F(GdiTest, ColourAndModeSettersReturnTheOldValue) {
    HDC hdc = GetDC(nullptr);
    // The first call on a fresh context reveals its default, black text; the background calls
    // below do the same for white and OPAQUE.
    EXPECT_EQ(SetTextColor(hdc, RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(SetTextColor(hdc, RGB(4, 5, 6)), RGB(1, 2, 3));
    EXPECT_EQ(SetBkColor(hdc, RGB(7, 8, 9)), RGB(255, 255, 255));
    EXPECT_EQ(SetBkColor(hdc, 0), RGB(7, 8, 9));
    EXPECT_EQ(SetBkMode(hdc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(hdc, OPAQUE), TRANSPARENT);
    ReleaseDC(nullptr, hdc);
}

struct ColorCase {
    int index;
    COLORREF value;
};

class SysColorTest : public GdiTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(SysColorTest, DefaultsAreAWindows30Palette) {
    EXPECT_EQ(GetSysColor(GetParam().index), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Palette, SysColorTest,
                         ::testing::Values(ColorCase{COLOR_WINDOW, RGB(255, 255, 255)},
                                           ColorCase{COLOR_WINDOWTEXT, RGB(0, 0, 0)},
                                           ColorCase{COLOR_ACTIVECAPTION, RGB(0, 0, 128)},
                                           ColorCase{COLOR_CAPTIONTEXT, RGB(255, 255, 255)},
                                           ColorCase{COLOR_MENU, RGB(255, 255, 255)},
                                           ColorCase{COLOR_BTNFACE, RGB(192, 192, 192)},
                                           ColorCase{COLOR_GRAYTEXT, RGB(128, 128, 128)}),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits or
                             // underscores, so the colour's index serves: index 5 gives Color5.
                             return "Color" + std::to_string(info.param.index);
                         });

TEST_F(GdiTest, SetSysColorsChangesThemAndTellsEveryWindow) {
    HWND a = makeWindow();
    HWND b = makeWindow();
    // Drops what creating the windows sent, so that only messages caused by the colour change are
    // counted.
    clearReceived();
    int which[] = {COLOR_ACTIVECAPTION, COLOR_WINDOW};
    COLORREF values[] = {RGB(255, 255, 255), RGB(10, 20, 30)};
    SetSysColors(2, which, values);
    EXPECT_EQ(GetSysColor(COLOR_ACTIVECAPTION), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(10, 20, 30));
    // Two colours changed, yet each window hears of it once: one message per call, not per colour.
    EXPECT_EQ(messagesFor(a, WM_SYSCOLORCHANGE).size(), 1u);
    EXPECT_EQ(messagesFor(b, WM_SYSCOLORCHANGE).size(), 1u);
    // reset() brings the palette back.
    platform::testing::reset();
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    // An index outside the palette gives 0, which cannot be told from black.
    EXPECT_EQ(GetSysColor(99), 0u);
}

TEST_F(GdiTest, SystemMetrics) {
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
    EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);
    EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);
    EXPECT_GT(GetSystemMetrics(SM_CYMENU), 0);
}

struct RectCase {
    RECT a;
    RECT b;
    BOOL overlap;
    RECT result;
};

std::string rectCaseName(const ::testing::TestParamInfo<RectCase>& info) {
    // Picked by position, so this list must keep the order and length of the cases given to
    // IntersectTest.
    const char* const names[] = {"Overlapping", "Touching", "Inside", "Apart"};
    return names[info.index];
}

class IntersectTest : public GdiTest, public ::testing::WithParamInterface<RectCase> {};

TEST_P(IntersectTest, IntersectRect) {
    const RectCase& c = GetParam();
    // Filled with nines so that an empty result has to be written as zeros, not merely left alone.
    RECT out{9, 9, 9, 9};
    EXPECT_EQ(IntersectRect(&out, &c.a, &c.b), c.overlap);
    EXPECT_EQ(out.left, c.result.left);
    EXPECT_EQ(out.top, c.result.top);
    EXPECT_EQ(out.right, c.result.right);
    EXPECT_EQ(out.bottom, c.result.bottom);
}

// The result takes the larger left and top and the smaller right and bottom: in the first case 5,
// 5 and 10, 10. Right and bottom are exclusive, so rectangles that meet at x = 10 share nothing.
INSTANTIATE_TEST_SUITE_P(
    Rects, IntersectTest,
    ::testing::Values(RectCase{{0, 0, 10, 10}, {5, 5, 20, 20}, TRUE, {5, 5, 10, 10}},
                      RectCase{{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, {0, 0, 0, 0}},  // touching
                      RectCase{{0, 0, 10, 10}, {2, 2, 4, 4}, TRUE, {2, 2, 4, 4}},
                      RectCase{{0, 0, 10, 10}, {20, 20, 30, 30}, FALSE, {0, 0, 0, 0}}),
    rectCaseName);

TEST_F(GdiTest, SetRectFillsTheFourSides) {
    RECT r;
    // Four different values, so that swapped sides would show.
    SetRect(&r, 1, 2, 3, 4);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
}

// --- Cursor

class CursorTest : public PlatformTest {};

TEST_F(CursorTest, SystemCursorsAreKnownByNumber) {
    EXPECT_EQ(platform::testing::cursorName(LoadCursor(nullptr, IDC_ARROW)), "arrow");
    EXPECT_EQ(platform::testing::cursorName(LoadCursor(nullptr, IDC_WAIT)), "wait");
    EXPECT_EQ(platform::testing::cursorName(LoadCursor(nullptr, IDC_IBEAM)), "ibeam");
    // Loading twice gives the same handle, which lets the next test compare cursors by handle.
    EXPECT_EQ(LoadCursor(nullptr, IDC_WAIT), LoadCursor(nullptr, IDC_WAIT));
    EXPECT_EQ(LoadCursor(nullptr, "NOSUCH"), nullptr);
    EXPECT_EQ(platform::testing::cursorName(nullptr), "");
}

TEST_F(CursorTest, SetCursorShowsItAtOnceAndReturnsThePrevious) {
    HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    // The arrow is current before any cursor has been set.
    EXPECT_EQ(GetCursor(), arrow);
    EXPECT_EQ(SetCursor(wait), arrow);
    EXPECT_EQ(GetCursor(), wait);
    // An assertion, because the next line dereferences the pointer.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(SetCursor(arrow), wait);
    // The arrow is shown by having no override at all, not by an override with an arrow shape.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Sets an override again; without it the check after the reset would pass whatever reset()
    // did.
    SetCursor(wait);
    platform::testing::reset();  // the override goes with it
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
