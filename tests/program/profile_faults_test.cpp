// The profile when its disk fails the program: a read-only directory, a full
// disk, a file that may grow no further, a read-only file. Every command
// that writes tells the user once, in a box that names the file, its
// directory and the reason, and the unit table shows what the file really
// holds afterwards. A profile that cannot be read at the start (locked by
// another program, not a plain file, too large) or written (a directory
// others may write in) is told once the window shows, and left as it is.
// And a profile replaced by another program while X10 runs: the next edit
// is made to the new file and brings nothing of the old one back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/faults.h"
#include "support/frames.h"
#include "support/main_window.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/script.h"
#include "support/unit_dialog.h"
#include "testing.h"

namespace fs = std::filesystem;
using testsupport::expectAddresses;

namespace {

const char kTwoUnits[] =
    "[Interface]\nPort=COM1:\n\n[Units]\nA1=\nB2=\n\n"
    "[A1]\nDESCR=Porch light\nTYPE=Lamp\n\n[B2]\nTYPE=Misc\n";

// The faults a test runs under: how the profile directory is spoilt, the
// reason the box must give, and how the fault is taken away again.
enum class Fault { ReadOnly, FullDisk, ReadOnlyFile };

class ProfileFaultTest : public testsupport::UnitDialogFixture {
  protected:
    void TearDown() override {
        faults.undo();
        UnitDialogFixture::TearDown();
    }

    fs::path dir() const { return profilePath().parent_path(); }

    // The program run again from nothing on a sound directory holding `text`
    // as X10.INI, for the next fault of a loop.
    void startAfresh(const std::string& text) {
        resetProgram();
        faults.undo();
        fs::remove_all(dir());
        fs::create_directories(dir());
        testsupport::clearUnitTable();
        std::ofstream(profilePath(), std::ios::binary) << text;
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
    }

    // Spoils the profile directory, which holds `text` as X10.INI; the
    // reason a write then fails with. Skips the test when the fault cannot
    // be made here.
    std::string spoil(Fault fault, const std::string& text) {
        if (fault == Fault::FullDisk) {
            if (!faults.mountSmallDisk(dir(), "64k")) {
                return "";
            }
            std::ofstream(profilePath(), std::ios::binary) << text;
            if (!testsupport::DiskFaults::fill(dir() / "filler")) {
                return "";
            }
            return "No space left on device";
        }
        std::ofstream(profilePath(), std::ios::binary) << text;
        if (fault == Fault::ReadOnlyFile) {
            // Honoured though the tests may run as root, whom the system lets write it.
            return chmod(profilePath().c_str(), 0444) == 0 ? "X10.INI is read-only" : "";
        }
        return faults.makeReadOnly(dir()).text;
    }
    void mend(Fault fault) {
        if (fault == Fault::FullDisk) {
            fs::remove(dir() / "filler");
        } else if (fault == Fault::ReadOnlyFile) {
            chmod(profilePath().c_str(), 0644);
        } else {
            faults.makeWritable(dir());
        }
    }
    std::string boxText(const std::string& reason) const {
        return "Cannot save X10.INI in " + dir().string() + ": " + reason;
    }
    void expectErrorBox(const platform::testing::MessageBoxCall& box, const std::string& reason,
                        HWND owner) const {
        EXPECT_EQ(box.text, boxText(reason));
        EXPECT_EQ(box.caption, "X10");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
        EXPECT_EQ(box.owner, owner);
    }

    // --- The unit dialog, driven from inside its modal loop.

    // Runs the Add (1) or Change (0) command with `drive` acting in its
    // dialog; a drive that leaves the dialog open has it cancelled.
    void runCommand(int16_t add, const std::function<void()>& drive) {
        platform::testing::setDialogHandler([&](HWND hDlg, const std::string& name) {
            EXPECT_EQ(name, "UNITS");
            dlg = hDlg;
            ended = false;
            drive();
            if (!ended) {
                platform::testing::clickButton(dlg, IDCANCEL);
            }
        });
        add_change = add;
        RunUnitsDialog(hWnd);
        platform::testing::setDialogHandler(nullptr);
        pumpIdle();
    }
    void clickEnding(int id) {
        click(id);
        ended = true;
    }

    testsupport::DiskFaults faults;
    bool ended = false;
};

const Fault kFaults[] = {Fault::ReadOnly, Fault::FullDisk, Fault::ReadOnlyFile};
const char* faultName(Fault f) {
    return f == Fault::ReadOnly   ? "read-only directory"
           : f == Fault::FullDisk ? "full disk"
                                  : "read-only X10.INI";
}

}  // namespace

// An Add that cannot be saved: one box for the save's three writes, owned
// by the dialog, which stays open with what the user entered; each save
// tried is told once. Once the disk takes writes again the same dialog
// saves, and the table shows the unit.
TEST_F(ProfileFaultTest, AnAddThatCannotBeSavedIsToldOnceAndTheDialogStaysOpen) {
    for (Fault fault : kFaults) {
        SCOPED_TRACE(faultName(fault));
        ASSERT_NO_FATAL_FAILURE(startAfresh(kTwoUnits));
        const std::string reason = spoil(fault, kTwoUnits);
        if (reason.empty()) {
            GTEST_SKIP() << "cannot make a " << faultName(fault) << " here";
        }
        boxes.clear();
        hcode = 2;
        state[2] = 0x0010;  // C5 believed on
        runCommand(1, [&] {
            click(204);  // C5
            click(231);  // Appliance
            platform::testing::setItemText(dlg, IDC_DESCR, "Shed");
            click(IDOK);
            ASSERT_EQ(boxes.size(), 1u) << "one box for the key, DESCR and TYPE";
            expectErrorBox(boxes[0], reason, dlg);
            EXPECT_TRUE(IsWindow(dlg)) << "the dialog stays open";
            EXPECT_EQ(checked(100, 115), std::vector<int>{102});
            EXPECT_EQ(checked(200, 215), std::vector<int>{204}) << "no next number offered";
            EXPECT_EQ(checked(230, 234), std::vector<int>{231});
            EXPECT_EQ(descrText(), "Shed");
            EXPECT_EQ(profile(), kTwoUnits);
            click(IDC_ADDCHANGE);
            ASSERT_EQ(boxes.size(), 2u) << "the next save is told again";
            expectErrorBox(boxes[1], reason, dlg);
            EXPECT_EQ(checked(200, 215), std::vector<int>{204});

            mend(fault);
            clickEnding(IDOK);
        });
        EXPECT_EQ(boxes.size(), 2u) << "the save that went through tells nothing";
        EXPECT_EQ(profile(), std::string("[Interface]\nPort=COM1:\n\n[Units]\nA1=\nB2=\nC5=\n\n"
                                         "[A1]\nDESCR=Porch light\nTYPE=Lamp\n\n[B2]\nTYPE=Misc\n"
                                         "\n[C5]\nDESCR=Shed\nTYPE=Appliance\n"));
        expectAddresses({{0, 1}, {1, 2}, {2, 5}});
        EXPECT_EQ(curr_unit, 2);
        EXPECT_EQ(state[2], 0x0000) << "the unit saved starts believed off";
    }
}

// Cancelled after the failure, the dialog's table is reloaded from the file:
// it shows what was really saved, which is nothing, and the believed state
// of the address is not touched.
TEST_F(ProfileFaultTest, CancelledAfterAFailedSaveTheTableShowsTheFile) {
    std::ofstream(profilePath(), std::ios::binary) << kTwoUnits;
    ASSERT_NO_FATAL_FAILURE(openMainWindow());
    const std::string reason = spoil(Fault::ReadOnly, kTwoUnits);
    if (reason.empty()) {
        GTEST_SKIP() << "cannot make a read-only directory here";
    }
    boxes.clear();
    hcode = 0;
    curr_unit = 1;
    state[0] = 0x0004;  // A3 believed on
    std::strcpy(units[0]->text, "not reloaded");
    runCommand(1, [&] {
        click(IDC_ADDCHANGE);  // A3
        ASSERT_EQ(boxes.size(), 1u);
        clickEnding(IDCANCEL);
    });
    EXPECT_EQ(profile(), kTwoUnits);
    expectAddresses({{0, 1}, {1, 2}});
    EXPECT_STREQ(units[0]->descr, "Porch light") << "reloaded from the file";
    EXPECT_EQ(state[0], 0x0004);
}

// A Change to another address that the disk cannot take in full: the new
// unit is written before the old one goes, so the old one stays when the
// first write fails. The file may grow no further than it is, so the new
// key, which makes it longer, is refused (deleting first would have
// succeeded, and lost A1).
TEST_F(ProfileFaultTest, AChangeThatCannotBeWrittenKeepsTheOldUnit) {
    start(kTwoUnits);
    curr_unit = 0;  // A1
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = sizeof kTwoUnits - 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    runCommand(0, [&] {
        click(102);  // C
        platform::testing::setItemText(dlg, IDC_DESCR, "Porch light by the door");
        click(IDOK);
        ASSERT_EQ(boxes.size(), 1u);
        expectErrorBox(boxes[0], "File too large", dlg);
        clickEnding(IDCANCEL);
    });
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(profile(), kTwoUnits);
    expectAddresses({{0, 1}, {1, 2}});
    EXPECT_STREQ(units[0]->descr, "Porch light");
}

// A change to another address still gives the file the same order as
// deleting first: the old unit gone, the new one at the end.
TEST_F(ProfileFaultTest, AChangeToAnotherAddressLeavesTheFileAsBefore) {
    start(kTwoUnits);
    curr_unit = 0;
    runCommand(0, [&] {
        click(102);  // C
        clickEnding(IDOK);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(profile(),
              "[Interface]\nPort=COM1:\n\n[Units]\nB2=\nC1=\n\n[B2]\nTYPE=Misc\n"
              "\n[C1]\nDESCR=Porch light\nTYPE=Lamp\n");
    expectAddresses({{1, 2}, {2, 1}});
}

TEST_F(ProfileFaultTest, ADelThatCannotBeSavedIsToldAndTheUnitStays) {
    for (Fault fault : kFaults) {
        SCOPED_TRACE(faultName(fault));
        ASSERT_NO_FATAL_FAILURE(startAfresh(kTwoUnits));
        AdjustMenu();
        const std::string reason = spoil(fault, kTwoUnits);
        if (reason.empty()) {
            GTEST_SKIP() << "cannot make a " << faultName(fault) << " here";
        }
        boxes.clear();
        curr_unit = 1;
        std::strcpy(units[0]->text, "not reloaded");
        DeleteUnitCommand(hWnd);
        pumpIdle();
        ASSERT_EQ(boxes.size(), 2u) << "the question, then one box for both writes";
        EXPECT_EQ(boxes[0].text, "Delete B2,  ?");
        expectErrorBox(boxes[1], reason, hWnd);
        EXPECT_EQ(profile(), kTwoUnits);
        expectAddresses({{0, 1}, {1, 2}});
        EXPECT_STREQ(units[0]->descr, "Porch light") << "the table was reloaded";
        EXPECT_EQ(curr_unit, 0);
    }
}

// The first start in a read-only directory: the port cannot be remembered,
// which is told once the window shows, before the port's own trouble.
TEST_F(ProfileFaultTest, AStartThatCannotRememberThePortSaysSo) {
    const std::string reason = faults.makeReadOnly(dir()).text;
    if (*reason.c_str() == '\0') {
        GTEST_SKIP() << "cannot make a read-only directory here";
    }
    setenv("X10_COM1", (dir() / "no-such-tty").c_str(), 1);
    testsupport::Script script;
    script.when("the loop runs", [] { return true; });
    EXPECT_EQ(script.run(), 0);
    ASSERT_EQ(boxes.size(), 2u);
    expectErrorBox(boxes[0], reason, hWnd);
    EXPECT_EQ(boxes[1].text.rfind("Cannot open port", 0), 0u) << boxes[1].text;
    EXPECT_FALSE(fs::exists(profilePath()));
    EXPECT_EQ(CommInUse, NO_PORT_INDEX);
}

// The start on a profile that cannot be read: locked by another program for
// the whole wait, not a plain file, too large. COM1 is used, the file is
// left as it is (the port is not written over it), and one box says why,
// before the port's own trouble.
TEST_F(ProfileFaultTest, AStartOnAProfileThatCannotBeReadSaysSoAndLeavesIt) {
    const std::string kept = "[Interface]\nPort=COM2:\n\n[Units]\nA1=\n";
    const std::string huge = kept + ";" + std::string(4u << 20, 'x') + "\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string box;
        const std::string* left;  // what the file holds afterwards, if a plain one
    };
    int holder = -1;
    const Case cases[] = {
        {"locked by another program",
         [&] {
             std::ofstream(profilePath(), std::ios::binary) << kept;
             setenv("X10_PROFILE_LOCK_WAIT_MS", "300", 1);
             holder = open((dir() / "X10.INI.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_EQ(flock(holder, LOCK_EX), 0);
         },
         "X10.INI is locked by another program", &kept},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(profilePath().c_str(), 0600), 0); },
         "Cannot read X10.INI in " + dir().string() + ": X10.INI is not a plain file", nullptr},
        {"larger than 4 MiB", [&] { std::ofstream(profilePath(), std::ios::binary) << huge; },
         "Cannot read X10.INI in " + dir().string() + ": X10.INI is larger than 4 MiB", &huge},
    };
    setenv("X10_COM1", (dir() / "no-such-tty").c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetProgram();
        testsupport::clearUnitTable();
        fs::remove_all(dir());
        fs::create_directories(dir());
        ASSERT_NO_FATAL_FAILURE(c.make());
        boxes.clear();
        testsupport::Script script;
        script.when("the loop runs", [] { return true; });
        EXPECT_EQ(script.run(), 0);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
        EXPECT_EQ(boxes[1].text.rfind("Cannot open port", 0), 0u) << boxes[1].text;
        if (c.left != nullptr) {
            EXPECT_EQ(profile(), *c.left) << "the file is left as it was";
        } else {
            EXPECT_TRUE(fs::exists(profilePath()));
            EXPECT_FALSE(fs::is_regular_file(profilePath()));
        }
        if (holder >= 0) {
            close(holder);
            holder = -1;
            unsetenv("X10_PROFILE_LOCK_WAIT_MS");
        }
    }
}

// A profile directory that other users may write in: X10 writes nothing
// there, and the box names the directory and the mend.
TEST_F(ProfileFaultTest, AStartInADirectoryOthersMayWriteSaysHowToMendIt) {
    ASSERT_EQ(chmod(dir().c_str(), 0777), 0);
    setenv("X10_COM1", (dir() / "no-such-tty").c_str(), 1);
    testsupport::Script script;
    script.when("the loop runs", [] { return true; });
    EXPECT_EQ(script.run(), 0);
    ASSERT_EQ(boxes.size(), 2u);
    const std::string d = dir().string();
    expectErrorBox(boxes[0], "other users may write in " + d + "; mend it with chmod go-w " + d,
                   hWnd);
    EXPECT_FALSE(fs::exists(profilePath()));
    EXPECT_FALSE(fs::exists(dir() / "X10.INI.lock"));
    ASSERT_EQ(chmod(dir().c_str(), 0700), 0);
}

// A profile saved with a byte order mark: its first section is read, so the
// port is found and nothing is added, and a write keeps the mark in front.
TEST_F(ProfileFaultTest, AByteOrderMarkHidesNoSection) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string text = bom + "[Interface]\r\nPort=COM2:\r\n\r\n[Units]\r\nA1=\r\n";
    start(text);
    EXPECT_EQ(CommInUse, 1);
    expectAddresses({{0, 1}});
    EXPECT_EQ(profile(), text) << "no second [Interface]";
    EXPECT_TRUE(WriteProfile("Interface", "Base", "C"));
    EXPECT_EQ(profile(), bom + "[Interface]\r\nPort=COM2:\r\nBase=C\r\n\r\n[Units]\r\nA1=\r\n");
}

// The port switch and the house code write one key each; each tells its
// failure once, and the interface is still asked: the new port is in use
// for this run, and the new base house code is sent.
TEST_F(ProfileFaultTest, APortSwitchAndAHouseCodeThatCannotBeRememberedSaySo) {
    testsupport::Peer com1(9), com2(4);
    setenv("X10_COM1", com1.path().c_str(), 1);
    setenv("X10_COM2", com2.path().c_str(), 1);
    pollPort = true;
    start("[Interface]\nPort=COM1:\n");
    ASSERT_EQ(OpenAndSetCommPort(hInst, CommInUse), 1);
    const std::string reason = spoil(Fault::ReadOnly, "[Interface]\nPort=COM1:\n");
    if (reason.empty()) {
        GTEST_SKIP() << "cannot make a read-only directory here";
    }
    SendMessage(hWnd, WM_COMMAND, IDM_COM1 + 1, 0);
    ASSERT_EQ(boxes.size(), 1u);
    expectErrorBox(boxes[0], reason, hWnd);
    EXPECT_EQ(CommInUse, 1);
    EXPECT_TRUE(GetMenuState(GetMenu(hWnd), IDM_COM1 + 1, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(com2.received(testsupport::kClockRequest.size(), 10000), testsupport::kClockRequest);
    ASSERT_TRUE(pump([] { return expecting == 0; }));
    EXPECT_EQ(hcode, 4);

    platform::testing::setDialogHandler([](HWND hDlg, const std::string&) {
        platform::testing::clickButton(hDlg, IDC_HC_A + 5);  // F
        platform::testing::clickButton(hDlg, IDOK);
    });
    com2.clearReceived();
    SendMessage(hWnd, WM_COMMAND, IDM_HOUSECODE, 0);
    ASSERT_EQ(boxes.size(), 3u) << "the warning, then the failure";
    EXPECT_EQ(boxes[1].text, "Changing the housecode will cause all events to be erased");
    expectErrorBox(boxes[2], reason, hWnd);
    const testsupport::Bytes sent = testsupport::frame({0x00, 0x90});
    EXPECT_EQ(com2.received(sent.size(), 10000), sent);
    ASSERT_TRUE(pump([] { return expecting == 0; }));
    EXPECT_EQ(profile(), "[Interface]\nPort=COM1:\n");
    EXPECT_EQ(boxes.size(), 3u);
}

// Another program puts a new X10.INI in place of the one X10 started with,
// the way editors save, by renaming a new file over the old: before the
// dialog opens, or while it is open. The Add writes into the new file, keeps
// all of it and brings back nothing of the old; the table shows the new file.
// A Del of a unit that only the old file had changes nothing.
TEST_F(ProfileFaultTest, AProfileReplacedWhileX10RunsIsTheOneItEdits) {
    const std::string replacement =
        "; saved by another program\n[Interface]\nPort=COM2:\n\n[Units]\nK7=\nK8=\n\n"
        "[K7]\nDESCR=Garage\nTYPE=Appliance\n";
    auto replace = [&] {
        std::ofstream(dir() / "X10.INI.new", std::ios::binary) << replacement;
        fs::rename(dir() / "X10.INI.new", profilePath());
    };
    for (bool whileOpen : {false, true}) {
        SCOPED_TRACE(whileOpen ? "while the dialog is open" : "before the dialog opens");
        resetProgram();
        testsupport::clearUnitTable();
        start(kTwoUnits);
        hcode = 2;
        if (!whileOpen) {
            replace();
        }
        runCommand(1, [&] {
            if (whileOpen) {
                replace();
            }
            click(201);  // C2
            clickEnding(IDOK);
        });
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(
            profile(),
            "; saved by another program\n[Interface]\nPort=COM2:\n\n[Units]\nK7=\nK8=\nC2=\n\n"
            "[K7]\nDESCR=Garage\nTYPE=Appliance\n\n[C2]\nTYPE=Lamp\n");
        expectAddresses({{10, 7}, {10, 8}, {2, 2}});
        EXPECT_STREQ(units[0]->descr, "Garage");
        EXPECT_EQ(curr_unit, 2);
    }
    // B2 was in the old file only: deleting it leaves the new file alone.
    replace();
    units[0]->hc = 1;
    units[0]->unit = 2;
    curr_unit = 0;
    DeleteUnitCommand(hWnd);
    pumpIdle();
    EXPECT_EQ(boxes.size(), 1u) << "the question only";
    EXPECT_EQ(profile(), replacement);
    expectAddresses({{10, 7}, {10, 8}});
}
