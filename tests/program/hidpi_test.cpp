// The main window on a screen of ratio 2 (QT_SCALE_FACTOR=2, set by this
// suite's main before Qt starts): the grid is laid out in the program's
// pixels exactly as at 100%, a click of the mouse at a cell selects it, and
// each cell's icon is drawn from its picture of 64 pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/x10.h"
#include "frame.h"
#include "support/main_window.h"
#include "testing.h"
#include "window.h"

namespace {

using testsupport::MainWindowFixture;

using Unit = testsupport::TestUnit;

// The picture of that size of a program icon.
QImage iconPicture(const char* name, int size) {
    for (int i = 0; i < ResourceDirectory.iconCount; i++) {
        const ICONDEF& icon = ResourceDirectory.icons[i];
        for (int k = 0; std::strcmp(icon.name, name) == 0 && k < icon.imageCount; k++) {
            if (icon.images[k].size == size) {
                return QImage::fromData(icon.images[k].data,
                                        static_cast<int>(icon.images[k].length))
                    .convertToFormat(QImage::Format_ARGB32);
            }
        }
    }
    ADD_FAILURE() << "no picture " << name << " of " << size;
    return QImage();
}

class ScaledWindowTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        testsupport::clearUnitTable();
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
        pumpIdle();
        ASSERT_NO_FATAL_FAILURE(sizeClient(300, 300));
        state[0] = 0x0001;  // A1 on
        setUnits({{0, 1, 230, "Living room lamp"},
                  {0, 2, 230, "Reading lamp"},
                  {1, 1, 231, "Fan"},
                  {2, 7, 240, "Aquarium pump"}});
    }
};

TEST_F(ScaledWindowTest, TheScreenIsScaled) {
    EXPECT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0);
}

// The numbers the grid is made of are those of a screen of ratio 1.
TEST_F(ScaledWindowTest, TheGridIsLaidOutAsAtARatioOfOne) {
    EXPECT_EQ(TM.tmHeight, 10);
    EXPECT_EQ(TM.tmMaxCharWidth, 9);
    EXPECT_EQ(cyUnit, 62);
    struct Cell {
        int left, top, right, bottom, row;
    } want[] = {
        {0, 8, 96, 60, 0},
        {96, 8, 176, 60, 0},
        {176, 8, 226, 60, 0},
        {0, 70, 90, 122, 1},
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE("unit " + std::to_string(i));
        EXPECT_EQ(units[i]->rect.left, want[i].left);
        EXPECT_EQ(units[i]->rect.top, want[i].top);
        EXPECT_EQ(units[i]->rect.right, want[i].right);
        EXPECT_EQ(units[i]->rect.bottom, want[i].bottom);
        EXPECT_EQ(units[i]->row, want[i].row);
    }
}

// The mouse, through Qt as the user's, hits the cell under it.
TEST_F(ScaledWindowTest, AClickSelectsTheCellUnderTheMouse) {
    platform::detail::Window* w = platform::detail::findWindow(hWnd);
    ASSERT_NE(w, nullptr);
    QWidget* client = w->client.data();
    ASSERT_NE(client, nullptr);
    // A click beside every cell would open the unit dialog.
    platform::testing::setDialogHandler([](HWND hDlg, const std::string& name) {
        ADD_FAILURE() << "the click opened " << name;
        EndDialog(hDlg, IDCANCEL);
    });
    for (int i : {2, 3, 0}) {
        SCOPED_TRACE("unit " + std::to_string(i));
        int x = (units[i]->rect.left + units[i]->rect.right) / 2;
        int y = (units[i]->rect.top + units[i]->rect.bottom) / 2;
        int n = handledCount(WM_LBUTTONUP) + 1;
        QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
        ASSERT_TRUE(pump([&] { return handledCount(WM_LBUTTONUP) >= n; }, 20000));
        pumpIdle();
        EXPECT_EQ(curr_unit, i);
    }
    platform::testing::setDialogHandler(nullptr);
}

// Each cell's icon in the backing is the icon's picture of 64 pixels, one
// for one: the lit lamp, the unlit one, the appliance off, the other type.
TEST_F(ScaledWindowTest, TheIconsAreDrawnFromTheirPicturesForTheScreen) {
    QImage backing = platform::testing::backingImage(hWnd).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(backing.width(), 600);
    ASSERT_EQ(backing.height(), 600);
    const char* names[] = {"LAMPON", "LAMPOFF", "APPLOFF", "UNKOFF"};
    COLORREF window = GetSysColor(COLOR_WINDOW);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        QImage icon = iconPicture(names[i], 64);
        ASSERT_EQ(icon.size(), QSize(64, 64));
        const unit_struct* u = units[i];
        int x0 = 2 * (u->rect.left + (u->rect.right - u->rect.left) / 2 - 16);
        int y0 = 2 * u->rect.top;
        int wrong = 0;
        for (int y = 0; y < 64; y++) {
            for (int x = 0; x < 64; x++) {
                QRgb c = icon.pixel(x, y);
                QRgb want = qAlpha(c) == 255
                                ? (c | 0xFF000000u)
                                : qRgb(GetRValue(window), GetGValue(window), GetBValue(window));
                wrong += backing.pixel(x0 + x, y0 + y) != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before Qt starts: the screen's scale is read once.
    setenv("QT_SCALE_FACTOR", "2", 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
