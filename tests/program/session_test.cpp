// The end of the session as the program's windows take it: nothing of the
// program holds it up (the main window in both of its modes and the dialogs
// answer WM_QUERYENDSESSION with TRUE), and WM_ENDSESSION with wParam TRUE
// lets the port go in monitor mode as in the main view, leaving the window
// and writing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/x10.h"
#include "support/device_lock.h"
#include "support/files.h"
#include "support/monitor.h"
#include "testing.h"

using testsupport::readFile;

namespace {

class SessionTest : public testsupport::MonitorFixture {
  protected:
    void TearDown() override {
        platform::testing::setDialogHandler(nullptr);
        MonitorFixture::TearDown();
    }
};

}  // namespace

TEST_F(SessionTest, TheMainWindowAndItsDialogsLetTheSessionEnd) {
    EXPECT_NE(SendMessage(hWnd, WM_QUERYENDSESSION, 0, 0), 0) << "the main view";
    // The unit dialog and the clock dialog, asked while they are open.
    int asked = 0;
    platform::testing::setDialogHandler([&](HWND hDlg, const std::string& name) {
        SCOPED_TRACE(name);
        EXPECT_NE(SendMessage(hDlg, WM_QUERYENDSESSION, 0, 0), 0);
        asked++;
        platform::testing::clickButton(hDlg, IDCANCEL);
    });
    add_change = 1;
    hcode = 0;
    RunUnitsDialog(hWnd);
    DialogBox(hInst, "CLOCK", hWnd, CLOCKPROC);
    EXPECT_EQ(asked, 2);

    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    EXPECT_NE(SendMessage(hWnd, WM_QUERYENDSESSION, 0, 0), 0) << "monitor mode";
    EXPECT_GE(cid, 0) << "asking lets go of nothing";
}

TEST_F(SessionTest, InMonitorModeTheEndOfTheSessionLetsThePortGo) {
    const std::string profile = readFile(profilePath());
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    SendMessage(hWnd, WM_ENDSESSION, 0, 0);
    EXPECT_GE(cid, 0) << "wParam 0: the session goes on";
    SendMessage(hWnd, WM_ENDSESSION, 1, 0);
    EXPECT_EQ(cid, NO_PORT);
    ASSERT_NO_FATAL_FAILURE(testsupport::expectDeviceLockFree(peer->path()));
    EXPECT_TRUE(IsWindow(hWnd)) << "the window stays";
    EXPECT_EQ(InMonitor, 1);
    EXPECT_EQ(readFile(profilePath()), profile);
}
