// A modal box or dialog takes the mouse back from a window that holds the
// capture: the window with the focus is sent WM_CANCELMODE, on which
// DefWindowProc releases the capture, so the box can be clicked. Mouse
// input aimed at a disabled window is dropped.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform_test.h"

using namespace platformtest;
using platform::testing::MessageBoxCall;
using platform::testing::setDialogHandler;
using platform::testing::setMessageBoxHandler;

namespace {

QWidget* shownBox(const char* caption) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == caption) {
            return w;
        }
    }
    return nullptr;
}

BOOL endingProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
    if (msg == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL)) {
        EndDialog(hDlg, static_cast<int>(wParam));
        return TRUE;
    }
    return msg == WM_INITDIALOG;
}

class ModalCaptureTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        owner = makeShownWindow("Owner", 0, WS_OVERLAPPEDWINDOW, 400, 300);
        drain();
        SetFocus(owner);
        clearReceived();
    }
    HWND owner = nullptr;
};

TEST_F(ModalCaptureTest, AMessageBoxCancelsTheModeOfTheFocusWindow) {
    SetCapture(owner);
    HWND captureDuringBox = owner;
    size_t cancelsDuringBox = 0;
    setMessageBoxHandler([&](const MessageBoxCall&) {
        captureDuringBox = GetCapture();
        cancelsDuringBox = messagesFor(owner, WM_CANCELMODE).size();
        return IDOK;
    });
    EXPECT_EQ(MessageBox(owner, "Text", "Caption", MB_OK), IDOK);
    EXPECT_EQ(cancelsDuringBox, 1u);
    EXPECT_EQ(captureDuringBox, nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ModalCaptureTest, ADialogCancelsTheModeOfTheFocusWindow) {
    SetCapture(owner);
    HWND captureDuringDialog = owner;
    size_t cancelsDuringDialog = 0;
    setDialogHandler([&](HWND hDlg, const std::string&) {
        captureDuringDialog = GetCapture();
        cancelsDuringDialog = messagesFor(owner, WM_CANCELMODE).size();
        EndDialog(hDlg, 7);
    });
    EXPECT_EQ(DialogBox(reinterpret_cast<HINSTANCE>(1), "BARE", owner, endingProc), 7);
    EXPECT_EQ(cancelsDuringDialog, 1u);
    EXPECT_EQ(captureDuringDialog, nullptr);
}

TEST_F(ModalCaptureTest, DefWindowProcReleasesTheCaptureOnlyOfItsOwnWindow) {
    HWND other = makeShownWindow("Owner", 0, WS_OVERLAPPEDWINDOW, 200, 100);
    SetCapture(owner);
    DefWindowProc(other, WM_CANCELMODE, 0, 0);
    EXPECT_EQ(GetCapture(), owner);
    DefWindowProc(owner, WM_CANCELMODE, 0, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ModalCaptureTest, ABoxOpenedWhileTheCaptureIsHeldCanBeClicked) {
    SetCapture(owner);
    bool closedByClick = true;
    QTimer::singleShot(0, [] {
        if (QWidget* b = shownBox("Caption")) {
            QTest::mouseClick(b->findChildren<QPushButton*>().value(0), Qt::LeftButton);
        }
    });
    // Should the click be lost, the box is closed another way so that the
    // test fails instead of hanging.
    QTimer::singleShot(5000, [&closedByClick] {
        if (QWidget* b = shownBox("Caption")) {
            closedByClick = false;
            ReleaseCapture();
            QTest::mouseClick(b->findChildren<QPushButton*>().value(0), Qt::LeftButton);
        }
    });
    EXPECT_EQ(MessageBox(owner, "Text", "Caption", MB_OK), IDOK);
    EXPECT_TRUE(closedByClick);
    // The click went to the box, not to the window that had the capture.
    EXPECT_TRUE(messagesFor(owner, WM_LBUTTONDOWN).empty());
}

TEST_F(ModalCaptureTest, MouseInputAimedAtADisabledWindowIsDropped) {
    HWND other = makeShownWindow("Owner", 0, WS_OVERLAPPEDWINDOW, 200, 100);
    drain();
    clearReceived();
    EnableWindow(owner, FALSE);
    QTest::mouseClick(clientWidget(owner), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    platform::testing::postMouse(owner, WM_LBUTTONDOWN, 10, 10);
    // A disabled window that holds the capture gets no mouse input either,
    // and the window under the mouse gets none while the capture is held.
    SetCapture(owner);
    QTest::mouseClick(clientWidget(other), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    platform::testing::postMouse(other, WM_LBUTTONDOWN, 5, 5);
    platform::testing::postMouse(owner, WM_LBUTTONDOWN, 10, 10);
    drain();
    EXPECT_TRUE(messagesFor(owner, WM_LBUTTONDOWN).empty());
    EXPECT_TRUE(messagesFor(other, WM_LBUTTONDOWN).empty());
    // Enabled again, it gets its clicks.
    EnableWindow(owner, TRUE);
    QTest::mouseClick(clientWidget(other), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    drain();
    EXPECT_EQ(messagesFor(owner, WM_LBUTTONDOWN).size(), 1u);
}

}  // namespace
