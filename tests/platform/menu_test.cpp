// Menus: built from a template, checked and greyed by command and by
// position, shown in the Qt menu bar as set, and picked as input.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "platform_test.h"
#include "test_resources.h"

using namespace platformtest;
using platform::testing::menuItemText;

namespace {

// Tests menus from two sides: through the menu calls on a handle, and through the Qt actions that
// show the same menu in a window's bar. inst() supplies a fixed non-null instance handle for the
// LoadMenu calls. Tests of the calls alone load their own copy, while tests of the bar start from
// withMenu() and change the handle that GetMenu returns. Changes of state must show in the bar at
// once, but a pick becomes a WM_COMMAND that arrives only after drain().
HINSTANCE inst() {
    return reinterpret_cast<HINSTANCE>(1);
}

class MenuTest : public PlatformTest {
  protected:
    // Clears the record after draining, so that a test counts only the commands it causes itself.
    HWND withMenu() {
        HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 400, 240, "MAIN");
        drain();
        clearReceived();
        return hwnd;
    }
    // Looks the bar up on each call, so a test sees the bar the window has now, or null if it has
    // none.
    static QMenuBar* bar(HWND hwnd) { return topWidget(hwnd)->findChild<QMenuBar*>(); }
    // The Qt action that shows a command in the window's menu bar.
    static QAction* action(HWND hwnd, const QString& text) {
        // The text must match exactly, with its ampersand: "&Open" is found, "Open" is not. The
        // result is null if there is no bar or no such item.
        QMenuBar* b = bar(hwnd);
        if (b == nullptr) {
            return nullptr;
        }
        for (QAction* a : b->findChildren<QAction*>()) {
            if (a->text() == text) {
                return a;
            }
        }
        // A second pass through the lists of the menus finds an action that a menu shows without
        // the action being a child of the bar.
        for (QMenu* m : b->findChildren<QMenu*>()) {
            for (QAction* a : m->actions()) {
                if (a->text() == text) {
                    return a;
                }
            }
        }
        return nullptr;
    }
};

TEST_F(MenuTest, LoadMenuBuildsTheTreeOfTheTemplate) {
    HMENU menu = LoadMenu(inst(), "main");  // names without regard to case
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuItemText(menu, kCmdOpen), "&Open");
    EXPECT_EQ(menuItemText(menu, kCmdHigh), "&High");  // two popups deep
    EXPECT_EQ(menuItemText(menu, kCmdRun), "&Run");
    // An unknown command gives an empty text, not an error.
    EXPECT_EQ(menuItemText(menu, 999), "");
    // GetSubMenu counts positions from 0: File is 0, Edit 1 and Run 2.
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetSubMenu(menu, 2), nullptr);  // a command, not a popup
    // The command sits inside a popup, yet the search starts from the top menu. The mask leaves
    // out the other state bits.
    EXPECT_EQ(GetMenuState(menu, kCmdSave, MF_BYCOMMAND) & MF_CHECKED,
              static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(menu, kCmdPaste, MF_BYCOMMAND) & MF_GRAYED,
              static_cast<UINT>(MF_GRAYED));
    // A separator is addressed by its position, here the third entry of File.
    EXPECT_EQ(GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    // Compared without a mask, because -1 has every bit set and would otherwise pass for checked
    // and greyed at once.
    EXPECT_EQ(GetMenuState(menu, 999, MF_BYCOMMAND), static_cast<UINT>(-1));
    // A menu can also be named by number, either through MAKEINTRESOURCE or as text after a "#".
    EXPECT_NE(LoadMenu(inst(), MAKEINTRESOURCE(2)), nullptr);
    EXPECT_NE(LoadMenu(inst(), "#1"), nullptr);
    EXPECT_EQ(LoadMenu(inst(), "NOSUCH"), nullptr);
    // Every load is a fresh menu.
    HMENU again = LoadMenu(inst(), "MAIN");
    // Checks an item in the second copy, then reads the first: a shared tree would show the mark
    // in both.
    CheckMenuItem(again, kCmdOpen, MF_CHECKED);
    EXPECT_EQ(GetMenuState(menu, kCmdOpen, MF_BYCOMMAND) & MF_CHECKED, 0u);
}

TEST_F(MenuTest, CheckByCommandAndByPositionReturnsThePreviousState) {
    HMENU menu = LoadMenu(inst(), "MAIN");
    // The template has Save checked, so the first call reports MF_CHECKED. The second reports what
    // the first left behind.
    EXPECT_EQ(CheckMenuItem(menu, kCmdSave, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(menu, kCmdSave, MF_BYCOMMAND | MF_UNCHECKED), MF_UNCHECKED);
    HMENU file = GetSubMenu(menu, 0);
    // Position 0 of File is Open, so the next check reads the same item back by command from the
    // top menu.
    EXPECT_EQ(CheckMenuItem(file, 0, MF_BYPOSITION | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(GetMenuState(menu, kCmdOpen, MF_BYCOMMAND) & MF_CHECKED,
              static_cast<UINT>(MF_CHECKED));
    // MF_BYCOMMAND is 0, so leaving it out still means a search by command.
    EXPECT_EQ(CheckMenuItem(menu, 999, MF_CHECKED), -1);
    EXPECT_EQ(CheckMenuItem(file, 9, MF_BYPOSITION | MF_CHECKED), -1);
}

TEST_F(MenuTest, EnableByCommandAndByPosition) {
    HMENU menu = LoadMenu(inst(), "MAIN");
    EXPECT_EQ(EnableMenuItem(menu, kCmdPaste, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(menu, kCmdCut, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    // Position 1 of the top menu is the Edit popup, which is greyed as a whole.
    EXPECT_EQ(EnableMenuItem(menu, 1, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
    // Greying must add its bit without losing the one that marks the entry as a popup.
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & (MF_GRAYED | MF_POPUP),
              static_cast<UINT>(MF_GRAYED | MF_POPUP));
    EXPECT_EQ(EnableMenuItem(menu, 999, MF_GRAYED), -1);
}

TEST_F(MenuTest, TheClassMenuBecomesTheMenuBar) {
    HWND hwnd = withMenu();
    ASSERT_NE(GetMenu(hwnd), nullptr);
    ASSERT_NE(bar(hwnd), nullptr);
    QList<QAction*> top = bar(hwnd)->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), QString("&File"));
    EXPECT_EQ(top[2]->text(), QString("&Run"));
    QAction* save = action(hwnd, "&Save");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isChecked());
    QAction* paste = action(hwnd, "&Paste");
    ASSERT_NE(paste, nullptr);
    EXPECT_FALSE(paste->isEnabled());
    QAction* open = action(hwnd, "&Open");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isCheckable());  // an unchecked item shows no mark
}

TEST_F(MenuTest, TheMenuBarShowsChangesAtOnce) {
    HWND hwnd = withMenu();
    // The window's own handle is needed here, since a menu loaded anew would be a separate copy
    // that the bar does not show.
    HMENU menu = GetMenu(hwnd);
    CheckMenuItem(menu, kCmdOpen, MF_BYCOMMAND | MF_CHECKED);
    EnableMenuItem(menu, kCmdCut, MF_BYCOMMAND | MF_GRAYED);
    EnableMenuItem(menu, 1, MF_BYPOSITION | MF_GRAYED);  // the whole Edit popup
    // Checked before DrawMenuBar is called, so the bar must have followed the changes without it.
    EXPECT_TRUE(action(hwnd, "&Open")->isChecked());
    EXPECT_FALSE(action(hwnd, "&Cut")->isEnabled());
    EXPECT_FALSE(bar(hwnd)->actions()[1]->isEnabled());
    CheckMenuItem(menu, kCmdOpen, MF_BYCOMMAND | MF_UNCHECKED);
    EnableMenuItem(menu, 1, MF_BYPOSITION | MF_ENABLED);
    DrawMenuBar(hwnd);
    EXPECT_FALSE(action(hwnd, "&Open")->isChecked());
    EXPECT_TRUE(bar(hwnd)->actions()[1]->isEnabled());
}

TEST_F(MenuTest, APickPostsWmCommandAsInput) {
    HWND hwnd = withMenu();
    // Triggering the action stands in for the user's pick, with no popup opened.
    action(hwnd, "&Open")->trigger();
    bar(hwnd)->actions()[2]->trigger();  // "Run", straight on the bar
    EXPECT_TRUE(messages(WM_COMMAND).empty());
    drain();
    std::vector<Received> commands = messages(WM_COMMAND);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].wParam, kCmdOpen);
    EXPECT_EQ(commands[0].lParam, 0);
    EXPECT_EQ(commands[1].wParam, kCmdRun);
}

TEST_F(MenuTest, PickingACheckedItemLeavesTheCheckToTheProgram) {
    HWND hwnd = withMenu();
    QAction* save = action(hwnd, "&Save");
    // Qt flips a checkable action when it is triggered, which would clear the mark on Save. Both
    // the action and the menu must still say checked, since changing it is up to the program.
    save->trigger();
    EXPECT_TRUE(save->isChecked());
    EXPECT_EQ(GetMenuState(GetMenu(hwnd), kCmdSave, MF_BYCOMMAND) & MF_CHECKED,
              static_cast<UINT>(MF_CHECKED));
}

// The text in what names the test case and also explains a failure; posted tells whether the pick
// should give a command.
struct PickCase {
    const char* what;
    int id;
    bool posted;
};

class PickTest : public MenuTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickTest, OnlyWhatAUserCouldPickIsPosted) {
    HWND hwnd = withMenu();
    HMENU menu = GetMenu(hwnd);
    // Only the popup is greyed, not Cut or High themselves, so those cases show that a greyed
    // parent blocks the items below it at either depth.
    EnableMenuItem(menu, 1, MF_BYPOSITION | MF_GRAYED);  // Edit, with Cut and Level
    platform::testing::postMenuPick(hwnd, static_cast<UINT>(GetParam().id));
    drain();
    EXPECT_EQ(messages(WM_COMMAND).size(), GetParam().posted ? 1u : 0u) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Items, PickTest,
                         ::testing::Values(PickCase{"enabled item", kCmdOpen, true},
                                           PickCase{"item on the bar", kCmdRun, true},
                                           PickCase{"greyed item", kCmdPaste, false},
                                           PickCase{"in a greyed popup", kCmdCut, false},
                                           PickCase{"deeper in it", kCmdHigh, false},
                                           PickCase{"no such item", 999, false}),
                         [](const auto& info) { return caseName(info.param.what); });

TEST_F(MenuTest, SetMenuReplacesTheBarAtOnce) {
    HWND hwnd = withMenu();
    HMENU other = LoadMenu(inst(), "OTHER");
    EXPECT_TRUE(SetMenu(hwnd, other));
    EXPECT_EQ(GetMenu(hwnd), other);
    // The bar is fetched again after SetMenu, so no pointer from before the change is used.
    ASSERT_NE(bar(hwnd), nullptr);
    ASSERT_EQ(bar(hwnd)->actions().size(), 1);
    EXPECT_EQ(bar(hwnd)->actions()[0]->text(), QString("&Back"));
    bar(hwnd)->actions()[0]->trigger();
    drain();
    ASSERT_EQ(messages(WM_COMMAND).size(), 1u);
    EXPECT_EQ(messages(WM_COMMAND)[0].wParam, kCmdBack);
    // No menu at all: the bar goes and the client area grows.
    RECT before;
    GetClientRect(hwnd, &before);
    EXPECT_TRUE(SetMenu(hwnd, nullptr));
    RECT after;
    GetClientRect(hwnd, &after);
    // A client rectangle starts at 0, so its bottom is its height, which gains the room the bar
    // took up.
    EXPECT_GT(after.bottom, before.bottom);
    EXPECT_EQ(GetMenu(hwnd), nullptr);
}

}  // namespace
