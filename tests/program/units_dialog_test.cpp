// The unit dialog in its two modes and the Del command, run on the real main
// window with the unit table loaded from a profile file: what the dialog
// proposes, what each save writes into the file, the duplicate question,
// the believed state, the reload and the selection after the dialog, the
// menu greying, and the saves that are refused with a beep.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/files.h"
#include "support/main_window.h"
#include "support/program.h"
#include "support/unit_dialog.h"
#include "testing.h"

namespace {

// The smallest profile the tests start from. Every expected file below begins with it, so a save
// that disturbed a line of another section would show in the comparison.
const char kInterface[] = "[Interface]\nPort=COM1:\n";
const char kDuplicate[] = "This unit already defined, do you want to change it";

using testsupport::Address;
using testsupport::expectAddresses;
using testsupport::readFile;

// Each test loads a profile, sets the globals that the dialog reads, and runs the dialog with a
// callback that clicks in it. The dialog is modal, so the callback runs while the opening call is
// still waiting. The helpers that read dlg therefore belong inside a callback, while checks of the
// reloaded table belong after the command has returned.
class UnitsDialogTest : public testsupport::UnitDialogFixture {
  protected:
    // For the next case of a table: no window, no profile, no units.
    void fresh() {
        // SetUp runs once per test, not once per case, so a loop over cases has to clear what the
        // case before left in the globals, the file and the table.
        resetProgram();
        std::filesystem::remove(profilePath());
        testsupport::clearUnitTable();
    }

    // Start-up as the fixture makes it, and the file as it was: loading
    // writes nothing.
    void start(const std::string& profile) {
        // A fatal assertion returns only from the function it stands in. The wrapper makes this
        // function return too, before it compares a file that was perhaps never written.
        ASSERT_NO_FATAL_FAILURE(UnitDialogFixture::start(profile));
        ASSERT_EQ(readFile(profilePath()), profile) << "start-up leaves this profile alone";
    }

    // --- Driving the open dialog, from inside its modal loop.

    void type(const std::string& text) { platform::testing::setItemText(dlg, IDC_DESCR, text); }
    // Radio 100 + hc stands for house code hc, counted from 0: 100 is A and 115 is P. The result
    // is a list, so that no radio checked, or two at once, fails a comparison with the one
    // expected id.
    std::vector<int> houseRadios() const { return checked(100, 115); }
    // Units count from 1 and the ids from 200, so unit n has radio 199 + n: 200 is unit 1 and 215
    // is unit 16.
    std::vector<int> unitRadios() const { return checked(200, 215); }
    // A type's radio id is the same number that a unit record holds in its type field. Type 235,
    // Unknown, lies outside this range and has no radio.
    std::vector<int> typeRadios() const { return checked(230, 234); }
    std::string text(HWND w) const {
        char buffer[80];
        GetWindowText(w, buffer, sizeof buffer);
        return buffer;
    }
    // Whether w is the dialog or one of its controls.
    bool inDialog(HWND w) const {
        // GetDlgItem gives null for an id that has no control, so without this test a null w would
        // match the first unused id and count as part of the dialog.
        if (w == nullptr) {
            return false;
        }
        if (w == dlg) {
            return true;
        }
        // The scan tries each id instead of keeping a list of controls. The radios and the Add
        // button, 250, lie within the range; a control numbered 256 or higher would not be found.
        for (int id = 0; id < 256; id++) {
            if (GetDlgItem(dlg, id) == w) {
                return true;
            }
        }
        return false;
    }

    // Runs the Add (add = 1) or Change (add = 0) command's dialog with
    // `drive` acting in it. Returns whether the dialog ran.
    bool runCommand(int16_t add, const std::function<void()>& drive) {
        bool ran = false;
        runDriven(drive, [&] {
            // The mode travels in this global, not as an argument, so it has to be set before the
            // dialog opens.
            add_change = add;
            RunUnitsDialog(hWnd);
            ran = true;
        });
        pumpIdle();
        return ran;
    }
    // The dialog alone, as the command runs it but without the reload: its
    // result.
    int runDialog(int16_t add, const std::function<void()>& drive) {
        // No expected result is -1. A cancelled dialog gives 0 and a saved one a positive number,
        // so a DialogBox call that failed cannot pass for either.
        int result = -1;
        runDriven(drive, [&] {
            add_change = add;
            // The result is seen here directly. As nothing reloads the table afterwards, units[]
            // still shows what was loaded before the dialog, even when the dialog has written to
            // the file.
            result = DialogBox(hInst, "UNITS", hWnd, UNITSPROC);
        });
        return result;
    }
    // Runs `open`, which runs the dialog modally, with `drive` acting in the
    // dialog once it is up. A drive that does not end the dialog has it
    // cancelled; a dialog that stays open after a click that should have
    // ended it fails the test and is cancelled five seconds later.
    void runDriven(const std::function<void()>& drive, const std::function<void()>& open) {
        // One test may run several dialogs, so the flag of the run before must not carry over.
        endedFlag = false;
        // The timer fires from the dialog's own modal loop, the one place where code still runs if
        // the dialog fails to close. When the dialog does close, the function returns and the
        // timer is destroyed before it can fire.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the dialog stayed open after its last click";
            platform::testing::clickButton(dlg, IDCANCEL);
        });
        // The handler is called from within open(), once the dialog window exists. It notes the
        // window in dlg before drive runs, because the click and read helpers work on dlg.
        platform::testing::setDialogHandler([&](HWND hDlg, const std::string& name) {
            EXPECT_EQ(name, "UNITS");
            dlg = hDlg;
            drive();
            if (endedFlag) {
                guard.start(5000);
            } else {
                // Without this click the modal loop would go on and open() would not return. The
                // case "nothing saved" relies on it: it clicks 100 and 203 only and gets its
                // result 0 from this Cancel.
                platform::testing::clickButton(dlg, IDCANCEL);
            }
        });
        open();
        // The handler holds references to the timer and the callbacks of this call, so it must be
        // gone before they are.
        platform::testing::setDialogHandler(nullptr);
    }
    // Clicks a button that ends the dialog (the test knows which do).
    void clickEnding(int id) {
        // The flag records only that an ending click was made. Whether the dialog really closed is
        // left to the timer in runDriven, so a click that should be refused has to use plain
        // click() instead.
        click(id);
        endedFlag = true;
    }

    // A popup on the menu bar is addressed by its position, since it has no command id; the
    // commands are addressed by id. The second argument says which of the two item is.
    bool grey(UINT item, UINT by) const {
        return (GetMenuState(GetMenu(hWnd), item, by) & MF_GRAYED) != 0;
    }
    // Del, Change and the Direct popup need a selected unit and go grey together. Add stays
    // enabled in both states, because with an empty table it is the way to get a first unit.
    void expectUnitCommandsGrey(bool greyed) const {
        EXPECT_EQ(grey(IDM_DEL, MF_BYCOMMAND), greyed);
        EXPECT_EQ(grey(IDM_CHANGE, MF_BYCOMMAND), greyed);
        EXPECT_EQ(grey(2, MF_BYPOSITION), greyed) << "the Direct popup";
        EXPECT_FALSE(grey(IDM_ADD, MF_BYCOMMAND));
    }

    // The owner is the main window, although the question comes up while the dialog is open. That
    // makes the return of the focus to the dialog worth its own check after a cancelled question.
    void expectDuplicateBox(const platform::testing::MessageBoxCall& box) const {
        EXPECT_EQ(box.text, kDuplicate);
        EXPECT_EQ(box.caption, "Duplicate Unit");
        EXPECT_EQ(box.type, 0x21u) << "OK, Cancel and the question icon";
        EXPECT_EQ(box.owner, hWnd);
    }

    // Set by clickEnding and read by runDriven after drive returns, to choose between waiting for
    // the dialog to close and cancelling it.
    bool endedFlag = false;
};

// "[Units]" listing the names, then each name's section lines.
std::string unitsProfile(const std::vector<std::pair<std::string, std::string>>& list) {
    // The order of the list matters: it is the order of the keys in the file and so the index of
    // each unit in the table, which curr_unit refers to.
    std::string s = std::string(kInterface) + "\n[Units]\n";
    for (const auto& u : list) {
        s += u.first + "=\n";
    }
    for (const auto& u : list) {
        // An empty second string means no section at all, not an empty one. Such a unit loads as a
        // Lamp without a description.
        if (!u.second.empty()) {
            s += "\n[" + u.first + "]\n" + u.second;
        }
    }
    return s;
}

}  // namespace

// --- Opening

TEST_F(UnitsDialogTest, AddProposesTheNextNumberUnderTheBaseHouseCode) {
    // The selected unit gives only the number and hcode only the letter. With A3 selected and base
    // 4, the proposal is E4: radio 104 for the house and 199 + 4 = 203 for the unit.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> list;
        int16_t selected;
        int16_t base;
        int houseRadio, unitRadio;
    };
    const Case cases[] = {
        {"no units: unit 1", {}, 0, 2, 102, 200},
        {"unit 16 selected: unit 1, not 17", {{"A3", ""}, {"B16", ""}}, 1, 4, 104, 200},
        {"A3 selected: 4 of the base house code E", {{"A3", ""}, {"B16", ""}}, 0, 4, 104, 203},
        {"P15 selected: 16", {{"P15", ""}}, 0, 0, 100, 215},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const std::string file = c.list.empty() ? std::string(kInterface) : unitsProfile(c.list);
        start(file);
        // Start-up sets the selection itself, so the values of the case have to be put in after
        // start(), not before.
        curr_unit = c.selected;
        hcode = c.base;
        // Something of the table that only a reload would put back.
        std::strcpy(units[0]->text, "not reloaded");
        EXPECT_TRUE(runCommand(1, [&] {
            EXPECT_EQ(text(dlg), "Add an X10 Unit");
            EXPECT_EQ(text(GetDlgItem(dlg, IDC_ADDCHANGE)), "Add");
            EXPECT_EQ(houseRadios(), std::vector<int>{c.houseRadio});
            EXPECT_EQ(unitRadios(), std::vector<int>{c.unitRadio});
            EXPECT_EQ(typeRadios(), std::vector<int>{230}) << "Lamp";
            EXPECT_EQ(descrText(), "");
            type("Typed, then cancelled");
            clickEnding(IDCANCEL);
        }));
        // Cancel without a save: nothing written, nothing reloaded.
        EXPECT_EQ(profile(), file);
        EXPECT_STREQ(units[0]->text, "not reloaded");
        EXPECT_EQ(curr_unit, c.selected);
        EXPECT_TRUE(boxes.empty());
        // The next Add starts with an empty description again.
        EXPECT_EQ(runDialog(1,
                            [&] {
                                EXPECT_EQ(descrText(), "");
                                clickEnding(IDCANCEL);
                            }),
                  0)
            << "Cancel without a save ends with 0";
    }
}

TEST_F(UnitsDialogTest, ChangeShowsTheSelectedUnit) {
    start(unitsProfile({{"A1", "TYPE=Lamp\n"}, {"K12", "DESCR=Hall\nTYPE=Misc\n"}}));
    curr_unit = 1;
    // The base house code is A here while the unit shown is K12, so radio 110 proves that Change
    // takes the house code from the unit and not from hcode.
    hcode = 0;
    runCommand(0, [&] {
        EXPECT_EQ(text(dlg), "Change an X10 Unit");
        EXPECT_EQ(text(GetDlgItem(dlg, IDC_ADDCHANGE)), "Change");
        EXPECT_EQ(houseRadios(), std::vector<int>{110});
        EXPECT_EQ(unitRadios(), std::vector<int>{211});
        EXPECT_EQ(typeRadios(), std::vector<int>{232});
        EXPECT_EQ(descrText(), "Hall");
        clickEnding(IDCANCEL);
    });
    // A unit of the Unknown type has no radio to check.
    fresh();
    start(unitsProfile({{"A1", "TYPE=Heater\n"}}));
    runCommand(0, [&] {
        EXPECT_EQ(typeRadios(), std::vector<int>{});
        clickEnding(IDOK);
    });
    // The record keeps the type number 235, not the word in the file. Saving without touching a
    // radio therefore writes the name of that number, and Heater becomes Unknown.
    EXPECT_EQ(profile(), unitsProfile({{"A1", "TYPE=Unknown\n"}}));
}

// --- Adding

TEST_F(UnitsDialogTest, AddWithNoUnitsStoresUnit1OfTheBaseHouseCode) {
    start(kInterface);
    hcode = 2;
    state[2] = 0x0003;  // C1 and C2 believed on from an earlier command
    expectUnitCommandsGrey(true);
    runCommand(1, [&] { clickEnding(IDOK); });
    // An empty description writes no DESCR line, and Lamp is stored because it was the type
    // proposed.
    EXPECT_EQ(profile(), std::string(kInterface) + "\n[Units]\nC1=\n\n[C1]\nTYPE=Lamp\n");
    expectAddresses({{2, 1}});
    EXPECT_EQ(units[0]->type, 230);
    EXPECT_STREQ(units[0]->descr, "");
    EXPECT_EQ(curr_unit, 0);
    // state[] has one word per house code, in which bit n - 1 belongs to unit n. Storing C1 clears
    // bit 0 of state[2], so 0x0003 becomes 0x0002.
    EXPECT_EQ(state[2], 0x0002) << "the added unit starts believed off, C2 stays on";
    expectUnitCommandsGrey(false);
    EXPECT_TRUE(boxes.empty());
}

// Three Adds store A1 to A3 and leave A4 proposed but not stored. After Cancel the program looks
// for that A4 in the reloaded table: if it is listed it becomes the selection, otherwise the index
// stays as it was. OK stores A4 first, so it is found.
TEST_F(UnitsDialogTest, ThreeAddsThenCancelOrOk) {
    struct Case {
        const char* what;
        bool a4Listed;  // A4 is in the table before
        int finish;     // IDCANCEL or IDOK
        std::vector<Address> table;
        int16_t selected;
    };
    const Case cases[] = {
        {"Cancel, no A4: the selection stays",
         false,
         IDCANCEL,
         {{1, 5}, {2, 6}, {0, 1}, {0, 2}, {0, 3}},
         1},
        {"Cancel, A4 listed: A4 selected",
         true,
         IDCANCEL,
         {{1, 5}, {0, 4}, {2, 6}, {0, 1}, {0, 2}, {0, 3}},
         1},
        {"OK, no A4: A4 stored and selected",
         false,
         IDOK,
         {{1, 5}, {2, 6}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        std::vector<std::pair<std::string, std::string>> list = {{"B5", ""}, {"C6", ""}};
        if (c.a4Listed) {
            // A4 goes between B5 and C6 and so gets index 1. C6 moves to index 2, which is why the
            // selection set below depends on this flag.
            list.insert(list.begin() + 1, {"A4", "DESCR=Old\nTYPE=Misc\n"});
        }
        start(unitsProfile(list));
        curr_unit = c.a4Listed ? 2 : 1;  // C6
        hcode = 3;
        state[0] = 0xFFFF;
        runCommand(1, [&] {
            click(100);  // A
            click(200);  // 1
            click(231);  // Appliance
            type("Hall");
            for (int next : {201, 202, 203}) {
                click(IDC_ADDCHANGE);
                EXPECT_EQ(unitRadios(), std::vector<int>{next});
                EXPECT_EQ(houseRadios(), std::vector<int>{100});
                EXPECT_EQ(typeRadios(), std::vector<int>{231});
                EXPECT_EQ(descrText(), "Hall");
            }
            EXPECT_TRUE(boxes.empty()) << "units stored in this run are no duplicates";
            // A4 is asked about when it is listed; answered OK.
            clickEnding(c.finish);
        });
        // New names go to the end of "Units" in the order they were added, and their sections to
        // the end of the file. Units that were there before keep their places.
        std::string expected = std::string(kInterface) + "\n[Units]\nB5=\n" +
                               (c.a4Listed ? "A4=\n" : "") + "C6=\nA1=\nA2=\nA3=\n";
        if (c.finish == IDOK && !c.a4Listed) {
            expected += "A4=\n";
        }
        if (c.a4Listed) {
            expected += "\n[A4]\nDESCR=Old\nTYPE=Misc\n";
        }
        for (int n = 1; n <= (c.finish == IDOK ? 4 : 3); n++) {
            expected += "\n[A" + std::to_string(n) + "]\nDESCR=Hall\nTYPE=Appliance\n";
        }
        EXPECT_EQ(profile(), expected);
        expectAddresses(c.table);
        EXPECT_EQ(curr_unit, c.selected);
        // Bits 0 to 2 are cleared for A1 to A3, giving 0xFFF8. With OK, bit 3 goes as well for A4,
        // giving 0xFFF0.
        EXPECT_EQ(state[0], c.finish == IDOK ? 0xFFF0 : 0xFFF8) << "each stored unit is off";
    }
}

TEST_F(UnitsDialogTest, TheDialogsResultNamesItsCurrentAddress) {
    // The result is hc * 256 + unit, for example 2 * 256 + 12 = 524 for C12. Units start at 1, so
    // no address can give 0, which is free to mean that nothing was saved.
    struct Case {
        const char* what;
        std::vector<int> clicks;
        int result;
    };
    const Case cases[] = {
        {"nothing saved", {100, 203}, 0},
        {"OK on A4", {100, 203, IDOK}, 4},
        {"three Adds from A1, then Cancel: A4", {100, 200, 250, 250, 250, IDCANCEL}, 4},
        {"Add on P16 proposes P1", {115, 215, 250, IDCANCEL}, 15 * 256 + 1},
        {"OK on C12", {102, 211, IDOK}, 2 * 256 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        start(kInterface);
        hcode = 1;
        int result = runDialog(1, [&] {
            for (int id : c.clicks) {
                // In Add mode the Add button, 250, stores the unit and leaves the dialog open, so
                // only OK and Cancel count as ending clicks here.
                if (id == IDOK || id == IDCANCEL) {
                    clickEnding(id);
                } else {
                    click(id);
                }
            }
        });
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(UnitsDialogTest, AddAtUnit16GoesOnAtUnit1) {
    start(kInterface);
    hcode = 0;
    runCommand(1, [&] {
        click(107);  // H
        click(214);  // 15
        click(IDC_ADDCHANGE);
        click(IDC_ADDCHANGE);
        EXPECT_EQ(unitRadios(), std::vector<int>{200}) << "16 wraps to 1";
        clickEnding(IDOK);
    });
    // The first Add stores H15 and proposes 16, the second stores H16 and proposes 1. The house
    // code does not move on with the wrap, so OK stores H1 and not I1.
    EXPECT_EQ(profile(), std::string(kInterface) +
                             "\n[Units]\nH15=\nH16=\nH1=\n\n[H15]\nTYPE=Lamp\n\n[H16]\nTYPE=Lamp\n"
                             "\n[H1]\nTYPE=Lamp\n");
    EXPECT_EQ(curr_unit, 2) << "H1 selected";
}

TEST_F(UnitsDialogTest, AddOntoAListedUnitAsksOnceAndKeepsItsDescription) {
    // A1 listed twice (A01 reads as A1): only the first is asked about.
    const std::string file = unitsProfile(
        {{"B2", "TYPE=Misc\n"}, {"A1", "DESCR=Porch light\nTYPE=Lamp\n"}, {"A01", ""}});
    start(file);
    hcode = 0;
    curr_unit = 1;
    // A1 is believed on, so the check for 0 at the end shows that adding onto a listed unit
    // switches its bit off, just as adding a new one does.
    state[0] = 0x0001;
    runCommand(1, [&] {
        click(200);
        click(231);
        clickEnding(IDOK);
    });
    ASSERT_EQ(boxes.size(), 1u);
    expectDuplicateBox(boxes[0]);
    // A1 keeps its place in "Units" because its key was already there. The type is replaced, but
    // an empty description in an Add leaves the DESCR line alone.
    EXPECT_EQ(profile(), std::string(kInterface) +
                             "\n[Units]\nB2=\nA1=\nA01=\n\n[B2]\nTYPE=Misc\n"
                             "\n[A1]\nDESCR=Porch light\nTYPE=Appliance\n");
    expectAddresses({{1, 2}, {0, 1}, {0, 1}});
    EXPECT_STREQ(units[1]->descr, "Porch light");
    EXPECT_EQ(curr_unit, 1) << "the first A1 in the table";
    EXPECT_EQ(state[0], 0) << "believed off";
}

TEST_F(UnitsDialogTest, TheDuplicateQuestionCancelledWritesNothingAndKeepsTheDialog) {
    const std::string file =
        unitsProfile({{"A1", "DESCR=Porch light\nTYPE=Lamp\n"}, {"B2", "TYPE=Misc\n"}});
    start(file);
    hcode = 0;
    state[1] = 0x0002;
    struct Case {
        int16_t add;
        int button;
    };
    // In Change mode A1 is the selected unit and B2 the address picked, so the question arises
    // there too: B2 belongs to a different unit.
    for (Case c : {Case{1, IDOK}, Case{1, IDC_ADDCHANGE}, Case{0, IDOK}, Case{0, IDC_ADDCHANGE}}) {
        SCOPED_TRACE(std::string(c.add ? "Add" : "Change") + ", button " +
                     std::to_string(c.button));
        // Each turn expects exactly one box, so those of the turn before must be dropped.
        boxes.clear();
        curr_unit = 0;
        answer = IDCANCEL;
        int result = runDialog(c.add, [&] {
            click(101);  // B
            click(201);  // 2
            click(232);
            type("Shed");
            click(c.button);
            // If this fails, only the callback returns. No ending click has been made by then, so
            // runDriven cancels the dialog and the test can go on.
            ASSERT_EQ(boxes.size(), 1u);
            expectDuplicateBox(boxes[0]);
            EXPECT_EQ(profile(), file) << "nothing written";
            // Still open, with its values.
            EXPECT_EQ(houseRadios(), std::vector<int>{101});
            EXPECT_EQ(unitRadios(), std::vector<int>{201});
            EXPECT_EQ(typeRadios(), std::vector<int>{232});
            EXPECT_EQ(descrText(), "Shed");
            HWND focus = GetFocus();
            EXPECT_TRUE(inDialog(focus)) << "the focus is back in it";
            click(203);
            EXPECT_EQ(unitRadios(), std::vector<int>{203}) << "it still answers";
            clickEnding(IDCANCEL);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(state[1], 0x0002);
        EXPECT_STREQ(units[0]->text, "Porch light");
    }
    // The box answer is a setting that stays until it is changed, so it is put back to OK after
    // the loop.
    answer = IDOK;
}

// --- Changing

// A2 changed in place goes to the end of "Units", behind the bad name Q9,
// which ends the loading: the table comes back with A1 alone, and the
// selection is A1, not the record where A2 was.
TEST_F(UnitsDialogTest, ASelectionTheReloadedTableNoLongerHoldsGoesToTheFirstUnit) {
    start(unitsProfile({{"A1", "TYPE=Lamp\n"}, {"A2", "TYPE=Lamp\n"}, {"Q9", ""}}));
    // The bad name stands last, so both good units load before it. Only the save, which puts A2
    // behind it, makes A2 unreachable.
    ASSERT_EQ(ucount, 2);
    curr_unit = 1;
    hcode = 0;
    runCommand(0, [&] { clickEnding(IDOK); });
    expectAddresses({{0, 1}});
    EXPECT_EQ(curr_unit, 0);
}

TEST_F(UnitsDialogTest, AChangeThatKeepsTheAddressMovesTheUnitToTheEnd) {
    // In Change mode both buttons save and close the dialog, unlike in Add mode, where the Add
    // button keeps it open.
    for (int button : {IDOK, IDC_ADDCHANGE}) {
        SCOPED_TRACE(button);
        fresh();
        start(unitsProfile({{"A1", "DESCR=Porch light\nTYPE=Lamp\n"}, {"B2", "TYPE=Misc\n"}}));
        // A base house code of F must play no part: the unit has to stay at A1.
        hcode = 5;
        curr_unit = 0;
        state[0] = 0x0001;  // A1 on
        runCommand(0, [&] {
            click(231);
            type("Porch");
            clickEnding(button);
        });
        EXPECT_TRUE(boxes.empty()) << "the unit is no duplicate of itself";
        EXPECT_EQ(profile(), std::string(kInterface) +
                                 "\n[Units]\nB2=\nA1=\n\n[B2]\nTYPE=Misc\n"
                                 "\n[A1]\nDESCR=Porch\nTYPE=Appliance\n");
        expectAddresses({{1, 2}, {0, 1}});
        EXPECT_EQ(curr_unit, 1) << "still selected, at the end";
        EXPECT_EQ(units[1]->type, 231);
        EXPECT_STREQ(units[1]->descr, "Porch");
        EXPECT_EQ(state[0], 0x0001) << "the believed state is kept";
    }
}

TEST_F(UnitsDialogTest, AChangeToAFreeAddressKeepsThatAddressesState) {
    start(unitsProfile({{"A1", "DESCR=Porch light\nTYPE=Lamp\n"}, {"B2", "TYPE=Misc\n"}}));
    hcode = 0;
    curr_unit = 0;
    // A1 is bit 0 and A5 is bit 4, together 0x0011. Neither changes: a move to a free address
    // clears no bit, neither the one it leaves nor the one it takes.
    state[0] = 0x0011;  // A1 and A5 on
    runCommand(0, [&] {
        click(204);  // A5
        clickEnding(IDOK);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(profile(), std::string(kInterface) +
                             "\n[Units]\nB2=\nA5=\n\n[B2]\nTYPE=Misc\n"
                             "\n[A5]\nDESCR=Porch light\nTYPE=Lamp\n");
    expectAddresses({{1, 2}, {0, 5}});
    EXPECT_EQ(curr_unit, 1);
    EXPECT_EQ(state[0], 0x0011) << "A5 shows what was believed of it";
}

TEST_F(UnitsDialogTest, AChangeOntoAnotherUnitReplacesItWhenConfirmed) {
    start(unitsProfile({{"A1", "DESCR=Porch light\nTYPE=Lamp\n"},
                        {"B2", "DESCR=Hall\nTYPE=Misc\n"},
                        {"C3", "DESCR=Shed\nTYPE=Appliance\n"}}));
    hcode = 0;
    curr_unit = 2;      // C3
    state[0] = 0x0001;  // A1 on
    state[2] = 0x0004;  // C3 on
    // C3 disappears and its type and description go into section A1, where they replace the old
    // ones. A1 was already listed, so it keeps its place at the front instead of moving to the
    // end.
    runCommand(0, [&] {
        click(100);  // A
        click(200);  // 1
        clickEnding(IDOK);
    });
    ASSERT_EQ(boxes.size(), 1u);
    expectDuplicateBox(boxes[0]);
    EXPECT_EQ(profile(), std::string(kInterface) +
                             "\n[Units]\nA1=\nB2=\n"
                             "\n[A1]\nDESCR=Shed\nTYPE=Appliance\n"
                             "\n[B2]\nDESCR=Hall\nTYPE=Misc\n");
    expectAddresses({{0, 1}, {1, 2}});
    EXPECT_EQ(curr_unit, 0) << "the new A1 is selected";
    EXPECT_EQ(units[0]->type, 231);
    // This is the one change here that clears a bit. What was believed of A1 concerned the unit
    // that has just been replaced, so it is not passed on to the new one.
    EXPECT_EQ(state[0], 0x0000) << "the replaced address starts off";
    EXPECT_EQ(state[2], 0x0004) << "the old address's bit is left as it was";
}

TEST_F(UnitsDialogTest, AChangeWithAnEmptiedDescriptionLeavesNoDescr) {
    start(unitsProfile({{"A1", "DESCR=Porch light\nTYPE=Misc\n"}}));
    curr_unit = 0;
    runCommand(0, [&] {
        type("");
        clickEnding(IDOK);
    });
    // An empty description removes DESCR in a Change but not in an Add onto a listed unit. A
    // change deletes the old section before it writes, so no old line is left to keep.
    EXPECT_EQ(profile(), std::string(kInterface) + "\n[Units]\nA1=\n\n[A1]\nTYPE=Misc\n");
    expectAddresses({{0, 1}});
    EXPECT_STREQ(units[0]->descr, "");
}

// --- The type radios

TEST_F(UnitsDialogTest, CustomTypeRadiosBeepUntilTheyHaveNames) {
    start(kInterface);
    hcode = 0;
    ASSERT_EQ(types[3], nullptr);
    ASSERT_EQ(types[4], nullptr);
    // The beep counter is a running total, so the tests note its value first and compare
    // differences.
    int beeps = platform::testing::beepCount();
    runCommand(1, [&] {
        click(232);
        click(233);
        EXPECT_EQ(platform::testing::beepCount(), beeps + 1);
        click(234);
        EXPECT_EQ(platform::testing::beepCount(), beeps + 2);
        EXPECT_EQ(typeRadios(), std::vector<int>{232}) << "Misc stays checked";
        click(IDC_ADDCHANGE);  // A1 stored as Misc
        click(231);
        EXPECT_EQ(typeRadios(), std::vector<int>{231});
        EXPECT_EQ(platform::testing::beepCount(), beeps + 2);
        clickEnding(IDOK);  // A2
    });
    EXPECT_EQ(profile(), std::string(kInterface) +
                             "\n[Units]\nA1=\nA2=\n\n[A1]\nTYPE=Misc\n\n[A2]\nTYPE=Appliance\n");

    // Named, custom type 1 is taken like the others; type 2 still beeps.
    std::strcpy(custom1, "Heater");
    // A custom type counts as named once its entry in types[] is not null; filling custom1 alone
    // is not enough.
    types[3] = custom1;
    // With A2 selected and base A, the next Add proposes A3.
    curr_unit = 1;
    beeps = platform::testing::beepCount();
    runCommand(1, [&] {
        click(233);
        click(234);
        EXPECT_EQ(typeRadios(), std::vector<int>{233});
        clickEnding(IDOK);  // A3
    });
    EXPECT_EQ(platform::testing::beepCount(), beeps + 1);
    EXPECT_EQ(profile(), std::string(kInterface) +
                             "\n[Units]\nA1=\nA2=\nA3=\n\n[A1]\nTYPE=Misc\n\n[A2]\nTYPE=Appliance\n"
                             "\n[A3]\nTYPE=Heater\n");
    ASSERT_EQ(ucount, 3);
    EXPECT_EQ(units[2]->type, 233);
}

// --- Del

TEST_F(UnitsDialogTest, DelAsksAndDeletesTheSelectedUnit) {
    start(unitsProfile({{"A1", "DESCR=Porch light\nTYPE=Lamp\n"},
                        {"B12", "DESCR=Hall\nTYPE=Misc\n"},
                        {"C3", "TYPE=Appliance\n"}}));
    curr_unit = 1;
    // B12 is bit 11 of state[1], which is 0x0800.
    state[1] = 0x0800;  // B12 on
    DeleteUnitCommand(hWnd);
    pumpIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Delete B12, Hall ?");
    EXPECT_EQ(boxes[0].caption, "Delete X10 Unit");
    EXPECT_EQ(boxes[0].type, 0x21u);
    EXPECT_EQ(boxes[0].owner, hWnd);
    EXPECT_EQ(profile(), std::string(kInterface) +
                             "\n[Units]\nA1=\nC3=\n\n[A1]\nDESCR=Porch light\nTYPE=Lamp\n"
                             "\n[C3]\nTYPE=Appliance\n");
    expectAddresses({{0, 1}, {2, 3}});
    // The deleted unit had index 1, and so has C3 after the reload. Del goes to index 0 all the
    // same, not to the unit that moved up.
    EXPECT_EQ(curr_unit, 0) << "the first unit";
    EXPECT_EQ(state[1], 0x0800) << "the deleted unit's bit is left";
    expectUnitCommandsGrey(false);
}

TEST_F(UnitsDialogTest, DelOfTheLastUnitGreysTheUnitCommands) {
    start(unitsProfile({{"P16", "TYPE=Lamp\n"}}));
    expectUnitCommandsGrey(false);
    DeleteUnitCommand(hWnd);
    pumpIdle();
    ASSERT_EQ(boxes.size(), 1u);
    // The two spaces are right: the description stands between ", " and " ?", and here it is
    // empty.
    EXPECT_EQ(boxes[0].text, "Delete P16,  ?") << "no description";
    // Deleting the last key leaves the "Units" header in the file.
    EXPECT_EQ(profile(), std::string(kInterface) + "\n[Units]\n");
    EXPECT_EQ(ucount, 0);
    EXPECT_EQ(curr_unit, 0);
    expectUnitCommandsGrey(true);
}

TEST_F(UnitsDialogTest, DelCancelledChangesNothing) {
    const std::string file =
        unitsProfile({{"A1", "DESCR=Porch light\nTYPE=Lamp\n"}, {"B2", "TYPE=Misc\n"}});
    start(file);
    curr_unit = 1;
    // A reload would overwrite this text, so finding it unchanged after the command shows that a
    // cancelled Del does not reload the table.
    std::strcpy(units[0]->text, "not reloaded");
    answer = IDCANCEL;
    DeleteUnitCommand(hWnd);
    pumpIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Delete B2,  ?");
    EXPECT_EQ(profile(), file);
    EXPECT_EQ(ucount, 2);
    EXPECT_EQ(curr_unit, 1);
    EXPECT_STREQ(units[0]->text, "not reloaded");
    answer = IDOK;
}

// --- Saves refused with a beep

namespace {

// Units A1 to H16 and on, `count` of them, all Lamps.
std::vector<std::pair<std::string, std::string>> fullHouse(int count) {
    std::vector<std::pair<std::string, std::string>> list;
    // Sixteen units per letter: i = 0 gives A1, 126 gives H15 and 127 gives H16. A count above 256
    // would run past the letter P.
    for (int i = 0; i < count; i++) {
        list.push_back(
            {std::string(1, static_cast<char>('A' + i / 16)) + std::to_string(i % 16 + 1), ""});
    }
    return list;
}

}  // namespace

TEST_F(UnitsDialogTest, WithThe128UnitsAnAddOfANewAddressIsRefused) {
    const std::string file = unitsProfile(fullHouse(128));
    start(file);
    ASSERT_EQ(ucount, 128);
    hcode = 8;        // I
    curr_unit = 127;  // H16
    int beeps = platform::testing::beepCount();
    runCommand(1, [&] {
        EXPECT_EQ(houseRadios(), std::vector<int>{108});
        click(IDOK);  // I1: a 129th unit
        EXPECT_EQ(platform::testing::beepCount(), beeps + 1);
        click(IDC_ADDCHANGE);
        EXPECT_EQ(platform::testing::beepCount(), beeps + 2);
        EXPECT_EQ(unitRadios(), std::vector<int>{200}) << "a refused Add offers no next number";
        EXPECT_EQ(profile(), file) << "nothing written";
        EXPECT_TRUE(boxes.empty());
        click(100);  // A1 replaces a listed unit: no growth
        clickEnding(IDOK);
    });
    ASSERT_EQ(boxes.size(), 1u);
    expectDuplicateBox(boxes[0]);
    // A1 was listed without a section, so the save appends one. Its key stays where it was and the
    // rest of the file does not change.
    EXPECT_EQ(profile(), file + "\n[A1]\nTYPE=Lamp\n");
    EXPECT_EQ(ucount, 128);
    EXPECT_EQ(curr_unit, 0);
}

TEST_F(UnitsDialogTest, The128thUnitCanBeAddedAndRewrittenButNotA129th) {
    std::vector<std::pair<std::string, std::string>> list = fullHouse(127);  // A1 .. H15
    const std::string file = unitsProfile(list);
    start(file);
    ASSERT_EQ(ucount, 127);
    hcode = 8;
    curr_unit = 126;  // H15
    int beeps = platform::testing::beepCount();
    // The table is not reloaded until the dialog is done, so the limit must also count what this
    // run has stored: 127 loaded and I16 make 128, and I1 is refused. Storing I16 a second time
    // adds nothing to the count and asks no question.
    runCommand(1, [&] {
        click(IDC_ADDCHANGE);  // I16: the 128th
        EXPECT_EQ(platform::testing::beepCount(), beeps);
        EXPECT_EQ(unitRadios(), std::vector<int>{200});
        click(IDC_ADDCHANGE);  // I1 would be the 129th
        EXPECT_EQ(platform::testing::beepCount(), beeps + 1);
        click(215);  // I16 again: written twice, still 128
        click(IDC_ADDCHANGE);
        EXPECT_EQ(platform::testing::beepCount(), beeps + 1);
        clickEnding(IDCANCEL);
    });
    EXPECT_TRUE(boxes.empty());
    list.push_back({"I16", "TYPE=Lamp\n"});
    EXPECT_EQ(profile(), unitsProfile(list));
    EXPECT_EQ(ucount, 128);
    EXPECT_EQ(curr_unit, 126) << "the result is I1, which is not in the table";

    // A change with the table full moves a unit to a free address.
    curr_unit = 0;
    // A change removes one unit and adds one, so the limit does not stop it. A1 becomes J1 and, as
    // a new name, goes to the end of the list, index 127.
    runCommand(0, [&] {
        click(109);  // J
        clickEnding(IDOK);
    });
    EXPECT_EQ(platform::testing::beepCount(), beeps + 1);
    EXPECT_EQ(ucount, 128);
    EXPECT_EQ(units[127]->hc, 9);
    EXPECT_EQ(units[127]->unit, 1);
    EXPECT_EQ(curr_unit, 127);
}

TEST_F(UnitsDialogTest, WithoutABaseHouseCodeAddWaitsForOneToBePicked) {
    start(kInterface);
    ASSERT_EQ(hcode, -1);
    int beeps = platform::testing::beepCount();
    runCommand(1, [&] {
        EXPECT_EQ(houseRadios(), std::vector<int>{}) << "no house code checked";
        EXPECT_EQ(unitRadios(), std::vector<int>{200});
        click(IDC_ADDCHANGE);
        // A refused OK must leave the dialog open, so this is a plain click and not an ending one.
        click(IDOK);
        EXPECT_EQ(platform::testing::beepCount(), beeps + 2);
        EXPECT_EQ(unitRadios(), std::vector<int>{200});
        EXPECT_EQ(profile(), kInterface) << "nothing written";
        click(103);  // D
        clickEnding(IDOK);
    });
    EXPECT_EQ(platform::testing::beepCount(), beeps + 2);
    EXPECT_EQ(profile(), std::string(kInterface) + "\n[Units]\nD1=\n\n[D1]\nTYPE=Lamp\n");
    expectAddresses({{3, 1}});
    EXPECT_EQ(curr_unit, 0);

    // Cancelled before a house code was picked: nothing saved, result 0.
    EXPECT_EQ(runDialog(1,
                        [&] {
                            // D was picked in the dialog before, yet no house code is checked now:
                            // a choice made in the dialog does not become the base house code.
                            EXPECT_EQ(houseRadios(), std::vector<int>{});
                            clickEnding(IDCANCEL);
                        }),
              0);
}
