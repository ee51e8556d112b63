// Dialogs from templates: control positions, plain radio buttons,
// CheckRadioButton, EN_KILLFOCUS, the dialog keyboard, the end value, the
// owner, and the modal loop over the program's queue.
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "platform_test.h"
#include "test_resources.h"
#include "wmhints.h"

using namespace platformtest;
using platform::testing::clickButton;
using platform::testing::setDialogHandler;
using platform::testing::setItemText;

namespace {

// Opens modal dialogs from templates and checks what the dialog procedure, the owner window and
// the caller see. A test fills the shared script and calls run(), which hands a driving callback
// to the platform's test hook and blocks in DialogBox until the dialog ends. Meanwhile
// scriptedProc records the commands it gets and answers them as the script says. The dialog's
// windows are gone once run() returns, so callbacks copy what they read into locals and most
// checks come afterwards. Commands add up over several runs in one test, since only SetUp clears
// the script.
HINSTANCE inst() {
    return reinterpret_cast<HINSTANCE>(1);
}

// GetWindowLong's index of a control's id, as Windows numbers it.
constexpr int kGwlId = -12;

// What the dialog procedure saw, and what it does.
struct Script {
    // Kept in order of arrival. An entry is added before onCommand runs, so a callback that looks
    // here finds its own command last.
    std::vector<std::pair<int, int>> commands;  // id, notification
    // The answer to WM_INITDIALOG: TRUE lets the dialog put the focus on its first tab stop, FALSE
    // says the procedure has seen to the focus itself.
    BOOL initResult = TRUE;
    std::function<void(HWND)> onInit;
    // Once set, it replaces the default answer to OK and Cancel, so the test must then end the
    // dialog from here or from its driving callback.
    std::function<void(HWND, int, int)> onCommand;  // may end the dialog
};
// Global because a dialog procedure is a plain function and can capture nothing. The callbacks in
// it hold references to a test's locals and are valid only while that test's body runs.
Script script;

BOOL scriptedProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            if (script.onInit) {
                script.onInit(hDlg);
            }
            return script.initResult;
        case WM_COMMAND:
            // The 16-bit packing of WM_COMMAND: the id is the whole of wParam and the notification
            // code is the high word of lParam.
            script.commands.emplace_back(wParam, HIWORD(lParam));
            if (script.onCommand) {
                script.onCommand(hDlg, wParam, HIWORD(lParam));
            } else if (wParam == IDOK || wParam == IDCANCEL) {
                // 10 and 20 differ from the values of IDOK and IDCANCEL, so a result of 20 shows
                // that the command came through this branch and was not simply handed back as the
                // id.
                EndDialog(hDlg, wParam == IDOK ? 10 : 20);
            }
            return TRUE;
        default:
            // FALSE tells the dialog that the message was not handled, which leaves it to the
            // default handling.
            return FALSE;
    }
}

class DialogTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Drops the callbacks of the test before, whose captured locals no longer exist, along
        // with its recorded commands.
        script = Script{};
        owner = makeShownWindow("Owner", 0, WS_OVERLAPPEDWINDOW, 500, 400);
        drain();
    }
    // Installs the driving callback before DialogBox, because DialogBox does not return until the
    // dialog has ended. The callback runs after WM_INITDIALOG, with the dialog open. If it returns
    // without ending the dialog, the modal loop goes on until a command, a timer or a quit message
    // does. The result is the value given to EndDialog.
    int run(LPCSTR name, std::function<void(HWND)> drive) {
        setDialogHandler([drive](HWND h, const std::string&) {
            // Calling an empty std::function throws, so a null callback is skipped and the ending
            // is left to the script.
            if (drive) {
                drive(h);
            }
        });
        return DialogBox(inst(), name, owner, scriptedProc);
    }
    static QWidget* item(HWND hDlg, int id) { return controlWidget(GetDlgItem(hDlg, id)); }
    // Reads through the Windows call, not from the widget. Text of more than 127 characters comes
    // back cut, as the last byte is for the terminator.
    static std::string text(HWND hDlg, int id) {
        char buf[128];
        GetWindowText(GetDlgItem(hDlg, id), buf, sizeof buf);
        return buf;
    }
    HWND owner = nullptr;
};

TEST_F(DialogTest, AMissingTemplateGivesMinusOne) {
    EXPECT_EQ(DialogBox(inst(), "NOSUCH", owner, scriptedProc), -1);
    // A dialog that fails to open must not leave its owner disabled, or the program could no
    // longer be used.
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// The template is found whatever the case of its name, yet the handler gets the name exactly as
// the caller wrote it. A numbered template arrives as a string, 1 as "#1".
TEST_F(DialogTest, TheHandlerGetsTheNameAsAskedOrTheNumber) {
    std::vector<std::string> names;
    setDialogHandler([&](HWND h, const std::string& name) {
        names.push_back(name);
        // This handler replaces the one run() would install, so it has to end the dialog itself.
        EndDialog(h, 0);
    });
    DialogBox(inst(), "Pick", owner, scriptedProc);
    DialogBox(inst(), MAKEINTRESOURCE(1), owner, scriptedProc);
    EXPECT_EQ(names, (std::vector<std::string>{"Pick", "#1"}));
}

TEST_F(DialogTest, ControlsSitAtTheirDialogUnitPositions) {
    // The base units of the system font: the rounded average width of the
    // letters, and the character height.
    HDC hdc = GetDC(nullptr);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Dividing by 26 gives twice the average width of the 52 letters, and adding 1 before halving
    // rounds it. A total of 390 gives 15, then 16 / 2 = 8 for an average of 7.5; a total of 364
    // gives 14, then 15 / 2 = 7.
    int bx = (LOWORD(GetTextExtent(hdc, letters, 52)) / 26 + 1) / 2;
    int by = tm.tmHeight;
    ReleaseDC(nullptr, hdc);
    RECT dialog{};
    RECT edit{};
    RECT icon{};
    RECT client{};
    QPoint clientOrigin;
    run("PICK", [&](HWND h) {
        GetWindowRect(h, &dialog);
        // The client area's top left corner, inside the frame and caption.
        clientOrigin = item(h, kIdName)->parentWidget()->mapToGlobal(QPoint(0, 0));
        GetClientRect(h, &client);
        // Window rectangles are in screen coordinates, so the edit's position is compared only
        // after the client origin is taken off.
        GetWindowRect(GetDlgItem(h, kIdName), &edit);
        GetWindowRect(GetDlgItem(h, kIdIcon), &icon);
        EndDialog(h, 0);
    });
    QPoint origin = clientWidget(owner)->mapToGlobal(QPoint(0, 0));
    // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
    // height, counted from the owner's client area. With a base of 8 by 16, 12 and 16 units are 24
    // and 32 pixels. Multiplying comes first so that the division truncates once: 70 * 7 / 4 is
    // 122, while 7 / 4 * 70 would be 70.
    EXPECT_EQ(dialog.left, origin.x() + 12 * bx / 4);
    EXPECT_EQ(dialog.top, origin.y() + 16 * by / 8);
    EXPECT_EQ(client.right, 170 * bx / 4);
    EXPECT_EQ(client.bottom, 80 * by / 8);
    EXPECT_EQ(edit.left - clientOrigin.x(), 70 * bx / 4);
    EXPECT_EQ(edit.top - clientOrigin.y(), 16 * by / 8);
    EXPECT_EQ(edit.right - edit.left, 80 * bx / 4);
    EXPECT_EQ(edit.bottom - edit.top, 12 * by / 8);
    // An icon shows at its own size, whatever the template says.
    EXPECT_EQ(icon.right - icon.left, 32);
    EXPECT_EQ(icon.bottom - icon.top, 32);
}

// A plain radio button only reports the click; checking it is left to the program. As this script
// never checks one, both must still be clear at the end.
TEST_F(DialogTest, RadioButtonsNotifyButDoNotCheckThemselves) {
    int checkedWhenNotified = -1;
    script.onCommand = [&](HWND h, int id, int) {
        if (id == kIdGreen) {
            // Read inside the notification, to show that the button was not checked before the
            // program heard of the click.
            checkedWhenNotified = static_cast<int>(IsDlgButtonChecked(h, kIdGreen));
        }
        if (id == IDOK) {
            // Packs both states into the end value: 100 is green alone, 1 is red alone, 101 is
            // both and 0 is neither.
            EndDialog(h, static_cast<int>(IsDlgButtonChecked(h, kIdGreen) * 100 +
                                          IsDlgButtonChecked(h, kIdRed)));
        }
    };
    int result = run("PICK", [&](HWND h) {
        clickButton(h, kIdGreen);
        QWidget* red = item(h, kIdRed);
        // Red gets a mouse click sent to its widget while green goes through the helper, so both
        // ways of clicking are covered.
        QTest::mouseClick(red, Qt::LeftButton, Qt::NoModifier, red->rect().center());
        clickButton(h, IDOK);
    });
    EXPECT_EQ(checkedWhenNotified, 0);
    EXPECT_EQ(result, 0);  // neither is checked
    // An ASSERT, because the lines below index the vector and must not run on a shorter one.
    ASSERT_EQ(script.commands.size(), 3u);
    EXPECT_EQ(script.commands[0], std::make_pair(kIdGreen, BN_CLICKED));
    EXPECT_EQ(script.commands[1], std::make_pair(kIdRed, BN_CLICKED));
    EXPECT_EQ(script.commands[2], std::make_pair(IDOK, BN_CLICKED));
}

// One call of CheckRadioButton: the range first to last, the button to check, and the state
// expected of each of the three buttons afterwards. The text names the case and goes into its
// failure messages.
struct RadioCase {
    const char* what;
    int first;
    int last;
    int check;
    UINT red, green, blue;
};

class CheckRadioTest : public DialogTest, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(CheckRadioTest, CheckRadioButtonChecksOneAndClearsTheRange) {
    const RadioCase& c = GetParam();
    // 9 is not a button state expected here, so a value that was never read fails the checks.
    UINT got[3] = {9, 9, 9};
    run("PICK", [&](HWND h) {
        // Blue starts checked, which shows whether the call clears it or leaves it alone.
        CheckDlgButton(h, kIdBlue, 1);
        CheckRadioButton(h, c.first, c.last, c.check);
        got[0] = IsDlgButtonChecked(h, kIdRed);
        got[1] = IsDlgButtonChecked(h, kIdGreen);
        got[2] = IsDlgButtonChecked(h, kIdBlue);
        EndDialog(h, 0);
    });
    EXPECT_EQ(got[0], c.red) << c.what;
    EXPECT_EQ(got[1], c.green) << c.what;
    EXPECT_EQ(got[2], c.blue) << c.what;
}

// The ranges take the three ids to run in the order red, green, blue. With red to green and green
// checked, blue lies outside and keeps its check: 0, 1, 1. With blue + 1 as the button to check,
// the whole range is cleared and nothing is checked: 0, 0, 0.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CheckRadioTest,
    ::testing::Values(RadioCase{"first of the range", kIdRed, kIdBlue, kIdRed, 1, 0, 0},
                      RadioCase{"last of the range", kIdRed, kIdBlue, kIdBlue, 0, 0, 1},
                      RadioCase{"outside clears all", kIdRed, kIdBlue, kIdBlue + 1, 0, 0, 0},
                      RadioCase{"outside a part", kIdRed, kIdGreen, kIdGreen, 0, 1, 1}),
    [](const auto& info) { return caseName(info.param.what); });

TEST_F(DialogTest, AnEditLosingTheFocusNotifiesBeforeTheButtonsCommand) {
    std::string textAtKillFocus;
    script.onCommand = [&](HWND h, int id, int code) {
        if (id == kIdName && code == EN_KILLFOCUS) {
            // Reads the text during the notification, since a program validates a field at this
            // point and needs what was just entered.
            textAtKillFocus = text(h, kIdName);
        }
        if (id == kIdApply) {
            EndDialog(h, 1);
        }
    };
    run("PICK", [&](HWND h) {
        setItemText(h, kIdName, "abc");
        clickButton(h, kIdApply);
    });
    // Exactly two commands: the edit's loss of focus first, then the button, so the program has
    // dealt with the field before it acts on the button.
    ASSERT_EQ(script.commands.size(), 2u);
    EXPECT_EQ(script.commands[0], std::make_pair(kIdName, EN_KILLFOCUS));
    EXPECT_EQ(script.commands[1], std::make_pair(kIdApply, BN_CLICKED));
    EXPECT_EQ(textAtKillFocus, "abc");
}

TEST_F(DialogTest, AClickOnAButtonTakesTheFocusFromTheEdit) {
    script.onCommand = [&](HWND h, int id, int) {
        if (id == kIdApply) {
            EndDialog(h, 1);
        }
    };
    run("PICK", [&](HWND h) {
        // Qt sends focus events only within the active window. Without this wait the edit might
        // never really gain the focus, and the click would then take nothing from it.
        EXPECT_TRUE(processUntil([&] { return topWidget(h)->isActiveWindow(); }));
        SetFocus(GetDlgItem(h, kIdName));
        QWidget* apply = item(h, kIdApply);
        QTest::mouseClick(apply, Qt::LeftButton, Qt::NoModifier, apply->rect().center());
    });
    ASSERT_EQ(script.commands.size(), 2u);
    EXPECT_EQ(script.commands[0], std::make_pair(kIdName, EN_KILLFOCUS));
    EXPECT_EQ(script.commands[1], std::make_pair(kIdApply, BN_CLICKED));
}

// A key sent to the control with the focus, and the id of the command it must lead to.
struct KeyCase {
    const char* dialog;
    int focus;  // the control that has the focus
    Qt::Key key;
    int command;
};

class DialogKeyTest : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyTest, EnterAndEscape) {
    const KeyCase& c = GetParam();
    script.onCommand = [](HWND h, int, int code) {
        // Moving the focus can send EN_KILLFOCUS first. Ending on that would close the dialog
        // before the command under test arrived.
        if (code == BN_CLICKED) {
            EndDialog(h, 1);
        }
    };
    run(c.dialog, [&](HWND h) {
        SetFocus(GetDlgItem(h, c.focus));
        QTest::keyClick(item(h, c.focus), c.key);
    });
    ASSERT_FALSE(script.commands.empty());
    // Looks at the last command only, as a loss of focus may come before it.
    EXPECT_EQ(script.commands.back().first, c.command);
}

// Enter presses a focused button, else the default one, else sends IDOK. Escape sends IDCANCEL
// even from BARE, which has no such button.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(KeyCase{"PICK", kIdName, Qt::Key_Return, IDOK},  // the default button
                      KeyCase{"PICK", kIdRed, Qt::Key_Enter, IDOK},
                      KeyCase{"PICK", kIdApply, Qt::Key_Return, kIdApply},  // a focused button
                      KeyCase{"PICK", kIdName, Qt::Key_Escape, IDCANCEL},
                      KeyCase{"BARE", kIdName, Qt::Key_Return, IDOK},  // no default: IDOK
                      KeyCase{"BARE", kIdGo, Qt::Key_Escape, IDCANCEL}),
    [](const auto& info) {
        // Return and Enter both read "enter", so the index is added to keep the names unique, as
        // the test framework requires.
        return caseName(std::string(info.param.dialog) + " " + std::to_string(info.param.focus) +
                        (info.param.key == Qt::Key_Escape ? " escape" : " enter") + " " +
                        std::to_string(info.index));
    });

TEST_F(DialogTest, TheEndValueIsReturnedAndTheOwnerIsDisabledMeanwhile) {
    BOOL ownerEnabled = TRUE;
    HWND dialog = nullptr;
    int result = run("PICK", [&](HWND h) {
        dialog = h;
        // Read while the dialog is open; the owner must be enabled again once DialogBox has
        // returned.
        ownerEnabled = IsWindowEnabled(owner);
        EndDialog(h, 1234);
    });
    EXPECT_EQ(result, 1234);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(DialogTest, EndingInInitDialogNeverShowsIt) {
    bool handlerCalled = false;
    // Ends the dialog before it is shown. The value must still reach the caller, and the driving
    // callback must not run for a dialog that is already over.
    script.onInit = [](HWND h) { EndDialog(h, 7); };
    EXPECT_EQ(run("PICK", [&](HWND) { handlerCalled = true; }), 7);
    EXPECT_FALSE(handlerCalled);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(DialogTest, InitDialogTrueFocusesTheFirstTabStop) {
    HWND focused = nullptr;
    HWND first = nullptr;
    run("PICK", [&](HWND h) {
        focused = GetFocus();
        first = GetDlgItem(h, kIdRed);
        EndDialog(h, 0);
    });
    EXPECT_EQ(focused, first);
    // With FALSE the dialog leaves the focus to the procedure. This one does not set it, so red
    // must not have it.
    script.initResult = FALSE;
    run("PICK", [&](HWND h) {
        focused = GetFocus();
        first = GetDlgItem(h, kIdRed);
        EndDialog(h, 0);
    });
    EXPECT_NE(focused, first);
}

TEST_F(DialogTest, TabAndShiftTabMoveBetweenTabStops) {
    std::vector<int> order;
    std::vector<int> back;
    run("PICK", [&](HWND h) {
        SetFocus(GetDlgItem(h, kIdRed));
        // There are six tab stops, so the sixth Tab wraps round to red, where the loop began.
        // Green and blue are passed over.
        for (int i = 0; i < 6; ++i) {
            // The key goes to whichever control has the focus now, as each Tab moves it.
            QTest::keyClick(controlWidget(GetFocus()), Qt::Key_Tab);
            order.push_back(GetWindowLong(GetFocus(), kGwlId));
        }
        // From red, the first stop, going back wraps to Apply, the last.
        QTest::keyClick(controlWidget(GetFocus()), Qt::Key_Backtab, Qt::ShiftModifier);
        back.push_back(GetWindowLong(GetFocus(), kGwlId));
        EndDialog(h, 0);
    });
    EXPECT_EQ(order, (std::vector<int>{kIdName, kIdShort, IDOK, IDCANCEL, kIdApply, kIdRed}));
    EXPECT_EQ(back, (std::vector<int>{kIdApply}));
}

TEST_F(DialogTest, MnemonicsPressTheirControl) {
    bool nameFocused = false;
    std::string typed;
    script.onCommand = [&](HWND h, int id, int) {
        // Only blue ends the dialog, so green's press leaves it open for the remaining keys.
        if (id == kIdBlue) {
            EndDialog(h, 1);
        }
    };
    run("PICK", [&](HWND h) {
        SetFocus(GetDlgItem(h, kIdRed));
        QTest::keyClick(item(h, kIdRed), Qt::Key_G);  // the letter alone, outside an edit
        QTest::keyClick(controlWidget(GetFocus()), Qt::Key_N, Qt::AltModifier);
        nameFocused = GetFocus() == GetDlgItem(h, kIdName);  // the label hands on the focus
        QTest::keyClick(item(h, kIdName), Qt::Key_G);        // in an edit a letter is typed
        typed = text(h, kIdName);
        // With Alt the letter is a mnemonic even inside an edit; this presses blue, which ends the
        // dialog.
        QTest::keyClick(item(h, kIdName), Qt::Key_U, Qt::AltModifier);
    });
    EXPECT_TRUE(nameFocused);
    std::vector<int> ids;
    for (auto& c : script.commands) {
        // Losing the focus sends the edit's own notifications, which are not presses and are left
        // out.
        if (c.second == BN_CLICKED) {
            ids.push_back(c.first);
        }
    }
    EXPECT_EQ(ids, (std::vector<int>{kIdGreen, kIdBlue}));
    EXPECT_EQ(typed, "g");
}

TEST_F(DialogTest, AnEditWithoutAutoScrollTakesOnlyWhatFits) {
    std::string shortText;
    std::string longText;
    std::string typedShort;
    const std::string wide = "A line of text far wider than the short field";
    run("PICK", [&](HWND h) {
        setItemText(h, kIdShort, wide);
        setItemText(h, kIdName, wide);
        shortText = text(h, kIdShort);
        longText = text(h, kIdName);
        // Emptied first, so that typing starts from nothing and can be compared with the text that
        // was set.
        setItemText(h, kIdShort, "");
        QTest::keyClicks(item(h, kIdShort), QString::fromStdString(wide));
        typedShort = text(h, kIdShort);
        EndDialog(h, 0);
    });
    EXPECT_EQ(longText, wide);
    // An empty string would pass both the length check and the prefix check below.
    EXPECT_FALSE(shortText.empty());
    EXPECT_LT(shortText.size(), wide.size());
    EXPECT_EQ(wide.compare(0, shortText.size(), shortText), 0);
    // Setting the text whole and typing it key by key must stop at the same character.
    EXPECT_EQ(typedShort, shortText);
}

// The owner's timer ends the dialog: the modal loop dispatched it.
HWND runningDialog = nullptr;
// Reaches the dialog through a global, since a window procedure cannot capture it. Messages are
// passed on to recordingProc so that the test can count them.
LRESULT ownerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER && runningDialog != nullptr) {
        // Stopped before the dialog ends, so the timer fires once and the count of 1 holds.
        KillTimer(hwnd, wParam);
        EndDialog(runningDialog, 55);
    }
    return recordingProc(hwnd, msg, wParam, lParam);
}

TEST_F(DialogTest, TheModalLoopDispatchesTimersAndPaintOfOtherWindows) {
    SetWindowLong(owner, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ownerProc));
    // Forgets what the owner received while it was set up, so the counts cover the modal loop
    // only.
    clearReceived();
    // The callback returns with the dialog still open. Only a loop that dispatches the owner's
    // messages can reach the timer, so a result of 55 proves that it does.
    int result = run("PICK", [&](HWND h) {
        runningDialog = h;
        InvalidateRect(owner, nullptr, TRUE);
        SetTimer(owner, 3, 10, nullptr);
    });
    // The handle is dead by now, and a later WM_TIMER must not try to end it.
    runningDialog = nullptr;
    EXPECT_EQ(result, 55);
    EXPECT_EQ(messagesFor(owner, WM_TIMER).size(), 1u);
    EXPECT_FALSE(messagesFor(owner, WM_PAINT).empty());
}

TEST_F(DialogTest, ADialogWithoutCaptionDrawsItsOwnFrame) {
    QImage shot;
    int result = run(MAKEINTRESOURCE(1), [&](HWND h) {
        shot = platform::testing::grabWindow(h);
        // Escape becomes IDCANCEL, which the procedure's default answer turns into 20.
        QTest::keyClick(item(h, kIdGo), Qt::Key_Escape);
    });
    EXPECT_EQ(result, 20);
    ASSERT_FALSE(shot.isNull());
    // From the left edge inwards: the frame line at 0, the band in the caption colour at 2, and
    // the background by 6.
    EXPECT_EQ(pixelAt(shot, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(pixelAt(shot, 2, shot.height() / 2), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_EQ(pixelAt(shot, 6, 1 + shot.height() / 2), GetSysColor(COLOR_WINDOW));
}

TEST_F(DialogTest, QuitEndsTheDialogAndStaysForTheProgram) {
    // Nothing calls EndDialog here; the quit message alone has to break the modal loop.
    run("PICK", [](HWND) { PostQuitMessage(3); });
    MSG msg;
    // WM_QUIT must still be in the queue with its exit code, or the program's own loop would run
    // on after the dialog had closed.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(DialogTest, AutomaticButtonsMadeWithCreateWindowCheckThemselves) {
    UINT first = 9;
    UINT second = 9;
    UINT box = 9;
    int notified = 0;
    script.onCommand = [&](HWND h, int id, int) {
        // Counts only the three buttons made below, whose ids start at 501.
        notified += id >= 500 ? 1 : 0;
        if (id == IDCANCEL) {
            EndDialog(h, 0);
        }
    };
    run("BARE", [&](HWND h) {
        DWORD radio = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
        HINSTANCE i = inst();
        // WS_GROUP starts a group that runs to the next control with that style. One and Two
        // therefore share a group, so clicking Two clears One, while Box starts a group of its own
        // and affects neither.
        CreateWindow("BUTTON", "One", radio | WS_GROUP, 4, 40, 60, 16, h,
                     reinterpret_cast<HMENU>(501), i, nullptr);
        CreateWindow("BUTTON", "Two", radio, 4, 56, 60, 16, h, reinterpret_cast<HMENU>(502), i,
                     nullptr);
        CreateWindow("Button", "Box", WS_CHILD | BS_AUTOCHECKBOX | WS_GROUP, 4, 72, 60, 16, h,
                     reinterpret_cast<HMENU>(503), i, nullptr);
        clickButton(h, 501);
        clickButton(h, 502);
        clickButton(h, 503);
        first = IsDlgButtonChecked(h, 501);
        second = IsDlgButtonChecked(h, 502);
        box = IsDlgButtonChecked(h, 503);
        clickButton(h, IDCANCEL);  // none in this template: nothing happens
        // The notifications are input, which a posted message would overtake:
        // they are handled here before the dialog ends.
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        EndDialog(h, 0);
    });
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(box, 1u);
    EXPECT_EQ(notified, 3);
}

TEST_F(DialogTest, ControlTextCanBeSetAndRead) {
    std::string button;
    std::string label;
    run("PICK", [&](HWND h) {
        SetWindowText(GetDlgItem(h, kIdApply), "Change");
        SetWindowText(h, "Another caption");
        button = text(h, kIdApply);
        // Read from the Qt window, to show that the new caption reaches the window itself.
        label = topWidget(h)->windowTitle().toStdString();
        EndDialog(h, 0);
    });
    EXPECT_EQ(button, "Change");
    EXPECT_EQ(label, "Another caption");
}

}  // namespace

namespace {

// The dialog as the window manager is told about it: a dialog of its
// owner's window, of the template's size only, with no minimise or maximise
// button of Qt's own.
TEST_F(DialogTest, ADialogIsADialogOfItsOwnerOfAFixedSize) {
    // The cast gives both items the same type, which the list needs. The two templates cover a
    // dialog with a caption and one without.
    for (LPCSTR name : {static_cast<LPCSTR>("PICK"), MAKEINTRESOURCE(1)}) {
        QWidget* parent = nullptr;
        QSize minimum;
        QSize maximum;
        QSize size;
        Qt::WindowFlags flags;
        run(name, [&](HWND h) {
            QWidget* w = topWidget(h);
            // The Qt parent may be a widget inside the owner, so window() climbs to its top level
            // before the comparison.
            parent = w->parentWidget() ? w->parentWidget()->window() : nullptr;
            minimum = w->minimumSize();
            maximum = w->maximumSize();
            size = w->size();
            flags = w->windowFlags();
            EndDialog(h, 1);
        });
        EXPECT_EQ(parent, topWidget(owner));
        // The mask strips the hint bits and leaves the window type alone.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        // Without this, three empty sizes would be equal and pass.
        EXPECT_FALSE(size.isEmpty());
        // Equal minimum and maximum sizes are what stop a Qt window from being resized.
        EXPECT_EQ(minimum, size);
        EXPECT_EQ(maximum, size);
    }
}

// A dialog with a caption frames itself as on Windows 3.0: the modal frame,
// then the caption bar in a caption colour with the title in it, then the
// client area; a drag on the caption moves the dialog.
TEST_F(DialogTest, ACaptionedDialogDrawsItsCaptionAboveTheClientAreaAndMovesByIt) {
    QImage shot;
    QPoint client;
    QPoint before;
    QPoint after;
    QString title;
    run("PICK", [&](HWND h) {
        QWidget* w = topWidget(h);
        shot = platform::testing::grabWindow(h);
        // The client area's offset in the window: x is the width of the frame, y the frame and
        // caption together.
        client = item(h, kIdName)->parentWidget()->mapTo(w, QPoint(0, 0));
        title = w->windowTitle();
        before = w->pos();
        // Half way down the part above the client area, which falls on the caption bar.
        QPoint grip(w->width() / 2, client.y() / 2);
        QTest::mousePress(w, Qt::LeftButton, {}, grip);
        QTest::mouseMove(w, grip + QPoint(30, 20));
        // Positions are relative to the window. It has followed the pointer by 30, 20, so the
        // pointer is over the grip again when the button comes up.
        QTest::mouseRelease(w, Qt::LeftButton, {}, grip);
        after = w->pos();
        EndDialog(h, 0);
    });
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(title, "Pick One");
    // The modal frame is 4 pixels; the caption bar below it is a line of text
    // high at least.
    EXPECT_EQ(client.x(), 4);
    EXPECT_GE(client.y(), 4 + QFontMetrics(QApplication::font()).height() / 2);
    EXPECT_EQ(pixelAt(shot, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
    // Just inside the frame and left of the title. Either caption colour will do, as the dialog
    // may not be the active window during the test.
    COLORREF bar = pixelAt(shot, 5, 5);
    EXPECT_TRUE(bar == GetSysColor(COLOR_ACTIVECAPTION) ||
                bar == GetSysColor(COLOR_INACTIVECAPTION));
    // The title's pixels: some of the bar's middle row is not the bar's colour.
    int text = 0;
    // Leaves out five pixels at each end so that the frame is not counted as part of the title.
    for (int x = 5; x < shot.width() - 5; ++x) {
        text += pixelAt(shot, x, client.y() / 2 + 1) != bar ? 1 : 0;
    }
    EXPECT_GT(text, 5);
    EXPECT_EQ(pixelAt(shot, client.x() + 1, client.y() + 1), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(after - before, QPoint(30, 20));
}

// The Motif hints by the dialog's style: (flags, functions, decorations).
struct HintsCase {
    DWORD style;
    uint32_t flags;
    uint32_t functions;
    uint32_t decorations;
};

// Needs no fixture with windows, because the hints are worked out from the style alone.
class MotifHintsTest : public ::testing::TestWithParam<HintsCase> {};

TEST_P(MotifHintsTest, TheStyleGivesTheFunctionsAndDecorations) {
    const HintsCase& c = GetParam();
    platform::detail::MotifHints h = platform::detail::dialogMotifHints(c.style);
    EXPECT_EQ(h.flags, c.flags);
    EXPECT_EQ(h.functions, c.functions);
    EXPECT_EQ(h.decorations, c.decorations);
    // These two stay zero for every style tested, so the cases do not list them.
    EXPECT_EQ(h.inputMode, 0u);
    EXPECT_EQ(h.status, 0u);
}

// The flags are 0x3 in each case, even where functions and decorations are both zero. The system
// menu adds 0x20 for closing to the 0x4 for moving, which makes 0x24.
INSTANTIATE_TEST_SUITE_P(Styles, MotifHintsTest,
                         ::testing::Values(
                             // A caption and a modal frame: moved only; no decoration (the dialog
                             // draws its own).
                             HintsCase{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0x3, 0x4, 0x0},
                             // With a system menu (a message box): also closed.
                             HintsCase{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0x3,
                                       0x24, 0x0},
                             // No caption (the About box): nothing, and no decoration.
                             HintsCase{WS_POPUP | WS_DLGFRAME, 0x3, 0x0, 0x0}));

}  // namespace
