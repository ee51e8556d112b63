// A small resource directory of generic names for the platform tests: two
// menus, three dialog templates, a few strings and one icon.
#include "test_resources.h"

#include <string>

#include "win16.h"

namespace {

// 32 x 32: a red disc on a transparent background, a blue square low left.
const char kDot32[] = R"(/* XPM */
static const char* dot32[] = {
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
"                                "
};
)";

// 64 x 64, for a screen of twice the pixels: the disc with its edge in steps
// of one of these pixels, and the square a checkerboard of blue and white
// pixels, which no picture of 32 x 32 blown up can show.
std::string dotXpm64() {
    // The XPM header gives width, height, number of colours and characters per pixel; the colour
    // count must match the four colour lines after it.
    std::string text =
        "/* XPM */\nstatic const char* dot64[] = {\n\"64 64 4 1\",\n\"  c None\",\n"
        "\"r c #FF0000\",\n\"b c #0000FF\",\n\"w c #FFFFFF\",\n";
    for (int y = 0; y < 64; ++y) {
        std::string row(64, ' ');
        for (int x = 0; x < 64; ++x) {
            // Distances are taken from the pixel's centre, which keeps the disc symmetric about
            // 32. In row 31, x = 12 gives 19.5² + 0.5² = 380.5, within 400, and x = 11 gives
            // 420.5, outside; the row is red from 12 to 51, twice the 6 to 25 of the small
            // picture.
            double dx = x + 0.5 - 32;
            double dy = y + 0.5 - 32;
            if (dx * dx + dy * dy <= 20 * 20) {
                row[x] = 'r';
            }
            // Twice the small picture's square, columns 2 to 5 and rows 26 to 29. Pixel (4, 52)
            // has an even sum and is blue, its neighbour (5, 52) is white.
            if (x >= 4 && x < 12 && y >= 52 && y < 60) {
                row[x] = (x + y) % 2 != 0 ? 'w' : 'b';
            }
        }
        // Every row but the last ends in a comma, as in a C initialiser.
        text += "\"" + row + (y < 63 ? "\",\n" : "\"\n");
    }
    return text + "};\n";
}

// Must stay above kDotImages, which takes its data pointer: objects in one source file are
// initialised in the order written. Being const, the string never moves its characters afterwards.
const std::string kDot64 = dotXpm64();

// Each length leaves out the terminating null: sizeof counts it, hence the - 1, while size() does
// not.
const ICONIMAGE kDotImages[] = {
    {32, reinterpret_cast<const unsigned char*>(kDot32), sizeof kDot32 - 1},
    {64, reinterpret_cast<const unsigned char*>(kDot64.data()),
     static_cast<unsigned int>(kDot64.size())},
};

// An item is its text, command, flags, submenu and submenu length. The separator has neither text
// nor command.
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

// A popup has command 0 and points to its items, so the nested array has to be defined first and
// its length kept in step.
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

// WS_GROUP opens a group that runs to the next control with that style, so the three radio buttons
// form one group, ended by the "Name:" label. They are not automatic: the dialog's own code has to
// move the check mark. For the SS_ICON control the text is the name of an icon resource, here the
// one in kIcons.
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

// The label's id of -1 marks a control that no code needs to find.
const DLGITEMDEF kPlainItems[] = {
    {"STATIC", "Plain", -1, SS_CENTER, 0, 4, 100, 8},
    {"BUTTON", "Go", kIdGo, BS_PUSHBUTTON | WS_TABSTOP, 30, 20, 40, 14},
};

// Has neither a default button nor IDOK or IDCANCEL. Its ids also occur in other templates, which
// is fine as they need to differ only within one dialog.
const DLGITEMDEF kNoDefaultItems[] = {
    {"EDIT", "", kIdName, WS_BORDER | WS_TABSTOP, 4, 4, 60, 12},
    {"BUTTON", "Go", kIdGo, BS_PUSHBUTTON | WS_TABSTOP, 4, 20, 40, 14},
};

// The first template has no name or caption, so it is found by number only. The last figure of
// each entry is the length of its item array.
const DLGDEF kDialogs[] = {
    {1, nullptr, nullptr, WS_POPUP | WS_DLGFRAME, 10, 8, 100, 40, kPlainItems, 2},
    {2, "PICK", "Pick One", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 12, 16, 170, 80, kPickItems, 11},
    {3, "BARE", "Bare", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 8, 8, 80, 40, kNoDefaultItems, 2},
};

// Number 3 is present but empty, and LoadString returns 0 for it just as for a missing number.
const STRINGDEF kStrings[] = {
    {1, "Hello"},
    {2, "A longer string"},
    {3, ""},
};

const ICONDEF kIcons[] = {
    {1, "DOT", kDotImages, 2},
};

}  // namespace

// Each count must change with its array: one too large reads past the end, one too small hides the
// last entries.
const RESOURCEDIR ResourceDirectory = {kMenus, 2, kDialogs, 3, kStrings, 3, kIcons, 1};
