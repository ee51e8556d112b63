// The four dialog templates: frames, every control in template order, and
// the rules that hold across them (plain radios, one default button, controls
// inside their dialog and their group box, icon controls naming real icons).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lookup.h"
#include "resources/ids.h"

namespace {

using restest::FindDialog;
using restest::Items;
using restest::Text;

// One control as the template should hold it.
struct Row {
    std::string cls;
    std::string text;
    int id;
    // The whole style word is compared for equality, so a row must give the control's kind in the
    // low four bits as well as each window bit.
    DWORD style;
    int x, y, cx, cy;
};

// Builds a mnemonic label by counting on from first: Letter('A', 15) gives "&P". The sum is an
// int, so it is cast back to char to be appended as a character.
std::string Letter(char first, int k) {
    return std::string("&") + static_cast<char>(first + k);
}

// Adds BS_RADIOBUTTON itself, so callers pass only the extra bits, such as WS_GROUP on the first
// radio of a group, or 0.
Row RadioRow(const std::string& text, int id, DWORD style, int x, int y, int cx, int cy) {
    return {"BUTTON", text, id, static_cast<DWORD>(BS_RADIOBUTTON | style), x, y, cx, cy};
}

// Each text spans the dialog's full width of 154 units, so SS_CENTER centres it in the box. The
// texts share the id -1, which leaves position in the list as the way to tell them apart.
std::vector<Row> AboutRows() {
    return {
        {"STATIC", "X10 Power Line Control", -1, SS_CENTER | WS_GROUP, 0, 5, 154, 8},
        {"STATIC", "Version 1.0, 08/91", -1, SS_CENTER | WS_GROUP, 0, 14, 154, 8},
        {"STATIC", "Copyright (c) 2026 The X10 developers", -1, SS_CENTER | WS_GROUP, 0, 34, 154,
         8},
        {"STATIC", "Portions built on Qt, (c) The Qt Company", -1, SS_CENTER | WS_GROUP, 0, 47, 154,
         8},
        {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 61, 75, 32, 14},
    };
}

// The order of the rows matters, not just their content: ControlsInTemplateOrder pairs them with
// the template by index. That is why the button with id 154 comes first although it sits lowest in
// the dialog.
std::vector<Row> ClockRows() {
    std::vector<Row> rows = {{"BUTTON", "", 154, WS_TABSTOP, 15, 81, 81, 14}};
    const char* days[] = {"&Mon", "&Tue", "&Wed", "T&hu", "&Fri", "&Sat", "S&un"};
    for (int d = 0; d < 7; ++d) {
        // Days are 8 units high and 8 apart, so neighbours touch without overlapping: Monday
        // covers y 2 to 10, Tuesday 10 to 18. Only Monday carries WS_GROUP; the group runs on
        // until AM opens the next one.
        rows.push_back(RadioRow(days[d], 155 + d, d == 0 ? WS_GROUP | WS_TABSTOP : 0, 15, 2 + 8 * d,
                                d == 0 ? 24 : 28, 8));
    }
    rows.push_back(RadioRow("&AM", 152, WS_GROUP | WS_TABSTOP, 77, 13, 21, 12));
    rows.push_back(RadioRow("&PM", 153, 0, 77, 25, 21, 12));
    rows.push_back({"STATIC", "Time:", 151, SS_LEFT | WS_GROUP, 54, 39, 20, 12});
    rows.push_back({"EDIT", "", 150, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_AUTOVSCROLL, 75,
                    37, 24, 12});
    rows.push_back({"BUTTON", "Change", IDOK, WS_TABSTOP, 15, 63, 32, 12});
    rows.push_back({"BUTTON", "Cancel", IDCANCEL, WS_GROUP | WS_TABSTOP, 64, 63, 32, 12});
    return rows;
}

std::vector<Row> HouseCodeRows() {
    std::vector<Row> rows;
    // Two columns of eight: k / 8 picks the column and k % 8 the line. For k = 15 this gives "&P",
    // id 115, x 42 and y 6 + 12 * 7 = 90, ending at 102 in a dialog 108 high.
    for (int k = 0; k < 16; ++k) {
        rows.push_back(
            RadioRow(Letter('A', k), 100 + k, 0, k < 8 ? 9 : 42, 6 + 12 * (k % 8), 21, 12));
    }
    // Cancel precedes Change in the template although it lies below it on screen; swapping the two
    // rows breaks the comparison by index.
    rows.push_back({"BUTTON", "Cancel", IDCANCEL, WS_TABSTOP, 71, 58, 31, 12});
    rows.push_back({"BUTTON", "Change", IDOK, WS_TABSTOP, 71, 26, 31, 12});
    return rows;
}

// Each group box is listed ahead of the radios it encloses. The ids form separate runs, 100 to
// 115, 200 to 215 and 230 to 234, which UnitRadiosSitInTheirGroupBoxes uses to match radios to
// boxes.
std::vector<Row> UnitRows() {
    std::vector<Row> rows;
    rows.push_back({"BUTTON", "HouseCode", 116, BS_GROUPBOX | WS_GROUP, 45, 0, 47, 112});
    for (int k = 0; k < 16; ++k) {
        rows.push_back(RadioRow(Letter('A', k), 100 + k, k == 0 ? WS_GROUP : 0, k < 8 ? 47 : 68,
                                13 + 12 * (k % 8), 21, 12));
    }
    rows.push_back({"BUTTON", "Unit(s)", 133, BS_GROUPBOX | WS_GROUP, 99, 0, 44, 112});
    for (int k = 0; k < 16; ++k) {
        // A mnemonic is a single character, so only 1 to 9 get an ampersand: k = 8 gives "&9", k =
        // 9 gives plain "10".
        const std::string text = k < 9 ? "&" + std::to_string(k + 1) : std::to_string(k + 1);
        rows.push_back(RadioRow(text, 200 + k, k == 0 ? WS_GROUP : 0, k < 8 ? 101 : 122,
                                13 + 12 * (k % 8), k < 8 ? 21 : 18, 12));
    }
    rows.push_back({"BUTTON", "Type", 225, BS_GROUPBOX | WS_GROUP, 149, 0, 68, 130});
    for (int k = 0; k < 5; ++k) {
        rows.push_back(RadioRow("->", 230 + k, k == 0 ? WS_GROUP : 0, 155, 13 + 24 * k, 20, 12));
    }
    const char* icons[] = {"LAMPON", "APPLON", "MISC", "CUSTOM1ON", "CUSTOM2ON"};
    for (int k = 0; k < 5; ++k) {
        // For an icon control the text is the name of the icon resource. The last four share the
        // id 241, so an icon can't be found by id alone.
        rows.push_back({"STATIC", icons[k], k == 0 ? 240 : 241,
                        static_cast<DWORD>(SS_ICON | (k == 0 ? WS_GROUP : 0)), 175, 10 + 24 * k, 17,
                        22});
    }
    rows.push_back({"STATIC", "Descr:", 221, SS_LEFT | WS_GROUP, 5, 119, 21, 12});
    rows.push_back({"EDIT", "", 222, WS_BORDER | WS_TABSTOP, 31, 118, 112, 12});
    rows.push_back({"BUTTON", "Add", 250, WS_GROUP | WS_TABSTOP, 5, 21, 32, 12});
    rows.push_back({"BUTTON", "OK", IDOK, WS_TABSTOP, 5, 41, 32, 12});
    rows.push_back({"BUTTON", "Cancel", IDCANCEL, WS_TABSTOP, 5, 62, 32, 12});
    return rows;
}

// The expected frame of one dialog, plus a function that builds its control rows when a test asks
// for them.
struct DialogCase {
    WORD number;
    const char* name;     // as the program asks for it; null: by number only
    const char* caption;  // null: no caption
    DWORD style;
    int x, y, cx, cy;
    std::vector<Row> (*rows)();
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << "dialog " << c.number;
}

const DialogCase kDialogCases[] = {
    {IDD_ABOUT, nullptr, nullptr, WS_POPUP | WS_DLGFRAME, 22, 17, 154, 94, AboutRows},
    {IDD_CLOCK, "Clock", "X10 Clock", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 35, 109, 107,
     ClockRows},
    {IDD_HCODE, "HCode", "Change X10 Base HouseCode", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 35,
     109, 108, HouseCodeRows},
    {IDD_UNITS, "Units", "Add an X10 Unit", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 39, 221, 140,
     UnitRows},
};

class DialogTest : public ::testing::TestWithParam<DialogCase> {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can dereference dialog_
    // without checking it again.
    void SetUp() override {
        dialog_ = FindDialog(GetParam().number);
        ASSERT_NE(dialog_, nullptr);
    }
    const DLGDEF* dialog_ = nullptr;
};

// The dialog was found by number in SetUp; looking it up by name must return the very same object,
// not merely an equal one.
TEST_P(DialogTest, FoundByNameOrNumberOnly) {
    const DialogCase& c = GetParam();
    if (c.name == nullptr) {
        EXPECT_EQ(dialog_->name, nullptr);
    } else {
        EXPECT_EQ(FindDialog(c.name), dialog_);
    }
}

TEST_P(DialogTest, Frame) {
    const DialogCase& c = GetParam();
    if (c.caption == nullptr) {
        EXPECT_EQ(dialog_->caption, nullptr);
    } else {
        EXPECT_STREQ(dialog_->caption, c.caption);
    }
    EXPECT_EQ(dialog_->style, c.style);
    // Given the equality above, this also guards the table: adding a system menu to both the table
    // and the template would still fail.
    EXPECT_EQ(dialog_->style & WS_SYSMENU, 0u);
    EXPECT_EQ(dialog_->x, c.x);
    EXPECT_EQ(dialog_->y, c.y);
    EXPECT_EQ(dialog_->cx, c.cx);
    EXPECT_EQ(dialog_->cy, c.cy);
}

TEST_P(DialogTest, ControlsInTemplateOrder) {
    const std::vector<Row> rows = GetParam().rows();
    // Fatal on purpose: with fewer controls than rows the loop below would read past the end of
    // items.
    ASSERT_EQ(dialog_->count, static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& want = rows[i];
        const DLGITEMDEF& got = dialog_->items[i];
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(want.id));
        EXPECT_EQ(Text(got.className), want.cls);
        EXPECT_EQ(Text(got.text), want.text);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
    }
}

TEST_P(DialogTest, ControlsLieInsideTheDialog) {
    for (const DLGITEMDEF& item : Items(*dialog_)) {
        SCOPED_TRACE(Text(item.text) + " id " + std::to_string(item.id));
        EXPECT_GE(item.x, 0);
        EXPECT_GE(item.y, 0);
        EXPECT_GT(item.cx, 0);
        EXPECT_GT(item.cy, 0);
        // Touching the edge is allowed: the About texts start at 0 and are 154 wide in a dialog
        // 154 wide.
        EXPECT_LE(item.x + item.cx, dialog_->cx);
        EXPECT_LE(item.y + item.cy, dialog_->cy);
    }
}

TEST_P(DialogTest, RadiosArePlainAndDoNotOverlap) {
    std::vector<const DLGITEMDEF*> radios;
    for (const DLGITEMDEF& item : Items(*dialog_)) {
        // The low four bits hold the kind of control, but their meaning depends on the class, so
        // the class has to be checked too.
        if (Text(item.className) == "BUTTON" && (item.style & 0x0F) == BS_RADIOBUTTON) {
            radios.push_back(&item);
        }
        // No automatic radio buttons: each dialog procedure sets the marks.
        EXPECT_NE(item.style & 0x0F, static_cast<DWORD>(BS_AUTORADIOBUTTON)) << item.id;
    }
    for (std::size_t i = 0; i < radios.size(); ++i) {
        for (std::size_t j = i + 1; j < radios.size(); ++j) {
            const DLGITEMDEF& a = *radios[i];
            const DLGITEMDEF& b = *radios[j];
            // Two rectangles are apart if one ends at or before the start of the other on either
            // axis. Shared edges count as apart, as with unit dialog columns that meet at x = 47 +
            // 21 = 68.
            const bool apart =
                a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + a.cy <= b.y || b.y + b.cy <= a.y;
            EXPECT_TRUE(apart) << "radios " << a.id << " and " << b.id << " overlap";
        }
    }
}

TEST_P(DialogTest, IconControlsNameExistingIcons) {
    for (const DLGITEMDEF& item : Items(*dialog_)) {
        // Dialogs without icon controls pass with nothing to check.
        if (Text(item.className) == "STATIC" && (item.style & 0x0F) == SS_ICON) {
            EXPECT_NE(restest::FindIcon(item.text), nullptr) << Text(item.text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, DialogTest, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) {
                             // The name becomes part of the test's name. The About box has a null
                             // name, from which a std::string must not be built, so it gets a
                             // literal.
                             return std::string(info.param.name ? info.param.name : "About");
                         });

// The two checks work together: with exactly four dialogs and each number from 1 to 4 found, no
// number can occur twice.
TEST(DialogTemplates, FourDialogsWithDistinctNumbers) {
    ASSERT_EQ(restest::Dialogs().size(), 4u);
    for (WORD number = 1; number <= 4; ++number) {
        EXPECT_NE(FindDialog(number), nullptr) << number;
    }
}

TEST(DialogTemplates, OnlyTheAboutBoxHasADefaultButton) {
    int defaults = 0;
    for (const DLGDEF& dialog : restest::Dialogs()) {
        for (const DLGITEMDEF& item : Items(dialog)) {
            if (Text(item.className) == "BUTTON" && (item.style & 0x0F) == BS_DEFPUSHBUTTON) {
                ++defaults;
                EXPECT_EQ(dialog.number, IDD_ABOUT);
                EXPECT_EQ(item.id, IDOK);
            }
        }
    }
    // Without the count, a template set with no default button at all would pass the loop
    // unnoticed.
    EXPECT_EQ(defaults, 1);
}

// Each radio of the unit dialog lies inside the group box of its kind.
TEST(DialogTemplates, UnitRadiosSitInTheirGroupBoxes) {
    // The table spells this name "Units", so the test also depends on the lookup ignoring case.
    const DLGDEF* units = FindDialog("UNITS");
    ASSERT_NE(units, nullptr);
    // Returns null when no group box has the id; the caller asserts on that before using the
    // result.
    auto box = [&](int id) -> const DLGITEMDEF* {
        for (const DLGITEMDEF& item : Items(*units)) {
            if (item.id == id && (item.style & 0x0F) == BS_GROUPBOX) {
                return &item;
            }
        }
        return nullptr;
    };
    struct Range {
        int first, last, group;
    };
    for (const Range& r : {Range{100, 115, 116}, Range{200, 215, 133}, Range{230, 234, 225}}) {
        const DLGITEMDEF* group = box(r.group);
        ASSERT_NE(group, nullptr) << r.group;
        int radios = 0;
        for (const DLGITEMDEF& item : Items(*units)) {
            if (item.id < r.first || item.id > r.last || (item.style & 0x0F) != BS_RADIOBUTTON) {
                continue;
            }
            ++radios;
            SCOPED_TRACE(item.id);
            EXPECT_GE(item.x, group->x);
            EXPECT_GE(item.y, group->y);
            EXPECT_LE(item.x + item.cx, group->x + group->cx);
            EXPECT_LE(item.y + item.cy, group->y + group->cy);
        }
        // Keeps the loop from passing on missing radios: the ranges call for 16, 16 and 5.
        EXPECT_EQ(radios, r.last - r.first + 1);
    }
}

// Each type radio points at the icon on its right: the icon spans the radio's
// line and starts where the radio ends.
TEST(DialogTemplates, TypeRadiosPointAtTheirIcons) {
    const DLGDEF* units = FindDialog("UNITS");
    ASSERT_NE(units, nullptr);
    std::vector<const DLGITEMDEF*> radios, icons;
    for (const DLGITEMDEF& item : Items(*units)) {
        // Radios are picked by id and icons by kind, because the icons don't have distinct ids.
        // Both lists keep template order, and the loop below relies on that to pair them by index.
        if (item.id >= TYPE_LAMP && item.id <= TYPE_CUSTOM2) {
            radios.push_back(&item);
        }
        if ((item.style & 0x0F) == SS_ICON && Text(item.className) == "STATIC") {
            icons.push_back(&item);
        }
    }
    ASSERT_EQ(radios.size(), 5u);
    ASSERT_EQ(icons.size(), 5u);
    // For k = 1 the radio covers x 155 to 175 and y 37 to 49; its icon starts at x 175 and covers
    // y 34 to 56, so it encloses the radio's line.
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(radios[k]->id);
        EXPECT_EQ(radios[k]->id, TYPE_LAMP + static_cast<int>(k));
        EXPECT_EQ(icons[k]->x, radios[k]->x + radios[k]->cx);
        EXPECT_LE(icons[k]->y, radios[k]->y);
        EXPECT_GE(icons[k]->y + icons[k]->cy, radios[k]->y + radios[k]->cy);
    }
}

}  // namespace
