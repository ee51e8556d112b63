// The unit table and the believed on/off state of every address.
#include <cstring>

#include "app/x10.h"

unit_struct unit_structs[128];
unit_struct* units[128];
int16_t ucount;
int16_t curr_unit;
uint16_t state[16];

char custom1[80];
char custom2[80];

// Type names by type id - 230; the two custom types stay empty unless the
// string table names them.
const char* types[6] = {"Lamp", "Appliance", "Misc", NULL, NULL, "Unknown"};

// Loads the whole table from the profile: the names listed in "Units", in
// their order, up to the first name that is refused; then each unit's type,
// description and the description's width in the program's font. The
// selection, the believed state and the grid places are left alone.
void GetUnits() {
    char names[UNIT_LIST_SIZE];

    HDC hdc = GetDC(hWnd);
    HFONT hFont = CreateFontIndirect(&lf);
    HGDIOBJ hOldFont = SelectObject(hdc, hFont);

    GetPrivateProfileString("Units", NULL, "", names, sizeof names, szAppNameIni);
    int16_t i = 0;
    for (char* name = names; i < 128 && *name != '\0'; name += std::strlen(name) + 1) {
        // The first bad name ends the loading; the units before it stay.
        if (!UnitFromName(name, &units[i]->hc, &units[i]->unit)) {
            MessageBox(hWnd, "Bad unit in x10.ini", "GetUnits", MB_OK | MB_ICONSTOP);
            break;
        }
        i++;
    }
    ucount = i;

    for (i = 0; i < ucount; i++) {
        unit_struct* u = units[i];
        // The section is named as the program writes it: A01 in "Units" reads [A1].
        UnitName(names, u->hc, u->unit);
        GetPrivateProfileString(names, "TYPE", "", u->text, sizeof u->text, szAppNameIni);
        u->type = TypeFromName(u->text);
        GetPrivateProfileString(names, "DESCR", "", u->text, sizeof u->text, szAppNameIni);
        u->descr = u->text;
        u->width = (int16_t)LOWORD(GetTextExtent(hdc, u->text, lstrlen(u->text)));
    }

    SelectObject(hdc, hOldFont);
    DeleteObject(hFont);
    ReleaseDC(hWnd, hdc);
}
