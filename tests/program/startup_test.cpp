// The whole program from start-up on: its window, the clock request at
// start-up, the wait for the reply and what input does meanwhile, the
// time-out, a late reply, a port that cannot be opened, and shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/x10.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/script.h"
#include "testing.h"

using testsupport::Bytes;
using testsupport::kClockRequest;
using testsupport::ProgramFixture;
using testsupport::readFile;
using testsupport::Script;

namespace {

// Reads the state through the window's menu, so hWnd must exist; masking with MF_CHECKED drops the
// grayed and other state bits.
bool checked(UINT id) {
    return (GetMenuState(GetMenu(hWnd), id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// The start-up exchange is over and the port is open.
bool idleOnAPort() {
    // expecting is 0 as well when no port could be opened and no wait was armed, so cid has to be
    // tested too. A wait ended by time-out also passes, which is why callers that need the reply
    // look at boxes or hcode.
    return expecting == 0 && cid >= 0;
}

// A message box has been shown and has closed again: its owner takes input.
bool boxClosed(const std::vector<platform::testing::MessageBoxCall>& boxes) {
    // A modal box disables its owner while it is up, so a recorded call alone would let a step run
    // with the box still open.
    return !boxes.empty() && IsWindowEnabled(hWnd);
}

// Adds up the four checks, relying on consecutive ids from IDM_COM1 on. The result is 1 when a
// port is in use and 0 after a failed open; anything higher means an old check mark was left
// behind.
int checkedPorts() {
    int n = 0;
    for (UINT id = IDM_COM1; id < IDM_COM1 + 4; id++) {
        n += checked(id);
    }
    return n;
}

}  // namespace

class StartupTest : public ProgramFixture {};

// Uses a bare pty instead of a Peer, so nothing answers and the raw bytes can be compared. The
// request is 17 bytes: sixteen FF and the request byte.
TEST_F(StartupTest, ClockRequestIsOnTheWireBeforeTheLoopRuns) {
    testsupport::PtyPair pty;
    setenv("X10_COM1", pty.path().c_str(), 1);
    int waiting = 0;
    Script script;
    // The condition is true at its first test, so the action copies expecting at the earliest
    // point the script can see. The 12 is the length of the reply being awaited.
    script.when(
        "the loop runs", [] { return true; }, [&] { waiting = expecting; });
    script.run();
    EXPECT_EQ(waiting, 12) << "the request is written and its wait armed before the loop runs";
    EXPECT_EQ(pty.receive(kClockRequest.size(), 10000), kClockRequest);
    // The receive above takes just the 17 bytes of the request, so a repeated or longer frame
    // would show up here as a remainder.
    EXPECT_TRUE(pty.drain().empty()) << "exactly sixteen FF and the request byte";
}

TEST_F(StartupTest, ReplyEndsTheWaitAndGivesTheBaseHouseCode) {
    testsupport::Peer peer(9);  // base house code J
    // Sixty seconds is far beyond the two-second wait, so in practice the reply leaves when
    // releaseLate() is called and the steps do not depend on timing.
    peer.setLateMs(60000);      // held back until the input has been tried
    setenv("X10_COM1", peer.path().c_str(), 1);

    Script script;
    script
        .when(
            "the request is on the wire",
            [&] { return peer.received().size() >= kClockRequest.size(); },
            [&] {
                // These lines pin the state of a wait: 12 bytes due, the mouse captured, the wait
                // cursor up and the menu bar dead, though the port's item is already checked.
                EXPECT_EQ(peer.received(), kClockRequest);
                EXPECT_EQ(expecting, 12);
                EXPECT_EQ(GetCapture(), hWnd);
                EXPECT_EQ(platform::testing::cursorName(GetCursor()), "wait");
                EXPECT_FALSE(platform::testing::isMenuBarInteractive(hWnd));
                EXPECT_TRUE(checked(IDM_COM1));
                // Input while the reply is awaited: all of it must be lost.
                platform::testing::postKey(hWnd, VK_RETURN);
                platform::testing::postMouse(hWnd, WM_LBUTTONDOWN, 20, 20);
                platform::testing::postMenuPick(hWnd, IDM_ABOUT);
                // The strongest of the four inputs: had it been kept for later, it would destroy
                // the window once the wait ended, and the Tab step below could not complete.
                platform::testing::postCloseBox(hWnd);
                // The reply can only be noticed once the queue is empty,
                // so all of that input is taken before the reply's turn.
                peer.releaseLate();
            })
        .when(
            "the reply has been read", [] { return expecting == 0; },
            [&] {
                EXPECT_EQ(hcode, 9);
                EXPECT_EQ(GetCapture(), nullptr);
                EXPECT_EQ(platform::testing::cursorName(GetCursor()), "arrow");
                EXPECT_TRUE(platform::testing::isMenuBarInteractive(hWnd));
                // A different key from the VK_RETURN posted during the wait, so that one
                // WM_KEYDOWN with wParam VK_TAB proves which of the two got through.
                platform::testing::postKey(hWnd, VK_TAB);  // idle now: this one arrives
            })
        .when("input reaches the window again", [&] { return dispatchedCount(WM_KEYDOWN) > 0; });
    script.run();

    EXPECT_TRUE(IsWindow(hWnd)) << "the close box pressed during the wait must have been lost";
    EXPECT_EQ(dispatchedCount(WM_CLOSE), 0);
    EXPECT_EQ(dispatchedCount(WM_COMMAND), 0);
    EXPECT_EQ(dispatchedCount(WM_LBUTTONDOWN), 0);
    EXPECT_EQ(dispatchedCount(WM_KEYDOWN), 1) << "only the key pressed after the wait";
    EXPECT_EQ(firstDispatched(WM_KEYDOWN).wParam, VK_TAB);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, SilentInterfaceEndsTheWaitWithTheNoResponseBox) {
    testsupport::Peer peer;
    peer.setSilent(true);
    setenv("X10_COM1", peer.path().c_str(), 1);

    long boxAt = -1;
    Script script;
    // Set after script is declared because the lambda reads its clock by reference. It runs as the
    // box comes up, which shows that the wait and the capture are undone first; a box shown
    // earlier would appear while input is still being swallowed.
    onBox = [&](const platform::testing::MessageBoxCall&) {
        boxAt = script.elapsedMs();
        EXPECT_EQ(expecting, 0) << "the wait is over before the box shows";
        EXPECT_EQ(GetCapture(), nullptr);
    };
    script.when(
        "the no-response box has closed", [&] { return boxClosed(boxes); },
        [&] {
            EXPECT_EQ(expecting, 0);
            platform::testing::postCloseBox(hWnd);
        });
    EXPECT_EQ(script.run(), 0);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No response from X10, check COM Port (Interface Menu)");
    EXPECT_EQ(boxes[0].caption, "X10 Comm Error");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
    // The bound is 100 ms short of the 2000 ms timer, since boxAt is read from the script's clock
    // and not counted from the moment the wait was armed.
    EXPECT_GE(boxAt, 1900) << "the wait lasts its two seconds";
    // hcode stays at -1 until a reply supplies a base house code, so -1 here means that none was
    // read.
    EXPECT_EQ(hcode, -1);
    EXPECT_FALSE(IsWindow(hWnd)) << "the close box works once the program is idle";
    EXPECT_LT(cid, 0) << "closing the window closes the port";
}

// A reply that comes after its wait has ended lies queued until the next
// frame is sent, which drops it: the next wait is completed by its own reply.
TEST_F(StartupTest, LateReplyIsDroppedWhenTheNextFrameIsSent) {
    testsupport::Peer peer;
    peer.setLateMs(60000);  // each reply is let go by the test
    setenv("X10_COM1", peer.path().c_str(), 1);

    Script script;
    script
        .when(
            "the start-up wait has timed out on a request the interface holds",
            [&] { return boxClosed(boxes) && peer.received().size() >= kClockRequest.size(); },
            [&] { peer.releaseLate(); })
        .when(
            "the late reply lies queued", [] { return queuedBytes() >= 12; },
            [&] {
                EXPECT_EQ(hcode, -1);
                EXPECT_EQ(expecting, 0) << "a reply outside a wait completes nothing";
                // The request is made from inside the program's loop. With clock_upload at 0 the
                // reply only updates the program's state; at 1 its completion would open the Clock
                // dialog, which nothing in this test would answer.
                callInLoop([] {
                    clock_upload = 0;
                    request_x10_time();
                });
                // Checked straight after the call, before the peer is told to answer, so an empty
                // queue can only mean that the 12 old bytes were discarded.
                EXPECT_EQ(queuedBytes(), 0) << "the late reply went as the request was sent";
            })
        .when(
            "its own request has reached the interface",
            [&] { return peer.received().size() >= 2 * kClockRequest.size(); },
            [&] {
                // The stale reply was 12 bytes long, exactly what this wait needs. Had it stayed
                // queued, expecting would have dropped to 0 without any answer to the new request.
                EXPECT_EQ(expecting, 12) << "nothing queued completes the wait";
                peer.releaseLate();
            })
        .when(
            "the next wait completes on its own reply", [] { return expecting == 0; },
            [&] {
                // Two replies of 12 bytes each: the dropped one and the one that completed this
                // wait. The move of hcode from -1 to 0, the default peer's house code, comes from
                // the second.
                EXPECT_EQ(peer.sentCount(), 24u);
                EXPECT_EQ(hcode, 0);
                EXPECT_EQ(boxes.size(), 1u) << "the second wait needs no time-out";
                EXPECT_EQ(queuedBytes(), 0);
            });
    script.run(20000);
    EXPECT_EQ(hcode, 0);
}

TEST_F(StartupTest, MinimisedWindowIsNotPolledSoTheWaitTimesOut) {
    testsupport::Peer peer;
    peer.setLateMs(60000);  // let go once the window is minimised
    setenv("X10_COM1", peer.path().c_str(), 1);

    Script script;
    script
        .when(
            "the interface holds the request",
            [&] { return peer.received().size() >= kClockRequest.size(); },
            [&] {
                // Minimise before releasing the reply. In the other order the loop could read the
                // 12 bytes while the window is still open, and the wait would end normally.
                ShowWindow(hWnd, SW_MINIMIZE);
                EXPECT_TRUE(IsIconic(hWnd));
                peer.releaseLate();
            })
        .when("the reply lies queued", [] { return queuedBytes() >= 12; })
        .when("the wait ends", [] { return expecting == 0; });
    script.run();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "X10 Comm Error");
    EXPECT_EQ(hcode, -1) << "the reply that came was never read";
    // The whole reply is still in the queue, so the wait was ended by the timer and not by a read.
    EXPECT_GE(queuedBytes(), 12);
}

// A failed open must leave no trace of a port: no handle, no index, no check mark, no capture and
// no wait. The program then goes on with its window open.
TEST_F(StartupTest, PortThatCannotBeOpenedLeavesARunningIdleProgram) {
    setenv("X10_COM1", "/nonexistent/ttyUSB0", 1);
    Script script;
    script.when(
        "the port box has closed", [&] { return boxClosed(boxes); },
        [&] {
            EXPECT_EQ(expecting, 0);
            EXPECT_EQ(cid, NO_PORT);
            EXPECT_EQ(CommInUse, NO_PORT_INDEX);
            EXPECT_EQ(checkedPorts(), 0);
            EXPECT_EQ(GetCapture(), nullptr);
            EXPECT_TRUE(IsWindow(hWnd));
            // A request sent in spite of the failure would arm the timer and lead to a second box,
            // the no-response one.
            EXPECT_EQ(boxes.size(), 1u) << "no wait was armed";
        });
    script.run();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open port ");
    EXPECT_EQ(boxes[0].caption, "X10");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(hcode, -1);
}

// The box offers Cancel, but the choice has no effect: either button leaves the program running
// without a port.
TEST_F(StartupTest, CancelOnThePortBoxDoesTheSameAsOk) {
    setenv("X10_COM1", "/nonexistent/ttyUSB0", 1);
    answer = IDCANCEL;
    Script script;
    script.when(
        "the port box has closed", [&] { return boxClosed(boxes); },
        [] {
            EXPECT_EQ(cid, NO_PORT);
            EXPECT_EQ(checkedPorts(), 0);
            EXPECT_TRUE(IsWindow(hWnd));
        });
    script.run();
}

// One row of the table below. checkedItem tells which port was really used and portAfter what the
// file says; they differ when an unrecognised value falls back to COM1 without being overwritten,
// as with "com2:".
struct PortProfileCase {
    const char* name;
    const char* profile;    // contents of X10.INI, null for none
    const char* env;        // which X10_COMn leads to the interface
    UINT checkedItem;       // the Interface item checked afterwards
    const char* portAfter;  // Port= in the file afterwards
};

TEST_F(StartupTest, PortComesFromTheProfile) {
    const PortProfileCase cases[] = {
        {"no profile: COM1 is used and written", nullptr, "X10_COM1", IDM_COM1, "COM1:"},
        {"empty value: COM1 is used and written", "[Interface]\nPort=\n", "X10_COM1", IDM_COM1,
         "COM1:"},
        {"COM3: is used", "[Interface]\nPort=COM3:\n", "X10_COM3", IDM_COM1 + 2, "COM3:"},
        {"lower case is no match: COM1, file kept", "[Interface]\nPort=com2:\n", "X10_COM1",
         IDM_COM1, "com2:"},
        {"no colon is no match: COM1, file kept", "[Interface]\nPort=COM2\n", "X10_COM1", IDM_COM1,
         "COM2"},
    };
    for (const PortProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts the whole program again in the same process, so the globals of the
        // previous run must be reset and its profile removed; otherwise the row without a profile
        // would read the port written earlier.
        resetProgram();
        std::filesystem::remove(profilePath());
        if (c.profile) {
            std::ofstream(profilePath()) << c.profile;
        }
        testsupport::Peer peer;
        // All four ports first lead nowhere, then the row's own one is pointed at the peer, so
        // this order matters. Opening the wrong port then raises the port box, which the check on
        // boxes catches.
        for (const char* e : {"X10_COM1", "X10_COM2", "X10_COM3", "X10_COM4"}) {
            setenv(e, "/nonexistent/port", 1);
        }
        setenv(c.env, peer.path().c_str(), 1);

        Script script;
        script.when("the start-up reply is read", idleOnAPort, [&] {
            EXPECT_TRUE(checked(c.checkedItem));
            EXPECT_EQ(checkedPorts(), 1);
        });
        script.run();
        EXPECT_TRUE(boxes.empty());
        char port[80];
        // Read back through the profile functions, with an empty default, so a Port= that was
        // never written gives "" and fails the comparison.
        GetPrivateProfileString("Interface", "Port", "", port, sizeof port, "X10.INI");
        EXPECT_STREQ(port, c.portAfter);
    }
}

// SendMessage returns after the window has handled the message, so cid can be checked on the next
// line. The refused end comes first, because after the real one there is no open port left to
// keep.
TEST_F(StartupTest, EndSessionClosesThePortOnlyWhenWindowsReallyEnds) {
    testsupport::Peer peer;
    setenv("X10_COM1", peer.path().c_str(), 1);
    Script script;
    script.when("idle after the start-up reply", idleOnAPort, [] {
        SendMessage(hWnd, WM_ENDSESSION, 0, 0);
        EXPECT_GE(cid, 0) << "wParam 0: the session goes on";
        SendMessage(hWnd, WM_ENDSESSION, 1, 0);
        EXPECT_EQ(cid, NO_PORT);
        EXPECT_TRUE(IsWindow(hWnd)) << "the window stays";
    });
    script.run();
}

// The second argument is the previous instance; a non-null value means that another copy is
// running. No Script is needed, as both calls return 0 before any loop starts.
TEST_F(StartupTest, SecondCopyEndsAtOnceWithoutAWindow) {
    EXPECT_EQ(InitProgram(reinterpret_cast<HINSTANCE>(1), reinterpret_cast<HINSTANCE>(1),
                          const_cast<LPSTR>(""), SW_SHOWNORMAL),
              0);
    EXPECT_EQ(WINMAIN(reinterpret_cast<HINSTANCE>(1), reinterpret_cast<HINSTANCE>(1),
                      const_cast<LPSTR>(""), SW_SHOWNORMAL),
              0);
    EXPECT_EQ(hWnd, nullptr);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, WindowShowsTheProgramsMenuAndTitle) {
    testsupport::Peer peer;
    setenv("X10_COM1", peer.path().c_str(), 1);
    Script script;
    script.when("idle", idleOnAPort, [] {
        char title[50];
        GetWindowText(hWnd, title, sizeof title);
        EXPECT_STREQ(title, "X10");
        HMENU menu = GetMenu(hWnd);
        EXPECT_EQ(platform::testing::menuItemText(menu, IDM_MONITOR), "&Monitor");
        EXPECT_EQ(platform::testing::menuItemText(menu, IDM_COM1 + 3), "COM&4:");
        EXPECT_EQ(cxChar, TM.tmAveCharWidth);
        EXPECT_EQ(cyChar, TM.tmHeight + TM.tmExternalLeading);
        EXPECT_GT(cyChar, 0);
        // cxCaps is either the average width or one and a half times it in integer arithmetic: a
        // cxChar of 7 allows 7 or 10.
        EXPECT_TRUE(cxCaps == cxChar || cxCaps == 3 * cxChar / 2);
    });
    script.run();
}

TEST_F(StartupTest, InterfaceThatVanishesDuringTheWaitEndsItByTimeOut) {
    auto pty = std::make_unique<testsupport::PtyPair>();
    testsupport::Bytes request;
    setenv("X10_COM1", pty->path().c_str(), 1);
    Script script;
    script
        .when(
            "the request is on the wire",
            [&] {
                // The condition is tested repeatedly and drain() removes what it returns, so the
                // pieces are collected in request until all 17 bytes have come.
                for (uint8_t b : pty->drain()) {
                    request.push_back(b);
                }
                return request.size() == 17;
            },
            [&] { pty->hangUp(); })  // the adapter is pulled out
        .when(
            "the no-response box has closed", [&] { return boxClosed(boxes); },
            [] {
                put_com(0x55);  // writing to the dead port must not hurt
                // With the port dead, -1 stands for no byte, so a caller polling for input sees an
                // empty line and not a stray value.
                EXPECT_EQ(get_com(), -1);
                platform::testing::postCloseBox(hWnd);
            });
    EXPECT_EQ(script.run(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "X10 Comm Error");
    EXPECT_FALSE(IsWindow(hWnd));
}

namespace {

// Makes a directory refuse new files even to root (the immutable flag) or,
// for anyone else, by its mode. Returns false when neither can be done here.
bool makeUnwritable(const std::filesystem::path& dir, bool on) {
    // Root is not bound by mode bits, so chmod serves only for other users. Mode 0555 still lets
    // the directory be listed and entered, but no entry can be added, renamed or removed.
    if (geteuid() != 0) {
        return chmod(dir.c_str(), on ? 0555 : 0755) == 0;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes. A file system
    // without these flags fails here, the function returns false and the test is skipped.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace

TEST_F(StartupTest, ProfileThatCannotBeWrittenLosesNothing) {
    // No port in the file yet, so start-up writes COM1 into it.
    const std::string before =
        "; the units of the house\n[Units]\nA1=\nB12=\n\n[A1]\nDESCR=Porch light\nTYPE=Lamp\n";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the directory is locked.
    std::ofstream(profilePath()) << before;
    const auto dir = profilePath().parent_path();
    if (!makeUnwritable(dir, true)) {
        GTEST_SKIP() << "cannot make a directory unwritable on this machine";
    }
    testsupport::Peer peer;
    setenv("X10_COM1", peer.path().c_str(), 1);
    Script script;
    script.when("the program runs on COM1", idleOnAPort, [] { EXPECT_EQ(CommInUse, 0); });
    script.run();
    // Must come before the checks and the fixture's clean-up: the flag or mode outlives the
    // process, and a directory still locked could not be emptied.
    makeUnwritable(dir, false);

    EXPECT_EQ(readFile(profilePath()), before) << "the file must be left as it was";
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        entries++;
    }
    // The single entry is the profile itself.
    EXPECT_EQ(entries, 1) << "no temporary file is left beside it";
}
