// Two screens side by side, one of ratio 1 and one of ratio 2 (Qt's offscreen
// platform with two_screens.json): a window brought from one to the other
// gets a backing of the new screen's pixels, which the program is asked to
// paint, and its geometry stays in the program's pixels.
#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <string>

#include "platform_test.h"

using namespace platformtest;

namespace {

class ScreensTest : public PlatformTest {
  protected:
    static QImage backing(HWND hwnd) { return platform::testing::backingImage(hwnd); }
    static RECT client(HWND hwnd) {
        RECT r;
        GetClientRect(hwnd, &r);
        return r;
    }
    // Runs the queue until the window's backing has the ratio and the
    // program has painted it since.
    bool paintedAt(HWND hwnd, qreal ratio) {
        clearReceived();
        return pumpUntil(
            [&] {
                return backing(hwnd).devicePixelRatio() == ratio &&
                       !messagesFor(hwnd, WM_PAINT).empty();
            },
            20000);
    }
};

TEST_F(ScreensTest, TheScreensHaveTheirRatios) {
    ASSERT_EQ(QApplication::screens().size(), 2);
    EXPECT_EQ(QApplication::screens().at(0)->devicePixelRatio(), 1.0);
    EXPECT_EQ(QApplication::screens().at(1)->devicePixelRatio(), 2.0);
}

TEST_F(ScreensTest, AWindowBroughtToAScreenOfAnotherRatioIsPaintedAtItsPixels) {
    HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 320, 240);
    drain();
    RECT before = client(hwnd);
    EXPECT_EQ(backing(hwnd).devicePixelRatio(), 1.0);
    EXPECT_EQ(backing(hwnd).width(), before.right);

    MoveWindow(hwnd, 900, 60, 320, 240, TRUE);  // onto the scaled screen
    ASSERT_TRUE(paintedAt(hwnd, 2.0));
    RECT after = client(hwnd);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_EQ(backing(hwnd).width(), 2 * after.right);
    EXPECT_EQ(backing(hwnd).height(), 2 * after.bottom);
    // All of it was to be painted: nothing of the picture drawn for the
    // other screen is kept but as what the program draws again.
    PAINTSTRUCT ps;
    InvalidateRect(hwnd, nullptr, FALSE);
    BeginPaint(hwnd, &ps);
    EXPECT_EQ(ps.rcPaint.right, after.right);
    EXPECT_EQ(ps.rcPaint.bottom, after.bottom);
    EndPaint(hwnd, &ps);

    MoveWindow(hwnd, 50, 60, 320, 240, TRUE);  // and back
    ASSERT_TRUE(paintedAt(hwnd, 1.0));
    EXPECT_EQ(backing(hwnd).width(), before.right);
}

// The user drags the window across: the window system moves it, the program
// is not asked.
TEST_F(ScreensTest, AWindowDraggedToAScreenOfAnotherRatioIsPaintedAtItsPixels) {
    HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 320, 240);
    drain();
    RECT before = client(hwnd);
    topWidget(hwnd)->move(900, 60);
    ASSERT_TRUE(paintedAt(hwnd, 2.0));
    EXPECT_EQ(client(hwnd).right, before.right);
    EXPECT_EQ(backing(hwnd).width(), 2 * before.right);
    topWidget(hwnd)->move(50, 60);
    ASSERT_TRUE(paintedAt(hwnd, 1.0));
    EXPECT_EQ(backing(hwnd).width(), before.right);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" X10_TWO_SCREENS, 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
