// Input from Qt (mouse, keys, scroll bars, menu bar) reaches the program
// only as messages on the queue; the capture redirects the mouse and shuts
// the menu bar.
#include <QApplication>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWidget>

#include "platform_test.h"

using namespace platformtest;

namespace {

// Drives the Qt widgets behind a window with QTest and checks which messages the window procedure
// receives. A test shows a window, drains its start-up messages, sends Qt events to the client
// area, menu bar or scroll bar, and calls drain() so that the queue delivers what was posted. What
// messages() returns before drain() shows whether anything went round the queue. The record keeps
// growing until clearReceived(), so a test with several stages clears it before it counts again.
class InputTest : public PlatformTest {
  protected:
    // Drains before clearing, so that the messages from creating and showing the window are
    // delivered and then forgotten. In the other order they would still be queued and would turn
    // up in the test's own counts.
    HWND shown(UINT classStyle = 0, DWORD style = WS_OVERLAPPEDWINDOW) {
        HWND hwnd = makeShownWindow("Recorder", classStyle, style, 320, 240);
        drain();
        clearReceived();
        return hwnd;
    }
    // Filters the record by the range of message numbers from WM_MOUSEMOVE to WM_RBUTTONDBLCLK,
    // which covers moves and the left and right buttons. Arrival order is kept, so a test can
    // compare whole sequences.
    std::vector<UINT> mouseMessages() const {
        std::vector<UINT> out;
        for (const Received& r : received()) {
            if (r.msg >= WM_MOUSEMOVE && r.msg <= WM_RBUTTONDBLCLK) {
                out.push_back(r.msg);
            }
        }
        return out;
    }
};

TEST_F(InputTest, AClickIsPostedWithClientCoordinates) {
    HWND hwnd = shown();
    QTest::mouseClick(clientWidget(hwnd), Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    EXPECT_TRUE(messages().empty());  // nothing reaches the procedure directly
    drain();
    std::vector<Received> downs = messages(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    // The x coordinate is in the low word and y in the high word: 40 * 65536 + 30 = 2621470.
    EXPECT_EQ(downs[0].lParam, MAKELONG(30, 40));
    EXPECT_EQ(downs[0].wParam & 0x0001, 0x0001);  // MK_LBUTTON
    EXPECT_EQ(messages(WM_LBUTTONUP).size(), 1u);
}

// One class style and the exact mouse messages, in order, that a double click must give under it.
struct DoubleClickCase {
    UINT classStyle;
    std::vector<UINT> expected;
};

class DoubleClickTest : public InputTest, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(DoubleClickTest, ADoubleClickFollowsTheClassStyle) {
    HWND hwnd = shown(GetParam().classStyle);
    // What Qt delivers for a double click: press, release, double click, release.
    QWidget* client = clientWidget(hwnd);
    // The click gives the first two expected messages, the double click the third, and the
    // separate release the fourth.
    QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseDClick(client, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    drain();
    // The whole sequence is compared, so a stray move or a missing release fails as well as a
    // wrong message.
    EXPECT_EQ(mouseMessages(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, DoubleClickTest,
    ::testing::Values(
        DoubleClickCase{CS_DBLCLKS, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        DoubleClickCase{0, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}}),
    [](const auto& info) {
        return std::string(info.param.classStyle ? "WithDblClks" : "WithoutDblClks");
    });

TEST_F(InputTest, MovesArePostedOnlyWhileAButtonIsDown) {
    HWND hwnd = shown();
    QWidget* client = clientWidget(hwnd);
    QTest::mouseMove(client, QPoint(20, 20));
    drain();
    // No button is down yet, so this move must leave no trace even after the queue is drained.
    EXPECT_TRUE(messages(WM_MOUSEMOVE).empty());
    QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // Sent between press and release, so the button counts as held.
    QTest::mouseMove(client, QPoint(25, 26));
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, QPoint(25, 26));
    drain();
    // The number of moves is left open. Only the last one is checked, since it must carry the
    // final position.
    ASSERT_FALSE(messages(WM_MOUSEMOVE).empty());
    EXPECT_EQ(messages(WM_MOUSEMOVE).back().lParam, MAKELONG(25, 26));
}

// A Qt key with its modifiers and the virtual key code expected in wParam. Shift in mods also
// changes how many messages are expected.
struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int vk;
};

class KeyTest : public InputTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, KeysArePostedWithVirtualKeyCodes) {
    HWND hwnd = shown();
    const KeyCase& c = GetParam();
    QTest::keyClick(clientWidget(hwnd), c.key, c.mods);
    EXPECT_TRUE(messages().empty());
    drain();
    // With Shift the Shift key itself comes first, as it does on Windows.
    std::vector<Received> downs = messages(WM_KEYDOWN);
    // Backtab with Shift, for example, must give two key downs, VK_SHIFT and then VK_TAB, and two
    // key ups. Tab alone gives one of each.
    bool shift = (c.mods & Qt::ShiftModifier) != 0;
    ASSERT_EQ(downs.size(), shift ? 2u : 1u);
    if (shift) {
        EXPECT_EQ(downs[0].wParam, VK_SHIFT);
    }
    // The key itself comes last with or without Shift, so back() serves both cases.
    EXPECT_EQ(downs.back().wParam, c.vk);
    EXPECT_EQ(downs.back().shiftDown, shift);
    EXPECT_EQ(messages(WM_KEYUP).size(), shift ? 2u : 1u);
}

// Tab and Backtab share VK_TAB and differ only in the Shift state. Letters and digits use their
// character codes, in upper case for letters even without Shift.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         ::testing::Values(KeyCase{Qt::Key_Tab, Qt::NoModifier, VK_TAB},
                                           KeyCase{Qt::Key_Backtab, Qt::ShiftModifier, VK_TAB},
                                           KeyCase{Qt::Key_Return, Qt::NoModifier, VK_RETURN},
                                           KeyCase{Qt::Key_PageUp, Qt::NoModifier, VK_PRIOR},
                                           KeyCase{Qt::Key_PageDown, Qt::NoModifier, VK_NEXT},
                                           KeyCase{Qt::Key_End, Qt::NoModifier, VK_END},
                                           KeyCase{Qt::Key_Home, Qt::NoModifier, VK_HOME},
                                           KeyCase{Qt::Key_Left, Qt::NoModifier, VK_LEFT},
                                           KeyCase{Qt::Key_Up, Qt::NoModifier, VK_UP},
                                           KeyCase{Qt::Key_Right, Qt::NoModifier, VK_RIGHT},
                                           KeyCase{Qt::Key_Down, Qt::NoModifier, VK_DOWN},
                                           KeyCase{Qt::Key_A, Qt::NoModifier, 'A'},
                                           KeyCase{Qt::Key_Z, Qt::ShiftModifier, 'Z'},
                                           KeyCase{Qt::Key_7, Qt::NoModifier, '7'},
                                           KeyCase{Qt::Key_Escape, Qt::NoModifier, VK_ESCAPE},
                                           KeyCase{Qt::Key_F1, Qt::NoModifier, VK_F1}),
                         [](const auto& info) {
                             // The suffix keeps the two VK_TAB cases apart, as Vk9 and Vk9Shift;
                             // googletest needs a unique name for each case.
                             return "Vk" + std::to_string(info.param.vk) +
                                    ((info.param.mods & Qt::ShiftModifier) ? "Shift" : "");
                         });

TEST_F(InputTest, TabKeepsTheFocusInTheClientArea) {
    HWND hwnd = shown();
    QWidget* client = clientWidget(hwnd);
    client->setFocus();
    // Qt normally uses Tab and Backtab to move the focus between widgets. Here both must arrive as
    // keys and leave the focus alone.
    QTest::keyClick(client, Qt::Key_Tab);
    QTest::keyClick(client, Qt::Key_Backtab, Qt::ShiftModifier);
    drain();
    int tabs = 0;
    for (const Received& r : messages(WM_KEYDOWN)) {
        // Backtab also brings a key down for Shift, so only VK_TAB is counted: three key downs,
        // two tabs.
        tabs += r.wParam == VK_TAB ? 1 : 0;
    }
    EXPECT_EQ(tabs, 2);
    EXPECT_EQ(GetFocus(), hwnd);
}

TEST_F(InputTest, CaptureSendsAllMouseInputToTheCaptureWindow) {
    HWND a = shown();
    HWND b = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 200, 150);
    // Places b away from the corner of the screen, so that the conversion of coordinates between
    // the windows has an offset to deal with.
    MoveWindow(b, 400, 300, 200, 150, FALSE);
    drain();
    clearReceived();
    // SetCapture returns the previous holder, so null means that no window had the capture.
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    QTest::mouseClick(clientWidget(b), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    drain();
    EXPECT_TRUE(messagesFor(b, WM_LBUTTONDOWN).empty());
    ASSERT_EQ(messagesFor(a, WM_LBUTTONDOWN).size(), 1u);
    // The click goes to b but must be reported relative to a. Were the client origins at (0, 0)
    // and (400, 300), the point (10, 10) in b would be (410, 310) in a.
    QPoint expected =
        clientWidget(b)->mapToGlobal(QPoint(10, 10)) - clientWidget(a)->mapToGlobal(QPoint(0, 0));
    LPARAM lp = messagesFor(a, WM_LBUTTONDOWN)[0].lParam;
    // LOWORD and HIWORD are unsigned, but a captured point can lie left of or above the window.
    // The cast restores the sign: 65531 becomes -5.
    EXPECT_EQ(static_cast<int16_t>(LOWORD(lp)), expected.x());
    EXPECT_EQ(static_cast<int16_t>(HIWORD(lp)), expected.y());
    // The posting hook goes the same way.
    clearReceived();
    platform::testing::postMouse(b, WM_LBUTTONDOWN, 1, 1);
    drain();
    EXPECT_EQ(messagesFor(a, WM_LBUTTONDOWN).size(), 1u);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    clearReceived();
    // The same click as before, now without capture, must reach b again.
    QTest::mouseClick(clientWidget(b), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    drain();
    EXPECT_EQ(messagesFor(b, WM_LBUTTONDOWN).size(), 1u);
}

TEST_F(InputTest, KeysStillGoToTheFocusWindowWhileCaptured) {
    HWND hwnd = shown();
    SetCapture(hwnd);
    // Capture redirects the mouse only, so the key still arrives, and just once.
    QTest::keyClick(clientWidget(hwnd), Qt::Key_A);
    drain();
    EXPECT_EQ(messages(WM_KEYDOWN).size(), 1u);
}

TEST_F(InputTest, CaptureShutsTheMenuBar) {
    // Made directly and not by shown(), which gives its window no menu.
    HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 320, 240, "MAIN");
    drain();
    auto* bar = topWidget(hwnd)->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(platform::testing::isMenuBarInteractive(hwnd));
    SetCapture(hwnd);
    EXPECT_FALSE(platform::testing::isMenuBarInteractive(hwnd));
    // The rectangle is in the bar's own coordinates, so its centre can be used as the click
    // position on the bar.
    QRect file = bar->actionGeometry(bar->actions().at(0));
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, file.center());
    // An open menu would be the active popup, so null shows that the click opened nothing.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // Alt+F is a key of the window now, not the menu's shortcut.
    QTest::keyClick(clientWidget(hwnd), Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // A click on "Run", straight on the bar, posts no command either.
    clearReceived();
    QRect run = bar->actionGeometry(bar->actions().at(2));
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, run.center());
    drain();
    EXPECT_TRUE(messages(WM_COMMAND).empty());
    ReleaseCapture();
    EXPECT_TRUE(platform::testing::isMenuBarInteractive(hwnd));
    // The same click on the same spot now posts one command. This shows that the earlier silence
    // came from the capture and not from missing the item.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, run.center());
    drain();
    ASSERT_EQ(messages(WM_COMMAND).size(), 1u);
}

TEST_F(InputTest, ScrollBarActionsArePostedAndTheThumbWaitsForTheProgram) {
    HWND hwnd = shown(0, WS_OVERLAPPEDWINDOW | WS_VSCROLL);
    // The range comes first, so that position 2 is set on a scale of 0 to 10.
    SetScrollRange(hwnd, SB_VERT, 0, 10, FALSE);
    SetScrollPos(hwnd, SB_VERT, 2, TRUE);
    drain();
    clearReceived();
    auto* bar = topWidget(hwnd)->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    // Where the thumb shows a position of the program's range 0 to 10.
    auto shown = [bar] { return qRound(10.0 * bar->value() / bar->maximum()); };
    // The Qt bar may use a finer scale than the program. With a maximum of 1000, a value of 200
    // would give 10.0 * 200 / 1000 = 2.
    EXPECT_EQ(shown(), 2);
    // The three actions differ in kind and direction, so the order of the messages below can be
    // told from their codes.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(shown(), 2);  // the program moves the thumb, not the click
    drain();
    std::vector<Received> scrolls = messages(WM_VSCROLL);
    ASSERT_EQ(scrolls.size(), 3u);
    EXPECT_EQ(scrolls[0].wParam, SB_LINEDOWN);
    EXPECT_EQ(scrolls[1].wParam, SB_PAGEUP);
    EXPECT_EQ(scrolls[2].wParam, SB_BOTTOM);
    // This is the program's part: only after it sets the position does the thumb move.
    SetScrollPos(hwnd, SB_VERT, 7, TRUE);
    EXPECT_EQ(shown(), 7);
}

TEST_F(InputTest, DraggingTheThumbTracksThenEnds) {
    HWND hwnd = shown(0, WS_OVERLAPPEDWINDOW | WS_VSCROLL);
    SetScrollRange(hwnd, SB_VERT, 0, 100, FALSE);
    drain();
    clearReceived();
    auto* bar = topWidget(hwnd)->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    // The style needs the range, position and steps to work out where the thumb is, so the option
    // is filled from the bar by hand.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.subControls = QStyle::SC_All;
    QRect thumb =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    QPoint from = thumb.center();
    QPoint to = from + QPoint(0, bar->height() / 3);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(bar, to);
    // Read before the release, because the bar goes back to 0 afterwards. The value is scaled to
    // the program's range of 0 to 100.
    int dragged = qRound(100.0 * bar->value() / bar->maximum());
    EXPECT_GT(dragged, 0);  // the thumb follows the drag
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, to);
    drain();
    std::vector<Received> scrolls = messages(WM_VSCROLL);
    // One drag may give several SB_THUMBTRACK messages, so three is the minimum: track, position,
    // end.
    ASSERT_GE(scrolls.size(), 3u);
    EXPECT_EQ(scrolls[0].wParam, SB_THUMBTRACK);
    // Counting from the end finds the last track message whatever their number. With four
    // messages, index 1 is the last track, 2 the position and 3 the end. The position travels in
    // the low word of lParam.
    EXPECT_EQ(LOWORD(scrolls[scrolls.size() - 3].lParam), dragged);
    EXPECT_EQ(scrolls[scrolls.size() - 2].wParam, SB_THUMBPOSITION);
    EXPECT_EQ(LOWORD(scrolls[scrolls.size() - 2].lParam), dragged);
    EXPECT_EQ(scrolls.back().wParam, SB_ENDSCROLL);
    EXPECT_EQ(bar->value(), 0);  // nobody called SetScrollPos: back where it was
}

}  // namespace
