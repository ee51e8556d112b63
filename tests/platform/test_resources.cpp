// A small resource directory of generic names for the platform tests: two
// menus, three dialog templates, a few strings and one icon.
#include "test_resources.h"

#include "win16.h"

namespace {

// 32 x 32: a red disc on a transparent background, a blue square low left.
const char* const kDotXpm[] = {
    "32 32 3 1",
    "  c None",
    "r c #FF0000",
    "b c #0000FF",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "            rrrrrrrr            ",
    "          rrrrrrrrrrrr          ",
    "         rrrrrrrrrrrrrr         ",
    "        rrrrrrrrrrrrrrrr        ",
    "       rrrrrrrrrrrrrrrrrr       ",
    "       rrrrrrrrrrrrrrrrrr       ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "      rrrrrrrrrrrrrrrrrrrr      ",
    "       rrrrrrrrrrrrrrrrrr       ",
    "       rrrrrrrrrrrrrrrrrr       ",
    "        rrrrrrrrrrrrrrrr        ",
    "         rrrrrrrrrrrrrr         ",
    "          rrrrrrrrrrrr          ",
    "            rrrrrrrr            ",
    "  bbbb                          ",
    "  bbbb                          ",
    "  bbbb                          ",
    "  bbbb                          ",
    "                                ",
    "                                ",
};

const MENUITEMDEF kFileItems[] = {
    {"&Open", kCmdOpen, 0, nullptr, 0},
    {"&Save", kCmdSave, MF_CHECKED, nullptr, 0},
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"E&xit", kCmdExit, 0, nullptr, 0},
};

const MENUITEMDEF kLevelItems[] = {
    {"&Low", kCmdLow, 0, nullptr, 0},
    {"&High", kCmdHigh, 0, nullptr, 0},
};

const MENUITEMDEF kEditItems[] = {
    {"&Cut", kCmdCut, 0, nullptr, 0},
    {"&Paste", kCmdPaste, MF_GRAYED, nullptr, 0},
    {"&Level", 0, MF_POPUP, kLevelItems, 2},
};

const MENUITEMDEF kMainBar[] = {
    {"&File", 0, MF_POPUP, kFileItems, 4},
    {"&Edit", 0, MF_POPUP, kEditItems, 3},
    {"&Run", kCmdRun, 0, nullptr, 0},
};

const MENUITEMDEF kOtherBar[] = {
    {"&Back", kCmdBack, 0, nullptr, 0},
};

const MENUDEF kMenus[] = {
    {1, "MAIN", kMainBar, 3},
    {2, "OTHER", kOtherBar, 1},
};

const DLGITEMDEF kPickItems[] = {
    {"BUTTON", "Choice", kIdGroup, BS_GROUPBOX | WS_GROUP, 4, 2, 60, 50},
    {"BUTTON", "&Red", kIdRed, BS_RADIOBUTTON | WS_GROUP | WS_TABSTOP, 8, 12, 40, 10},
    {"BUTTON", "&Green", kIdGreen, BS_RADIOBUTTON, 8, 24, 40, 10},
    {"BUTTON", "Bl&ue", kIdBlue, BS_RADIOBUTTON, 8, 36, 40, 10},
    {"STATIC", "&Name:", kIdLabel, SS_LEFT | WS_GROUP, 70, 4, 30, 10},
    {"EDIT", "", kIdName, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 70, 16, 80, 12},
    {"EDIT", "", kIdShort, WS_BORDER | WS_TABSTOP, 70, 32, 24, 12},
    {"STATIC", "DOT", kIdIcon, SS_ICON, 110, 30, 20, 20},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 20, 60, 40, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 70, 60, 40, 14},
    {"BUTTON", "&Apply", kIdApply, BS_PUSHBUTTON | WS_TABSTOP, 120, 60, 40, 14},
};

const DLGITEMDEF kPlainItems[] = {
    {"STATIC", "Plain", -1, SS_CENTER, 0, 4, 100, 8},
    {"BUTTON", "Go", kIdGo, BS_PUSHBUTTON | WS_TABSTOP, 30, 20, 40, 14},
};

const DLGITEMDEF kNoDefaultItems[] = {
    {"EDIT", "", kIdName, WS_BORDER | WS_TABSTOP, 4, 4, 60, 12},
    {"BUTTON", "Go", kIdGo, BS_PUSHBUTTON | WS_TABSTOP, 4, 20, 40, 14},
};

const DLGDEF kDialogs[] = {
    {1, nullptr, nullptr, WS_POPUP | WS_DLGFRAME, 10, 8, 100, 40, kPlainItems, 2},
    {2, "PICK", "Pick One", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 12, 16, 170, 80, kPickItems, 11},
    {3, "BARE", "Bare", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 8, 8, 80, 40, kNoDefaultItems, 2},
};

const STRINGDEF kStrings[] = {
    {1, "Hello"},
    {2, "A longer string"},
    {3, ""},
};

const ICONDEF kIcons[] = {
    {1, "DOT", kDotXpm},
};

}  // namespace

const RESOURCEDIR ResourceDirectory = {kMenus, 2, kDialogs, 3, kStrings, 3, kIcons, 1};
