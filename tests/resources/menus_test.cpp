// The menus "X10" and "MONITOR": texts, ids, nesting, order and template flags.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "lookup.h"
#include "resources/ids.h"

namespace {

using restest::FindMenu;
using restest::Items;
using restest::Text;

// One command item with the popups it sits in ("&Direct/&Dim").
struct Command {
    // Texts of the enclosing popups joined by "/", without the command's own text; empty for a
    // command directly on the bar.
    std::string path;
    // Points into the resource table, so it stays valid when the vector holding the command grows.
    const MENUITEMDEF* item;
};

// Walks the tree depth first and appends to out in menu order. Popups only lengthen the path and
// separators are dropped, so what remains is what can carry a command id.
void Collect(std::span<const MENUITEMDEF> items, const std::string& path,
             std::vector<Command>& out) {
    for (const MENUITEMDEF& item : items) {
        if (item.flags & MF_POPUP) {
            // The empty case avoids a leading slash: "&Direct" on the bar gives "&Direct", and
            // "&Dim" inside it gives "&Direct/&Dim".
            Collect(Items(item), path.empty() ? Text(item.text) : path + "/" + Text(item.text),
                    out);
        } else if (!(item.flags & MF_SEPARATOR)) {
            out.push_back({path, &item});
        }
    }
}

std::vector<Command> Commands(const MENUDEF& menu) {
    std::vector<Command> out;
    Collect(Items(menu), "", out);
    return out;
}

// Searches the one level it is given and compares the text exactly, ampersand and case included. A
// nested popup takes two calls, one for the parent and one for its items.
const MENUITEMDEF* FindPopup(std::span<const MENUITEMDEF> items, const std::string& text) {
    for (const MENUITEMDEF& item : items) {
        if ((item.flags & MF_POPUP) && Text(item.text) == text) {
            return &item;
        }
    }
    return nullptr;
}

// Texts of a popup's items in order; "-" for a separator, ">" before a popup.
std::vector<std::string> Layout(std::span<const MENUITEMDEF> items) {
    std::vector<std::string> out;
    for (const MENUITEMDEF& item : items) {
        // Separators are sorted out first because they have no text; Text would turn them into
        // "(null)".
        if (item.flags & MF_SEPARATOR) {
            out.push_back("-");
        } else if (item.flags & MF_POPUP) {
            out.push_back(">" + Text(item.text));
        } else {
            out.push_back(Text(item.text));
        }
    }
    return out;
}

// Checks each item against the rules of its kind and recurses into popups. A failed ASSERT leaves
// only the current call, so the levels above carry on with their remaining items.
void ExpectWellFormed(std::span<const MENUITEMDEF> items) {
    for (const MENUITEMDEF& item : items) {
        SCOPED_TRACE(Text(item.text));
        if (item.flags & MF_SEPARATOR) {
            EXPECT_EQ(item.text, nullptr);
            EXPECT_EQ(item.id, 0u);
            EXPECT_EQ(item.popup, nullptr);
        } else if (item.flags & MF_POPUP) {
            ASSERT_NE(item.text, nullptr);
            EXPECT_EQ(item.id, 0u);
            // Must be fatal: the recursion below reads through this pointer.
            ASSERT_NE(item.popup, nullptr);
            EXPECT_GT(item.popupCount, 0);
            ExpectWellFormed(Items(item));
        } else {
            ASSERT_NE(item.text, nullptr);
            EXPECT_NE(item.id, 0u);
            EXPECT_EQ(item.popup, nullptr);
            EXPECT_EQ(item.popupCount, 0);
        }
    }
}

// Looks both menus up before each test. A fatal failure in SetUp keeps the test body from running,
// so the tests may dereference both pointers unchecked.
class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        main_ = FindMenu("X10");
        monitor_ = FindMenu("MONITOR");
        ASSERT_NE(main_, nullptr);
        ASSERT_NE(monitor_, nullptr);
    }
    const MENUDEF* main_ = nullptr;
    const MENUDEF* monitor_ = nullptr;
};

TEST_F(MenuTest, NumbersAndNames) {
    EXPECT_EQ(restest::Menus().size(), 2u);
    EXPECT_EQ(main_->number, 1);
    EXPECT_EQ(monitor_->number, 2);
    // The window class asks for its menu through the application name.
    EXPECT_EQ(FindMenu("x10"), main_);
    // Comparing addresses shows that the differently cased name finds the very same entry, not
    // just a similar one.
    EXPECT_EQ(FindMenu("Monitor"), monitor_);
}

TEST_F(MenuTest, ItemsAreWellFormed) {
    ExpectWellFormed(Items(*main_));
    ExpectWellFormed(Items(*monitor_));
}

TEST_F(MenuTest, MainMenuBarOrder) {
    const std::vector<std::string> bar = {">&File",      ">&Edit",   ">&Direct", ">&AllUnits",
                                          ">&Interface", "&Monitor", "&Help"};
    EXPECT_EQ(Layout(Items(*main_)), bar);
    // The unit commands are greyed by the position of "&Direct" on the bar.
    ASSERT_GE(main_->count, 3);
    EXPECT_STREQ(main_->items[2].text, "&Direct");
    // Layout compares texts only, so the ids of the two plain commands on the bar are checked
    // separately.
    EXPECT_EQ(main_->items[5].id, static_cast<UINT>(IDM_MONITOR));
    EXPECT_EQ(main_->items[6].id, static_cast<UINT>(IDM_HELP));
}

TEST_F(MenuTest, MainMenuPopupLayouts) {
    const std::map<std::string, std::vector<std::string>> layouts = {
        {"&File", {"A&bout...", "&Exit"}},
        {"&Edit", {"&Add", "&Del", "&Change"}},
        {"&Direct", {"O&n", "O&ff", ">&Dim", "F&ade", "&Up"}},
        {"&AllUnits",
         {"All Units O&n", "All Units O&ff", ">All Lamps &Dim", "All Lamps F&ade", "-",
          "All Uni&ts On - Housecode", "All Unit&s Off - Housecode", ">All Lamps D&im - Housecode",
          "All Lamps F&ade - Housecode"}},
        {"&Interface", {"COM&1:", "COM&2:", "COM&3:", "COM&4:", "-", "&Clock", "&HouseCode"}},
    };
    // Whole vectors are compared, so an added, missing or moved item fails as well as a changed
    // text. Submenus show up here only by name; their levels are checked in DimMenuTest.
    for (const auto& [popup, layout] : layouts) {
        SCOPED_TRACE(popup);
        const MENUITEMDEF* item = FindPopup(Items(*main_), popup);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Layout(Items(*item)), layout);
    }
}

struct CommandCase {
    UINT id;
    const char* path;
    const char* text;
};

// Every command of the main menu apart from the dim levels.
const CommandCase kMainCommands[] = {
    {IDM_ABOUT, "&File", "A&bout..."},
    {IDM_EXIT, "&File", "&Exit"},
    {IDM_ADD, "&Edit", "&Add"},
    {IDM_DEL, "&Edit", "&Del"},
    {IDM_CHANGE, "&Edit", "&Change"},
    {IDM_ON, "&Direct", "O&n"},
    {IDM_OFF, "&Direct", "O&ff"},
    {IDM_FADE, "&Direct", "F&ade"},
    {IDM_UP, "&Direct", "&Up"},
    {IDM_ALLON, "&AllUnits", "All Units O&n"},
    {IDM_ALLOFF, "&AllUnits", "All Units O&ff"},
    {IDM_ALLFADE, "&AllUnits", "All Lamps F&ade"},
    {IDM_ALLON_HC, "&AllUnits", "All Uni&ts On - Housecode"},
    {IDM_ALLOFF_HC, "&AllUnits", "All Unit&s Off - Housecode"},
    {IDM_ALLFADE_HC, "&AllUnits", "All Lamps F&ade - Housecode"},
    {240, "&Interface", "COM&1:"},
    {241, "&Interface", "COM&2:"},
    {242, "&Interface", "COM&3:"},
    {243, "&Interface", "COM&4:"},
    {IDM_CLOCK, "&Interface", "&Clock"},
    {IDM_HOUSECODE, "&Interface", "&HouseCode"},
    {IDM_MONITOR, "", "&Monitor"},
    {IDM_HELP, "", "&Help"},
};

TEST_F(MenuTest, MainMenuCommandsOncePerMenu) {
    const std::vector<Command> commands = Commands(*main_);
    for (const CommandCase& c : kMainCommands) {
        SCOPED_TRACE(c.id);
        // Counting instead of stopping at the first hit tells a missing command (0) from a
        // duplicated id (2 or more).
        int found = 0;
        for (const Command& cmd : commands) {
            if (cmd.item->id == c.id) {
                ++found;
                EXPECT_EQ(cmd.path, c.path);
                EXPECT_STREQ(cmd.item->text, c.text);
            }
        }
        EXPECT_EQ(found, 1);
    }
    // 23 plain commands and three dim submenus of 16 levels each.
    EXPECT_EQ(commands.size(), std::size(kMainCommands) + 3 * 16);
}

TEST_F(MenuTest, CommandIdsAreUniqueWithinEachMenu) {
    for (const MENUDEF* menu : {main_, monitor_}) {
        SCOPED_TRACE(menu->name);
        // A fresh map for each menu: the same id may appear in both menus, but not twice in one.
        std::map<UINT, int> seen;
        for (const Command& cmd : Commands(*menu)) {
            ++seen[cmd.item->id];
        }
        for (const auto& [id, count] : seen) {
            EXPECT_EQ(count, 1) << "id " << id;
        }
    }
}

TEST_F(MenuTest, EveryCommandHasOneMnemonic) {
    for (const MENUDEF* menu : {main_, monitor_}) {
        for (const Command& cmd : Commands(*menu)) {
            const std::string text = cmd.item->text;
            SCOPED_TRACE(text);
            const auto amp = text.find('&');
            ASSERT_NE(amp, std::string::npos);
            // Something must follow the ampersand. In "COM&1:" it sits at 3, and 4 is below the
            // length of 6. A second ampersand fails the next check, even a doubled one.
            EXPECT_LT(amp + 1, text.size());
            EXPECT_EQ(text.find('&', amp + 1), std::string::npos);
        }
    }
}

TEST_F(MenuTest, MainMenuHasNoCheckedOrGreyedItems) {
    for (const Command& cmd : Commands(*main_)) {
        SCOPED_TRACE(cmd.item->text);
        // Commands leaves popups out, so only the flags of the commands themselves are tested
        // here.
        EXPECT_EQ(cmd.item->flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED), 0u);
    }
}

// The expected text of dim level n, worked out from the level itself.
std::string DimText(int level) {
    // Levels 0 and 15 carry a word besides their digit and are handled first; the rest are a bare
    // hexadecimal digit.
    if (level == 0) {
        return "&0 (Bright)";
    }
    if (level == 15) {
        return "&f (Dim)";
    }
    // Letters start at ten: level 9 gives "&9", level 10 gives 'a' + 0 and so "&a", level 14 gives
    // "&e".
    const char digit =
        level < 10 ? static_cast<char>('0' + level) : static_cast<char>('a' + level - 10);
    return std::string("&") + digit;
}

// One dim submenu: the popup on the bar, the popup inside it, and the id of its level 0. The label
// serves only to name the test.
struct DimCase {
    const char* label;
    const char* parent;
    const char* popup;
    UINT first;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const DimCase& c, std::ostream* os) {
    *os << c.label;
}

// MenuTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DimMenuTest : public MenuTest, public ::testing::WithParamInterface<DimCase> {};

TEST_P(DimMenuTest, SixteenLevelsFromFirstId) {
    const DimCase& c = GetParam();
    const MENUITEMDEF* parent = FindPopup(Items(*main_), c.parent);
    ASSERT_NE(parent, nullptr);
    const MENUITEMDEF* dim = FindPopup(Items(*parent), c.popup);
    ASSERT_NE(dim, nullptr);
    // Fatal because the loop indexes the array directly up to 15.
    ASSERT_EQ(dim->popupCount, 16);
    for (int level = 0; level < 16; ++level) {
        SCOPED_TRACE(level);
        const MENUITEMDEF& item = dim->popup[level];
        // The id encodes the level as an offset: with a first id of 256, level 15 must be 271,
        // just before the next submenu starts at 272.
        EXPECT_EQ(item.id, c.first + level);
        EXPECT_EQ(Text(item.text), DimText(level));
        EXPECT_EQ(item.flags, 0u);
    }
}

// Test names may not contain spaces or ampersands, hence the plain labels instead of the menu
// texts.
INSTANTIATE_TEST_SUITE_P(Submenus, DimMenuTest,
                         ::testing::Values(DimCase{"Direct", "&Direct", "&Dim", 256},
                                           DimCase{"AllLamps", "&AllUnits", "All Lamps &Dim", 272},
                                           DimCase{"AllLampsHousecode", "&AllUnits",
                                                   "All Lamps D&im - Housecode", 288}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MenuTest, MonitorMenu) {
    const std::vector<std::string> bar = {">&Options", "&Back"};
    EXPECT_EQ(Layout(Items(*monitor_)), bar);
    // Stops the test before items[1] is read from a menu that is too short.
    ASSERT_EQ(monitor_->count, 2);
    EXPECT_EQ(monitor_->items[1].id, static_cast<UINT>(IDM_BACK));

    const MENUITEMDEF* options = FindPopup(Items(*monitor_), "&Options");
    ASSERT_NE(options, nullptr);
    const std::vector<std::string> layout = {"&Date Stamp", "&Time Stamp", "-", "Clear&Screen"};
    EXPECT_EQ(Layout(Items(*options)), layout);
    // Guards the fixed indexes below. Index 2 is the separator, so the commands sit at 0, 1 and 3.
    ASSERT_EQ(options->popupCount, 4);
    EXPECT_EQ(options->popup[0].id, static_cast<UINT>(IDM_DATESTAMP));
    EXPECT_EQ(options->popup[1].id, static_cast<UINT>(IDM_TIMESTAMP));
    EXPECT_EQ(options->popup[3].id, static_cast<UINT>(IDM_CLEARSCREEN));
    // Both stamps start checked; nothing else is checked or greyed.
    EXPECT_EQ(options->popup[0].flags, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(options->popup[1].flags, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(options->popup[3].flags, 0u);
    EXPECT_EQ(monitor_->items[1].flags, 0u);
}

}  // namespace
