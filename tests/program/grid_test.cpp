// The unit grid's layout, scroll range and hit test, on metrics set by hand:
// icons 32 x 32, text lines of tmHeight 10 + tmExternalLeading 2 = 12
// pixels, widest character 6 pixels. So the row pitch cyUnit is
// 3 * 12 + 32 = 68, a cell is 32 + 2 * 12 = 56 high, row 0 starts at
// 32 / 4 = 8, and a cell whose description is narrower than the icon is
// 32 + 2 * 6 = 44 wide.
#include <gtest/gtest.h>

#include "app/x10.h"
#include "support/program_state.h"

namespace {

struct Cell {
    int left, top, right, bottom, row;
};

class GridTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::resetProgramState();
        cxIcon = cyIcon = 32;
        TM = TEXTMETRIC{};
        TM.tmHeight = 10;
        TM.tmExternalLeading = 2;
        TM.tmMaxCharWidth = 6;
        cyUnit = 68;
        nVscrollPos = nVscrollMax = 0;
        ucount = 0;
        curr_unit = 0;
        for (int i = 0; i < 128; i++) {
            units[i] = &unit_structs[i];
        }
    }
    void TearDown() override { testsupport::resetProgramState(); }

    // Appends a unit whose description is `width` pixels wide.
    static void add(int16_t width) {
        unit_struct* u = units[ucount++];
        u->hc = 0;
        u->unit = ucount;
        u->type = 230;
        u->text[0] = '\0';
        u->descr = u->text;
        u->width = width;
    }
    static void layOut(int16_t cx, int16_t cy) {
        cxClient = cx;
        cyClient = cy;
        AssignUnits();
    }
    static Cell cell(int i) {
        const unit_struct* u = units[i];
        return Cell{u->rect.left, u->rect.top, u->rect.right, u->rect.bottom, u->row};
    }
};

void expectCell(int i, Cell want) {
    const unit_struct* u = units[i];
    EXPECT_EQ(u->rect.left, want.left) << "unit " << i;
    EXPECT_EQ(u->rect.top, want.top) << "unit " << i;
    EXPECT_EQ(u->rect.right, want.right) << "unit " << i;
    EXPECT_EQ(u->rect.bottom, want.bottom) << "unit " << i;
    EXPECT_EQ(u->row, want.row) << "unit " << i;
}

TEST_F(GridTest, AWindowNarrowerThanACellLeavesRowZeroEmpty) {
    add(0);
    add(0);
    layOut(40, 100);
    // 0 + 44 > 40: the first cell starts row 1 at y = 8 + 68 = 76, bottom
    // 76 + 56 = 132; the second, at 44 + 44 > 40, row 2 at y = 144, bottom 200.
    expectCell(0, {0, 76, 44, 132, 1});
    expectCell(1, {0, 144, 44, 200, 2});
    // Three rows, the empty one counted; 100 / 68 = 1 row fits: max 3 - 1 = 2.
    EXPECT_EQ(nVscrollMax, 2);
}

TEST_F(GridTest, ACellEndingExactlyAtTheClientEdgeStaysInItsRow) {
    add(0);
    add(0);
    layOut(88, 200);
    // 44 + 44 = 88, not more than 88: both in row 0, top 8, bottom 8 + 56 = 64.
    expectCell(0, {0, 8, 44, 64, 0});
    expectCell(1, {44, 8, 88, 64, 0});
    EXPECT_EQ(nVscrollMax, 0);

    layOut(87, 200);
    // 44 + 44 > 87: the second cell goes to row 1, y = 8 + 68 = 76.
    expectCell(0, {0, 8, 44, 64, 0});
    expectCell(1, {0, 76, 44, 132, 1});
}

TEST_F(GridTest, ADescriptionWiderThanTheIconWidensItsCell) {
    add(50);  // 50 + 2 * 6 = 62
    add(31);  // narrower than the icon: 32 + 12 = 44
    add(32);  // as wide as the icon: 44
    layOut(200, 200);
    expectCell(0, {0, 8, 62, 64, 0});
    expectCell(1, {62, 8, 106, 64, 0});
    expectCell(2, {106, 8, 150, 64, 0});
}

TEST_F(GridTest, ShrinkingTheGridClampsTheScrollPosition) {
    for (int i = 0; i < 4; i++) {
        add(0);
    }
    layOut(44, 68);
    // One cell a row, rows 0-3; 68 / 68 = 1 row fits: max 4 - 1 = 3.
    EXPECT_EQ(cell(3).row, 3);
    EXPECT_EQ(nVscrollMax, 3);
    nVscrollPos = 3;

    layOut(88, 68);
    // Two cells a row: rows 0-1, max 2 - 1 = 1, and the position follows.
    EXPECT_EQ(cell(3).row, 1);
    EXPECT_EQ(nVscrollMax, 1);
    EXPECT_EQ(nVscrollPos, 1);

    layOut(88, 136);
    // 136 / 68 = 2 rows fit, both rows show: max 0, position 0.
    EXPECT_EQ(nVscrollMax, 0);
    EXPECT_EQ(nVscrollPos, 0);
}

TEST_F(GridTest, NoUnitsCountOneRow) {
    layOut(300, 68);  // one whole row fits: 1 - 1 = 0
    EXPECT_EQ(nVscrollMax, 0);
    layOut(300, 67);  // not even one: 1 - 0 = 1
    EXPECT_EQ(nVscrollMax, 1);
    EXPECT_EQ(click_hit(10, 10), -1);
}

TEST_F(GridTest, AClickOnACellsOutlineHitsNothing) {
    add(0);
    add(0);
    layOut(88, 200);  // cells (0, 8, 44, 64) and (44, 8, 88, 64)
    struct {
        int16_t x, y;
        int16_t hit;
    } cases[] = {
        {0, 30, -1},  {1, 30, 0},  {43, 30, 0}, {44, 30, -1}, {45, 30, 1},  {87, 30, 1},
        {88, 30, -1}, {20, 8, -1}, {20, 9, 0},  {20, 63, 0},  {20, 64, -1}, {20, 100, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(click_hit(c.x, c.y), c.hit) << "at " << c.x << ", " << c.y;
    }
}

TEST_F(GridTest, TheHitTestFollowsTheScrolledView) {
    add(0);
    add(0);
    layOut(44, 68);  // rows 0 and 1: (0, 8, 44, 64) and (0, 76, 44, 132)
    nVscrollPos = 1;
    // Shifted up by 1 * 68: the second cell shows at window y 8 to 64.
    EXPECT_EQ(click_hit(20, 30), 1);
    EXPECT_EQ(click_hit(20, 8), -1);
    EXPECT_EQ(click_hit(20, 64), -1);
    EXPECT_EQ(click_hit(20, 98), -1) << "its view position no longer counts";
}

TEST_F(GridTest, InvalidateUnitMarksTheCellInWindowCoordinates) {
    testsupport::createProbeWindow();
    ShowWindow(hWnd, SW_SHOWNORMAL);
    PAINTSTRUCT ps;
    BeginPaint(hWnd, &ps);  // the first show's update region goes
    EndPaint(hWnd, &ps);
    add(0);
    add(0);
    layOut(44, 68);  // the second cell at (0, 76, 44, 132)
    nVscrollPos = 1;
    InvalidateUnit(hWnd, units[1]->rect, TRUE);
    BeginPaint(hWnd, &ps);
    EndPaint(hWnd, &ps);
    // 76 - 68 = 8 and 132 - 68 = 64.
    EXPECT_EQ(ps.rcPaint.left, 0);
    EXPECT_EQ(ps.rcPaint.top, 8);
    EXPECT_EQ(ps.rcPaint.right, 44);
    EXPECT_EQ(ps.rcPaint.bottom, 64);
}

}  // namespace
