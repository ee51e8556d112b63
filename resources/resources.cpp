// The program's resources: the two menus, the four dialog templates, the
// string table and the fifteen icons, linked into the program the way a
// resource file is on Windows. The platform looks them up through
// ResourceDirectory by number or by name.
#include <array>

#include "resources/ids.h"
#include "win16.h"

namespace {

// The icon pictures, each drawn at several sizes from 32 x 32 up (by
// scripts/draw_icons.py): the tables NAME_images.
#include "resources/icon_images.inc"

// ---------------------------------------------------------------------------
// Menus

constexpr MENUITEMDEF Item(LPCSTR text, UINT id, UINT flags = 0) {
    // The null pointer and zero count at the end mark an entry without a submenu; Popup is the
    // helper that fills them. With flags left at 0 the entry starts unchecked, and the monitor
    // menu passes MF_CHECKED instead.
    return {text, id, flags, nullptr, 0};
}

// A separator has neither text nor a command. Its id of 0 matches none of the IDM_ commands.
constexpr MENUITEMDEF Separator() {
    return {nullptr, 0, MF_SEPARATOR, nullptr, 0};
}

// N is deduced from the array, so the count stored in the entry follows the list by itself. Only
// the address of the items is kept, not a copy, so the array must be a named object that lives as
// long as the menu. A temporary such as the result of DimLevels() passed straight in would not do,
// which is why the dim levels have named constants below.
template <std::size_t N>
constexpr MENUITEMDEF Popup(LPCSTR text, const std::array<MENUITEMDEF, N>& items) {
    // The id is 0 because choosing a popup opens its submenu and sends no command of its own.
    return {text, 0, MF_POPUP, items.data(), static_cast<int>(N)};
}

// A dim submenu: sixteen levels from bright (0) to dim (15); the item of
// level n carries the command first + n.
constexpr const char* kDimLevelText[16] = {
    "&0 (Bright)", "&1", "&2", "&3", "&4", "&5", "&6", "&7",
    "&8",          "&9", "&a", "&b", "&c", "&d", "&e", "&f (Dim)",
};

// Builds the whole submenu at compile time and returns it by value, so the caller must store it
// before a Popup can point at it. The sixteen ids from first on must be free in the same menu.
constexpr std::array<MENUITEMDEF, 16> DimLevels(UINT first) {
    std::array<MENUITEMDEF, 16> items{};
    for (UINT level = 0; level < 16; ++level) {
        // Text and id advance together. With first = 256 (IDM_DIM0), level 10 gives "&a" with id
        // 266 and level 15 gives "&f (Dim)" with id 271, one below IDM_ALLDIM0.
        items[level] = Item(kDimLevelText[level], first + level);
    }
    return items;
}

// The three blocks of ids adjoin: 256 to 271, 272 to 287 and 288 to 303. A seventeenth level would
// run into the next block.
constexpr auto kDirectDim = DimLevels(IDM_DIM0);
constexpr auto kAllDim = DimLevels(IDM_ALLDIM0);
// Command ids are unique only within one menu. Levels 12 to 15 here are 300 to 303, the same
// numbers as the commands of the MONITOR menu, so an id must be read together with the menu it
// came from.
constexpr auto kAllDimHouseCode = DimLevels(IDM_ALLDIM0_HC);

// Menu "X10", the main window's menu.
constexpr std::array kFileMenu = {
    Item("A&bout...", IDM_ABOUT),
    Item("&Exit", IDM_EXIT),
};

// The array's length is deduced from the list and Popup takes it from the type, so an entry can be
// added or removed without a count to update.
constexpr std::array kEditMenu = {
    Item("&Add", IDM_ADD),
    Item("&Del", IDM_DEL),
    Item("&Change", IDM_CHANGE),
};

// The access keys are n, f, D, a and U, one for each entry: Fade uses a, as f belongs to Off. A
// new entry needs a letter not yet taken.
constexpr std::array kDirectMenu = {
    Item("O&n", IDM_ON),     Item("O&ff", IDM_OFF), Popup("&Dim", kDirectDim),
    Item("F&ade", IDM_FADE), Item("&Up", IDM_UP),
};

// Two parallel sets stand around the separator: On, Off, Dim and Fade, then the same four with the
// _HC commands. Both Dim popups show the same texts and differ only in their first id, so level 3
// sends 275 from the upper one and 291 from the lower.
constexpr std::array kAllUnitsMenu = {
    Item("All Units O&n", IDM_ALLON),
    Item("All Units O&ff", IDM_ALLOFF),
    Popup("All Lamps &Dim", kAllDim),
    Item("All Lamps F&ade", IDM_ALLFADE),
    Separator(),
    Item("All Uni&ts On - Housecode", IDM_ALLON_HC),
    Item("All Unit&s Off - Housecode", IDM_ALLOFF_HC),
    Popup("All Lamps D&im - Housecode", kAllDimHouseCode),
    Item("All Lamps F&ade - Housecode", IDM_ALLFADE_HC),
};

// The port entries run in step with the port strings in kStrings. Offset 2 is COM3 in both,
// command 242 here and string 113 there, so the order of the two lists should stay the same.
constexpr std::array kInterfaceMenu = {
    Item("COM&1:", IDM_COM1 + 0),
    Item("COM&2:", IDM_COM1 + 1),
    Item("COM&3:", IDM_COM1 + 2),
    Item("COM&4:", IDM_COM1 + 3),
    Separator(),
    Item("&Clock", IDM_CLOCK),
    Item("&HouseCode", IDM_HOUSECODE),
};

// Entries appear from left to right in this order. Monitor and Help are plain items on the bar, so
// they send their command at once, while the other five open a submenu. Those submenus must be
// defined above, since the entries hold their addresses.
constexpr std::array kMainMenuBar = {
    Popup("&File", kFileMenu),
    Popup("&Edit", kEditMenu),
    Popup("&Direct", kDirectMenu),
    Popup("&AllUnits", kAllUnitsMenu),
    Popup("&Interface", kInterfaceMenu),
    Item("&Monitor", IDM_MONITOR),
    Item("&Help", IDM_HELP),
};

// Menu "MONITOR", the menu of monitor mode; both time stamps start checked.
constexpr std::array kOptionsMenu = {
    Item("&Date Stamp", IDM_DATESTAMP, MF_CHECKED),
    Item("&Time Stamp", IDM_TIMESTAMP, MF_CHECKED),
    Separator(),
    Item("Clear&Screen", IDM_CLEARSCREEN),
};

// Options opens a submenu, but Back sits on the bar itself and sends IDM_BACK directly.
constexpr std::array kMonitorMenuBar = {
    Popup("&Options", kOptionsMenu),
    Item("&Back", IDM_BACK),
};

// Only the top-level bars are listed, because the submenus are reached through the Popup entries.
// The name "X10" is used again in kIcons without a clash, as each kind of resource has its own
// table.
constexpr MENUDEF kMenus[] = {
    {1, "X10", kMainMenuBar.data(), static_cast<int>(kMainMenuBar.size())},
    {2, "MONITOR", kMonitorMenuBar.data(), static_cast<int>(kMonitorMenuBar.size())},
};

// ---------------------------------------------------------------------------
// Dialog templates. Positions and sizes are in dialog units; every control is
// a visible child, the style below names the flags beyond that.

constexpr DLGITEMDEF Control(LPCSTR className, LPCSTR text, int id, DWORD style, int16_t x,
                             int16_t y, int16_t cx, int16_t cy) {
    // The helpers below all build their record here and differ only in the class name and the
    // style they add. The last four values are left, top, width and height.
    return {className, text, id, style, x, y, cx, cy};
}

// Radio buttons are plain ones: each dialog procedure sets the check marks.
constexpr DLGITEMDEF Radio(LPCSTR text, int id, DWORD style, int16_t x, int16_t y, int16_t cx,
                           int16_t cy) {
    // WS_GROUP is left to the caller. It goes on the first button of a run, and the run lasts
    // until the next control that has it: in CLOCK, Mon starts the seven days and AM starts the
    // AM/PM pair.
    return Control("BUTTON", text, id, BS_RADIOBUTTON | style, x, y, cx, cy);
}

constexpr DLGITEMDEF Button(LPCSTR text, int id, DWORD style, int16_t x, int16_t y, int16_t cx,
                            int16_t cy) {
    // The BS_ button types are alternative values, not flags to combine, so style must not bring a
    // second type. That is why the About box builds its default OK button with Control instead.
    return Control("BUTTON", text, id, BS_PUSHBUTTON | style, x, y, cx, cy);
}

// A group box is a BUTTON window that only draws a frame and a title. It starts a group of its
// own, and the first radio inside it carries WS_GROUP again, so the box does not become part of
// the radios' group.
constexpr DLGITEMDEF GroupBox(LPCSTR text, int id, int16_t x, int16_t y, int16_t cx, int16_t cy) {
    return Control("BUTTON", text, id, BS_GROUPBOX | WS_GROUP, x, y, cx, cy);
}

constexpr DLGITEMDEF Label(LPCSTR text, int id, DWORD style, int16_t x, int16_t y, int16_t cx,
                           int16_t cy) {
    // No SS_ type is added here, so each caller chooses SS_LEFT or SS_CENTER. The lines of the
    // About box use id -1, as they need no id to be told apart by.
    return Control("STATIC", text, id, style, x, y, cx, cy);
}

// An icon control names the icon it shows.
constexpr DLGITEMDEF Icon(LPCSTR iconName, int id, DWORD style, int16_t x, int16_t y) {
    // The control's text is the icon's name and must match an entry in kIcons. The box is a fixed
    // 17 by 22 units: in UNITS the radios end at 155 + 20 = 175, where the icons begin, and the
    // rows are 24 apart, which leaves 2 units between icons.
    return Control("STATIC", iconName, id, SS_ICON | style, x, y, 17, 22);
}

constexpr DLGITEMDEF Edit(int id, DWORD style, int16_t x, int16_t y, int16_t cx, int16_t cy) {
    // Each edit field starts empty, has a border and can be reached with Tab. The caller adds only
    // what differs, such as the scrolling flags of the time field.
    return Control("EDIT", "", id, ES_LEFT | WS_BORDER | WS_TABSTOP | style, x, y, cx, cy);
}

// Shared by the three dialogs with a title. The About box has its own style without WS_CAPTION,
// which goes with its null title.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME;

// Dialog 1: the About box.
constexpr DLGITEMDEF kAboutItems[] = {
    Label("X10 Power Line Control", -1, SS_CENTER | WS_GROUP, 0, 5, 154, 8),
    Label("Version 1.0, 08/91", -1, SS_CENTER | WS_GROUP, 0, 14, 154, 8),
    Label("Copyright (c) 2026 The X10 developers", -1, SS_CENTER | WS_GROUP, 0, 34, 154, 8),
    Label("Portions built on Qt, (c) The Qt Company", -1, SS_CENTER | WS_GROUP, 0, 47, 154, 8),
    Control("BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 61, 75, 32, 14),
};

// Dialog "CLOCK": the interface's day and time.
constexpr DLGITEMDEF kClockItems[] = {
    Button("", IDC_PCTIME, WS_TABSTOP, 15, 81, 81, 14),
    Radio("&Mon", IDC_MON + 0, WS_GROUP | WS_TABSTOP, 15, 2, 24, 8),
    Radio("&Tue", IDC_MON + 1, 0, 15, 10, 28, 8),
    Radio("&Wed", IDC_MON + 2, 0, 15, 18, 28, 8),
    Radio("T&hu", IDC_MON + 3, 0, 15, 26, 28, 8),
    Radio("&Fri", IDC_MON + 4, 0, 15, 34, 28, 8),
    Radio("&Sat", IDC_MON + 5, 0, 15, 42, 28, 8),
    Radio("S&un", IDC_MON + 6, 0, 15, 50, 28, 8),
    Radio("&AM", IDC_AM, WS_GROUP | WS_TABSTOP, 77, 13, 21, 12),
    Radio("&PM", IDC_PM, 0, 77, 25, 21, 12),
    Label("Time:", IDC_TIMELABEL, SS_LEFT | WS_GROUP, 54, 39, 20, 12),
    Edit(IDC_TIME, ES_AUTOHSCROLL | ES_AUTOVSCROLL, 75, 37, 24, 12),
    Button("Change", IDOK, WS_TABSTOP, 15, 63, 32, 12),
    Button("Cancel", IDCANCEL, WS_GROUP | WS_TABSTOP, 64, 63, 32, 12),
};

// Dialog "HCODE": the sixteen house codes in two columns, A-H and I-P.
constexpr DLGITEMDEF kHouseCodeItems[] = {
    Radio("&A", IDC_HC_A + 0, 0, 9, 6, 21, 12),
    Radio("&B", IDC_HC_A + 1, 0, 9, 18, 21, 12),
    Radio("&C", IDC_HC_A + 2, 0, 9, 30, 21, 12),
    Radio("&D", IDC_HC_A + 3, 0, 9, 42, 21, 12),
    Radio("&E", IDC_HC_A + 4, 0, 9, 54, 21, 12),
    Radio("&F", IDC_HC_A + 5, 0, 9, 66, 21, 12),
    Radio("&G", IDC_HC_A + 6, 0, 9, 78, 21, 12),
    Radio("&H", IDC_HC_A + 7, 0, 9, 90, 21, 12),
    Radio("&I", IDC_HC_A + 8, 0, 42, 6, 21, 12),
    Radio("&J", IDC_HC_A + 9, 0, 42, 18, 21, 12),
    Radio("&K", IDC_HC_A + 10, 0, 42, 30, 21, 12),
    Radio("&L", IDC_HC_A + 11, 0, 42, 42, 21, 12),
    Radio("&M", IDC_HC_A + 12, 0, 42, 54, 21, 12),
    Radio("&N", IDC_HC_A + 13, 0, 42, 66, 21, 12),
    Radio("&O", IDC_HC_A + 14, 0, 42, 78, 21, 12),
    Radio("&P", IDC_HC_A + 15, 0, 42, 90, 21, 12),
    Button("Cancel", IDCANCEL, WS_TABSTOP, 71, 58, 31, 12),
    Button("Change", IDOK, WS_TABSTOP, 71, 26, 31, 12),
};

// Dialog "UNITS": house code, unit number, type and description of a unit.
// The type radios carry the unit type ids and each points at the icon to its
// right; the four icons after the lamp share one id.
constexpr DLGITEMDEF kUnitItems[] = {
    GroupBox("HouseCode", IDC_HCGROUP, 45, 0, 47, 112),
    Radio("&A", IDC_HC_A + 0, WS_GROUP, 47, 13, 21, 12),
    Radio("&B", IDC_HC_A + 1, 0, 47, 25, 21, 12),
    Radio("&C", IDC_HC_A + 2, 0, 47, 37, 21, 12),
    Radio("&D", IDC_HC_A + 3, 0, 47, 49, 21, 12),
    Radio("&E", IDC_HC_A + 4, 0, 47, 61, 21, 12),
    Radio("&F", IDC_HC_A + 5, 0, 47, 73, 21, 12),
    Radio("&G", IDC_HC_A + 6, 0, 47, 85, 21, 12),
    Radio("&H", IDC_HC_A + 7, 0, 47, 97, 21, 12),
    Radio("&I", IDC_HC_A + 8, 0, 68, 13, 21, 12),
    Radio("&J", IDC_HC_A + 9, 0, 68, 25, 21, 12),
    Radio("&K", IDC_HC_A + 10, 0, 68, 37, 21, 12),
    Radio("&L", IDC_HC_A + 11, 0, 68, 49, 21, 12),
    Radio("&M", IDC_HC_A + 12, 0, 68, 61, 21, 12),
    Radio("&N", IDC_HC_A + 13, 0, 68, 73, 21, 12),
    Radio("&O", IDC_HC_A + 14, 0, 68, 85, 21, 12),
    Radio("&P", IDC_HC_A + 15, 0, 68, 97, 21, 12),

    GroupBox("Unit(s)", IDC_UNITGROUP, 99, 0, 44, 112),
    Radio("&1", IDC_UNIT1 + 0, WS_GROUP, 101, 13, 21, 12),
    Radio("&2", IDC_UNIT1 + 1, 0, 101, 25, 21, 12),
    Radio("&3", IDC_UNIT1 + 2, 0, 101, 37, 21, 12),
    Radio("&4", IDC_UNIT1 + 3, 0, 101, 49, 21, 12),
    Radio("&5", IDC_UNIT1 + 4, 0, 101, 61, 21, 12),
    Radio("&6", IDC_UNIT1 + 5, 0, 101, 73, 21, 12),
    Radio("&7", IDC_UNIT1 + 6, 0, 101, 85, 21, 12),
    Radio("&8", IDC_UNIT1 + 7, 0, 101, 97, 21, 12),
    Radio("&9", IDC_UNIT1 + 8, 0, 122, 13, 18, 12),
    Radio("10", IDC_UNIT1 + 9, 0, 122, 25, 18, 12),
    Radio("11", IDC_UNIT1 + 10, 0, 122, 37, 18, 12),
    Radio("12", IDC_UNIT1 + 11, 0, 122, 49, 18, 12),
    Radio("13", IDC_UNIT1 + 12, 0, 122, 61, 18, 12),
    Radio("14", IDC_UNIT1 + 13, 0, 122, 73, 18, 12),
    Radio("15", IDC_UNIT1 + 14, 0, 122, 85, 18, 12),
    Radio("16", IDC_UNIT1 + 15, 0, 122, 97, 18, 12),

    GroupBox("Type", IDC_TYPEGROUP, 149, 0, 68, 130),
    Radio("->", IDC_TYPE_LAMP, WS_GROUP, 155, 13, 20, 12),
    Radio("->", IDC_TYPE_APPL, 0, 155, 37, 20, 12),
    Radio("->", IDC_TYPE_MISC, 0, 155, 61, 20, 12),
    Radio("->", IDC_TYPE_CUSTOM1, 0, 155, 85, 20, 12),
    Radio("->", IDC_TYPE_CUSTOM2, 0, 155, 109, 20, 12),
    Icon("LAMPON", IDC_LAMPICON, WS_GROUP, 175, 10),
    Icon("APPLON", IDC_TYPEICON, 0, 175, 34),
    Icon("MISC", IDC_TYPEICON, 0, 175, 58),
    Icon("CUSTOM1ON", IDC_TYPEICON, 0, 175, 82),
    Icon("CUSTOM2ON", IDC_TYPEICON, 0, 175, 106),

    Label("Descr:", IDC_DESCRLABEL, SS_LEFT | WS_GROUP, 5, 119, 21, 12),
    Edit(IDC_DESCR, 0, 31, 118, 112, 12),
    Button("Add", IDC_ADDCHANGE, WS_GROUP | WS_TABSTOP, 5, 21, 32, 12),
    Button("OK", IDOK, WS_TABSTOP, 5, 41, 32, 12),
    Button("Cancel", IDCANCEL, WS_TABSTOP, 5, 62, 32, 12),
};

// Taking the array by reference lets the compiler deduce N. A plain pointer does not compile here,
// so a table that has lost its length cannot get a wrong count.
template <typename T, std::size_t N>
constexpr int CountOf(const T (&)[N]) {
    return static_cast<int>(N);
}

// Each record gives number, name, title, style, position, size and items. The About box has no
// name and can be found only by its number. A dialog's size must leave room for its controls: in
// UNITS the Type group ends at 149 + 68 = 217, inside the width of 221.
constexpr DLGDEF kDialogs[] = {
    {IDD_ABOUT, nullptr, nullptr, WS_POPUP | WS_DLGFRAME, 22, 17, 154, 94, kAboutItems,
     CountOf(kAboutItems)},
    {IDD_CLOCK, "CLOCK", "X10 Clock", kDialogStyle, 10, 35, 109, 107, kClockItems,
     CountOf(kClockItems)},
    {IDD_HCODE, "HCODE", "Change X10 Base HouseCode", kDialogStyle, 10, 35, 109, 108,
     kHouseCodeItems, CountOf(kHouseCodeItems)},
    {IDD_UNITS, "UNITS", "Add an X10 Unit", kDialogStyle, 10, 39, 221, 140, kUnitItems,
     CountOf(kUnitItems)},
};

// ---------------------------------------------------------------------------
// String table. The names of the custom unit types (IDS_CUSTOM1 and
// IDS_CUSTOM2) are deliberately absent: both custom types stay unnamed.

constexpr STRINGDEF kStrings[] = {
    {IDS_APPNAME, "X10"},
    {IDS_ABOUT, "A&bout..."},
    {IDS_TITLE, "X10"},
    {IDS_ICONTITLE, "X10"},
    {IDS_COM1 + 0, "COM1:"},
    {IDS_COM1 + 1, "COM2:"},
    {IDS_COM1 + 2, "COM3:"},
    {IDS_COM1 + 3, "COM4:"},
    {IDS_COMSETTINGS, "600,n,8,1"},
    {IDS_CANTOPEN, "Cannot open port "},
    {IDS_CANTSET, "Cannot set port parameters "},
};

// ---------------------------------------------------------------------------
// Icons, numbered in this order.

constexpr ICONDEF kIcons[] = {
    {1, "X10", x10_images, CountOf(x10_images)},
    {2, "LAMPON", lampon_images, CountOf(lampon_images)},
    {3, "LAMPOFF", lampoff_images, CountOf(lampoff_images)},
    {4, "APPLON", applon_images, CountOf(applon_images)},
    {5, "APPLOFF", apploff_images, CountOf(apploff_images)},
    {6, "MISC", misc_images, CountOf(misc_images)},
    {7, "MISCON", miscon_images, CountOf(miscon_images)},
    {8, "MISCOFF", miscoff_images, CountOf(miscoff_images)},
    {9, "UNKNOWN", unknown_images, CountOf(unknown_images)},
    {10, "UNKON", unkon_images, CountOf(unkon_images)},
    {11, "UNKOFF", unkoff_images, CountOf(unkoff_images)},
    {12, "CUSTOM1ON", custom1on_images, CountOf(custom1on_images)},
    {13, "CUSTOM1OFF", custom1off_images, CountOf(custom1off_images)},
    {14, "CUSTOM2ON", custom2on_images, CountOf(custom2on_images)},
    {15, "CUSTOM2OFF", custom2off_images, CountOf(custom2off_images)},
};

}  // namespace

// This stands outside the unnamed namespace so that the platform can link to it. A const at
// namespace scope has internal linkage unless an extern declaration comes first, so an included
// header must provide one. The record holds only addresses and counts, and the tables behind them
// last as long as the program.
const RESOURCEDIR ResourceDirectory = {
    kMenus,   CountOf(kMenus),   kDialogs, CountOf(kDialogs),
    kStrings, CountOf(kStrings), kIcons,   CountOf(kIcons),
};
