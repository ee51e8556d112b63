// The main window driven through the queue as a user drives it: the keys,
// clicks and double-clicks on the unit grid, scrolling by rows, the menu
// items that need a unit, and what the grid paints. The table is filled the
// way an edit leaves it: the records written, then AssignUnits, the whole
// client area invalidated and AdjustMenu.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/main_window.h"
#include "support/program.h"
#include "testing.h"

using testsupport::MainWindowFixture;

namespace {

std::vector<WPARAM> commands;  // WM_COMMAND ids that reached the window
WNDPROC mainProc;

// Records the commands that reach the window and keeps them from being
// carried out, so that what the window produces is seen on its own.
LRESULT Spy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        commands.push_back(wParam);
        return 0;
    }
    return CallWindowProc(mainProc, hwnd, message, wParam, lParam);
}

using Unit = testsupport::TestUnit;

COLORREF pixel(const QImage& img, int x, int y) {
    QRgb c = img.pixel(x, y);
    return RGB(qRed(c), qGreen(c), qBlue(c));
}

QImage iconImage(const char* name) {
    for (int i = 0; i < ResourceDirectory.iconCount; i++) {
        if (std::strcmp(ResourceDirectory.icons[i].name, name) == 0) {
            const ICONDEF& icon = ResourceDirectory.icons[i];
            for (int k = 0; k < icon.imageCount; k++) {
                if (icon.images[k].size == 32) {
                    return QImage::fromData(icon.images[k].data,
                                            static_cast<int>(icon.images[k].length))
                        .convertToFormat(QImage::Format_ARGB32);
                }
            }
        }
    }
    ADD_FAILURE() << "no icon " << name;
    return QImage();
}

class WindowTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        commands.clear();
        // Start-up as InitProgram does it, without the port.
        testsupport::clearUnitTable();
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
        AdjustMenu();
        mainProc = reinterpret_cast<WNDPROC>(
            SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Spy)));
        pumpIdle();
    }

    void key(int vk, bool shift = false) {
        int n = handledCount(WM_KEYDOWN) + 1;
        platform::testing::postKey(hWnd, vk, shift);
        ASSERT_TRUE(pump([&] { return handledCount(WM_KEYDOWN) >= n; }));
        pumpIdle();
    }
    void mouse(UINT message, int x, int y) {
        int n = handledCount(message) + 1;
        platform::testing::postMouse(hWnd, message, x, y);
        ASSERT_TRUE(pump([&] { return handledCount(message) >= n; }));
        pumpIdle();
    }

    // n units with one-letter descriptions, narrower than the icon.
    void narrowUnits(int n) {
        std::vector<Unit> list;
        for (int i = 0; i < n; i++) {
            list.push_back({0, i + 1, 230, "a"});
        }
        setUnits(list);
    }
    // A narrow cell's width: the icon and a widest character either side.
    static int cellWidth() { return 32 + 2 * TM.tmMaxCharWidth; }
    // Three narrow cells a row, every row in sight.
    void threeARow(int n) {
        sizeClient(3 * cellWidth() + cellWidth() / 2, 4 * cyUnitNow());
        narrowUnits(n);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(units[i]->row, i / 3) << "the fixture's premise";
        }
    }
    static int cyUnitNow() { return 3 * (TM.tmHeight + TM.tmExternalLeading) + 32; }
    static int midX(int i) { return (units[i]->rect.left + units[i]->rect.right) / 2; }
    static int midY(int i) {
        return (units[i]->rect.top + units[i]->rect.bottom) / 2 - nVscrollPos * cyUnit;
    }
};

TEST_F(WindowTest, TabWrapsBothWays) {
    threeARow(3);
    curr_unit = 2;
    key(VK_TAB);
    EXPECT_EQ(curr_unit, 0) << "Tab on the last unit selects the first";
    key(VK_TAB);
    EXPECT_EQ(curr_unit, 1);
    curr_unit = 0;
    key(VK_TAB, true);
    EXPECT_EQ(curr_unit, 2) << "Shift+Tab on the first selects the last";
    key(VK_TAB, true);
    EXPECT_EQ(curr_unit, 1);
}

TEST_F(WindowTest, LeftAndRightMoveOnlyWithinARow) {
    threeARow(3);  // one row: they wrap
    curr_unit = 0;
    key(VK_LEFT);
    EXPECT_EQ(curr_unit, 2);
    key(VK_RIGHT);
    EXPECT_EQ(curr_unit, 0);

    threeARow(6);  // rows 0-2 and 3-5
    curr_unit = 3;
    key(VK_LEFT);
    EXPECT_EQ(curr_unit, 3) << "Left on the first of row 1 stays";
    curr_unit = 2;
    key(VK_RIGHT);
    EXPECT_EQ(curr_unit, 2) << "Right on the last of row 0 stays";
    curr_unit = 5;
    key(VK_RIGHT);
    EXPECT_EQ(curr_unit, 5) << "Right on the last unit does not wrap to another row";
    curr_unit = 4;
    key(VK_LEFT);
    EXPECT_EQ(curr_unit, 3);
}

TEST_F(WindowTest, UpAndDownGoToTheNearestCellTheEarlierOnATie) {
    int c = cellWidth();
    sizeClient(4 * c + c / 2, 4 * cyUnitNow());
    // Row 0: a narrow cell at 0, a double one at c (its description
    // 2 * 32 + 2 * m pixels wide, so max(w, 32) + 2m = 2c), a narrow one at
    // 3c. Row 1: narrow cells at 0, c and 2c.
    setUnits({{0, 1, 230, "a"},
              {0, 2, 230, "wide", 64 + 2 * TM.tmMaxCharWidth},
              {0, 3, 230, "a"},
              {0, 4, 230, "a"},
              {0, 5, 230, "a"},
              {0, 6, 230, "a"}});
    ASSERT_EQ(units[1]->rect.left, c);
    ASSERT_EQ(units[2]->rect.left, 3 * c);
    ASSERT_EQ(units[5]->row, 1);
    ASSERT_EQ(units[5]->rect.left, 2 * c);

    curr_unit = 5;  // at 2c: unit 1 at c and unit 2 at 3c are both c away
    key(VK_UP);
    EXPECT_EQ(curr_unit, 1) << "of two equally near cells the earlier one";
    key(VK_UP);
    EXPECT_EQ(curr_unit, 1) << "Up in row 0 does nothing";
    key(VK_DOWN);
    EXPECT_EQ(curr_unit, 4) << "from c: unit 4 at c";
    curr_unit = 2;
    key(VK_DOWN);
    EXPECT_EQ(curr_unit, 5) << "from 3c: unit 5 at 2c is nearest";
    key(VK_DOWN);
    EXPECT_EQ(curr_unit, 5) << "Down in the last row does nothing";
    curr_unit = 3;
    key(VK_UP);
    EXPECT_EQ(curr_unit, 0);
}

TEST_F(WindowTest, PageDownInAClientLowerThanARowScrollsOneRow) {
    sizeClient(3 * cellWidth() + cellWidth() / 2, cyUnitNow() / 2);
    narrowUnits(6);  // rows 0 and 1, none fits whole: max 2 - 0 = 2
    ASSERT_EQ(nVscrollMax, 2);
    key(VK_NEXT);
    EXPECT_EQ(nVscrollPos, 1);
    EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), 1);
    key(VK_NEXT);
    EXPECT_EQ(nVscrollPos, 2);
    int paints = handledCount(WM_PAINT);
    key(VK_NEXT);
    EXPECT_EQ(nVscrollPos, 2);
    EXPECT_EQ(handledCount(WM_PAINT), paints) << "Page Down at the bottom repaints nothing";
}

TEST_F(WindowTest, PagingKeysScrollTheViewAndKeepTheSelection) {
    sizeClient(3 * cellWidth() + cellWidth() / 2, cyUnitNow() * 3 / 2);
    narrowUnits(9);  // rows 0-2; one row fits: max 3 - 1 = 2
    ASSERT_EQ(nVscrollMax, 2);
    curr_unit = 4;
    int paints = handledCount(WM_PAINT);
    key(VK_PRIOR);
    EXPECT_EQ(nVscrollPos, 0);
    EXPECT_EQ(handledCount(WM_PAINT), paints) << "Page Up at the top repaints nothing";
    key(VK_NEXT);
    EXPECT_EQ(nVscrollPos, 1);
    key(VK_END);
    EXPECT_EQ(nVscrollPos, 2);
    EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), 2);
    key(VK_PRIOR);
    EXPECT_EQ(nVscrollPos, 1);
    key(VK_HOME);
    EXPECT_EQ(nVscrollPos, 0);
    EXPECT_EQ(curr_unit, 4) << "scrolling does not move the selection";

    // The thumb: dragging follows it, its release changes nothing more.
    SendMessage(hWnd, WM_VSCROLL, SB_THUMBTRACK, MAKELONG(2, 0));
    EXPECT_EQ(nVscrollPos, 2);
    SendMessage(hWnd, WM_VSCROLL, SB_THUMBPOSITION, MAKELONG(0, 0));
    EXPECT_EQ(nVscrollPos, 2);
}

TEST_F(WindowTest, NoUnitsIgnoreTheKeysAndAClickAsksToAdd) {
    sizeClient(200, cyUnitNow() / 2);  // no units: SetVScroll(1), max 1 - 0 = 1
    ASSERT_EQ(nVscrollMax, 1);
    for (int vk : {VK_TAB, VK_RETURN, VK_NEXT, VK_END, VK_DOWN}) {
        key(vk);
    }
    EXPECT_EQ(nVscrollPos, 0) << "the paging keys too are ignored";
    EXPECT_TRUE(commands.empty());
    mouse(WM_LBUTTONDBLCLK, 10, 10);
    EXPECT_TRUE(commands.empty()) << "a double-click does nothing";
    mouse(WM_LBUTTONDOWN, 10, 10);
    EXPECT_EQ(commands, std::vector<WPARAM>{IDM_ADD});
}

TEST_F(WindowTest, ClicksSelectAndEmptySpaceOrAnOutlineAsksToAdd) {
    threeARow(3);
    curr_unit = 0;
    int y = midY(1);
    mouse(WM_LBUTTONDOWN, units[1]->rect.left, y);  // the edge between cells 0 and 1
    EXPECT_EQ(curr_unit, 0);
    EXPECT_EQ(commands, std::vector<WPARAM>{IDM_ADD});
    commands.clear();
    mouse(WM_LBUTTONDOWN, midX(1), units[1]->rect.top - nVscrollPos * cyUnit);  // its top edge
    EXPECT_EQ(commands, std::vector<WPARAM>{IDM_ADD});
    commands.clear();
    mouse(WM_LBUTTONDOWN, units[1]->rect.left + 1, y);
    EXPECT_EQ(curr_unit, 1);
    mouse(WM_LBUTTONDOWN, midX(1), y);  // the selected unit: nothing
    EXPECT_EQ(curr_unit, 1);
    EXPECT_TRUE(commands.empty());
    mouse(WM_LBUTTONDOWN, units[2]->rect.right + 5, y);  // beside the last cell
    EXPECT_EQ(commands, std::vector<WPARAM>{IDM_ADD});
    EXPECT_EQ(curr_unit, 1);
}

TEST_F(WindowTest, DoubleClickAndEnterSwitchByTheBelievedState) {
    threeARow(3);
    setUnits({{0, 1, 230, "a"}, {2, 16, 231, "b"}, {2, 15, 232, "c"}});
    curr_unit = 1;      // C16
    state[2] = 0x8000;  // C16 on
    mouse(WM_LBUTTONDBLCLK, midX(1), midY(1));
    key(VK_RETURN);
    state[2] = 0x7FFF;  // every other unit of C on, C16 off
    mouse(WM_LBUTTONDBLCLK, midX(1), midY(1));
    key(VK_RETURN);
    EXPECT_EQ(commands, (std::vector<WPARAM>{IDM_OFF, IDM_OFF, IDM_ON, IDM_ON}));
}

TEST_F(WindowTest, TheUnitCommandsAreGreyWithoutAUnit) {
    HMENU menu = GetMenu(hWnd);
    auto grey = [&](UINT item, UINT by) { return (GetMenuState(menu, item, by) & MF_GRAYED) != 0; };
    EXPECT_TRUE(grey(IDM_DEL, MF_BYCOMMAND));
    EXPECT_TRUE(grey(IDM_CHANGE, MF_BYCOMMAND));
    EXPECT_TRUE(grey(2, MF_BYPOSITION)) << "the Direct popup";
    EXPECT_FALSE(grey(IDM_ADD, MF_BYCOMMAND));
    EXPECT_FALSE(grey(IDM_ALLON, MF_BYCOMMAND));
    // What the menu bar lets through: nothing of Direct, Del or Change.
    for (UINT id : {IDM_ON, IDM_DEL, IDM_CHANGE, IDM_ADD}) {
        platform::testing::postMenuPick(hWnd, id);
    }
    ASSERT_TRUE(pump([] { return !commands.empty(); }));
    pumpIdle();
    EXPECT_EQ(commands, std::vector<WPARAM>{IDM_ADD});

    commands.clear();
    narrowUnits(1);
    EXPECT_FALSE(grey(IDM_DEL, MF_BYCOMMAND));
    EXPECT_FALSE(grey(IDM_CHANGE, MF_BYCOMMAND));
    EXPECT_FALSE(grey(2, MF_BYPOSITION));
    for (UINT id : {IDM_ON, IDM_DEL, IDM_CHANGE}) {
        platform::testing::postMenuPick(hWnd, id);
    }
    ASSERT_TRUE(pump([] { return commands.size() >= 3; }));
    EXPECT_EQ(commands, (std::vector<WPARAM>{IDM_ON, IDM_DEL, IDM_CHANGE}));

    setUnits({});
    EXPECT_TRUE(grey(2, MF_BYPOSITION)) << "greyed again once the last unit is gone";
}

// --- Painting

class PaintTest : public WindowTest {
  protected:
    // How many pixels of a colour the address line of cell i shows.
    static int inAddressLine(const QImage& img, int i, COLORREF color) {
        const unit_struct* u = units[i];
        int bottom = u->rect.bottom - nVscrollPos * cyUnit;
        int top = bottom - (2 * TM.tmHeight + TM.tmExternalLeading);
        int n = 0;
        for (int y = top; y < top + TM.tmHeight; y++) {
            for (int x = u->rect.left; x < u->rect.right; x++) {
                n += pixel(img, x, y) == color;
            }
        }
        return n;
    }
    // Whether cell i shows the icon: every opaque pixel of it in place, and
    // the window's colour where it is transparent.
    static bool showsIcon(const QImage& img, int i, const char* name) {
        QImage icon = iconImage(name);
        const unit_struct* u = units[i];
        int x0 = u->rect.left + (u->rect.right - u->rect.left) / 2 - 16;
        int y0 = u->rect.top - nVscrollPos * cyUnit;
        for (int y = 0; y < icon.height(); y++) {
            for (int x = 0; x < icon.width(); x++) {
                QRgb c = icon.pixel(x, y);
                COLORREF want = qAlpha(c) == 255 ? RGB(qRed(c), qGreen(c), qBlue(c))
                                                 : GetSysColor(COLOR_WINDOW);
                if (pixel(img, x0 + x, y0 + y) != want) {
                    return false;
                }
            }
        }
        return true;
    }
    QImage client() { return platform::testing::grabClient(hWnd); }
};

TEST_F(PaintTest, TheSelectedUnitsTextIsInTheCaptionColours) {
    threeARow(3);
    curr_unit = 1;
    InvalidateRect(hWnd, NULL, TRUE);
    pumpIdle();
    QImage img = client();
    // Navy active caption behind white caption text; black on white elsewhere.
    EXPECT_GT(inAddressLine(img, 1, GetSysColor(COLOR_ACTIVECAPTION)), 0);
    EXPECT_EQ(inAddressLine(img, 1, GetSysColor(COLOR_WINDOWTEXT)), 0);
    EXPECT_EQ(inAddressLine(img, 0, GetSysColor(COLOR_ACTIVECAPTION)), 0);
    int cell = (units[0]->rect.right - units[0]->rect.left) * TM.tmHeight;
    EXPECT_LT(inAddressLine(img, 0, GetSysColor(COLOR_WINDOW)), cell) << "its text is drawn";

    key(VK_TAB);  // the selection moves on and both cells are repainted
    img = client();
    EXPECT_EQ(inAddressLine(img, 1, GetSysColor(COLOR_ACTIVECAPTION)), 0);
    EXPECT_GT(inAddressLine(img, 2, GetSysColor(COLOR_ACTIVECAPTION)), 0);
}

TEST_F(PaintTest, ACaptionLikeTheWindowSwapsTheSelectionColours) {
    threeARow(3);
    curr_unit = 0;
    const COLORREF kYellow = RGB(255, 255, 0), kGreen = RGB(0, 128, 0);
    int indices[] = {COLOR_WINDOW, COLOR_ACTIVECAPTION, COLOR_CAPTIONTEXT};
    COLORREF values[] = {kYellow, kYellow, kGreen};
    SetSysColors(3, indices, values);  // WM_SYSCOLORCHANGE repaints the grid
    pumpIdle();
    QImage img = client();
    EXPECT_EQ(pixel(img, cxClient - 2, cyClient - 2), kYellow) << "repainted in the new colours";
    // Yellow caption text colour on green caption colour... the other way round.
    EXPECT_GT(inAddressLine(img, 0, kGreen), 0);
    EXPECT_EQ(inAddressLine(img, 1, kGreen), 0);
}

TEST_F(PaintTest, TheIconTellsTypeAndBelievedState) {
    sizeClient(6 * cellWidth() + cellWidth() / 2, 2 * cyUnitNow());
    state[0] = 0x0015;  // A1, A3, A5 on
    setUnits({{0, 1, 230, "a"},
              {0, 2, 230, "a"},
              {0, 3, 231, "a"},
              {0, 4, 232, "a"},
              {0, 5, 240, "a"},
              {0, 6, 235, "a"}});
    QImage img = client();
    struct {
        const char* shown;
        const char* not_shown;
    } want[] = {{"LAMPON", "LAMPOFF"}, {"LAMPOFF", "LAMPON"}, {"APPLON", "APPLOFF"},
                {"MISCOFF", "MISCON"}, {"UNKON", "UNKOFF"},   {"UNKOFF", "UNKON"}};
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(showsIcon(img, i, want[i].shown)) << "unit " << i << ": " << want[i].shown;
        EXPECT_FALSE(showsIcon(img, i, want[i].not_shown)) << "unit " << i;
    }
}

TEST_F(PaintTest, AScrolledViewRepaintsTheCellsInSight) {
    sizeClient(3 * cellWidth() + cellWidth() / 2, cyUnitNow() * 3 / 2);
    narrowUnits(9);  // rows 0-2, one fits
    key(VK_NEXT);    // row 1 at the top
    ASSERT_EQ(nVscrollPos, 1);
    curr_unit = 3;
    key(VK_TAB);  // 3 to 4, both in row 1: their cells are erased and drawn again
    QImage img = client();
    EXPECT_TRUE(showsIcon(img, 3, "LAMPOFF"));
    EXPECT_TRUE(showsIcon(img, 4, "LAMPOFF"));
    EXPECT_GT(inAddressLine(img, 4, GetSysColor(COLOR_ACTIVECAPTION)), 0);
}

}  // namespace
