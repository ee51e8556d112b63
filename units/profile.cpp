// The profile file X10.INI: the serial port to use, and the units of the
// house (section "Units" lists their names; each unit has a section of its
// own with TYPE and DESCR).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/x10.h"

void GetProfilePort() {
    char value[80];
    char name[20];

    if (GetPrivateProfileString("Interface", "Port", "", value, sizeof value, szAppNameIni) == 0) {
        // No port chosen yet: COM1, remembered at once.
        LoadString(hInst, IDS_COM1, name, sizeof name);
        WritePrivateProfileString("Interface", "Port", name, szAppNameIni);
        CommInUse = 0;
        return;
    }
    // A value that names none of the four ports leaves CommInUse as it is
    // and the file untouched.
    for (uint16_t i = 0; i < 4; i++) {
        LoadString(hInst, IDS_COM1 + i, name, sizeof name);
        if (std::strcmp(name, value) == 0) {
            CommInUse = i;
            return;
        }
    }
}

void UnitName(char* name, uint8_t hc, uint16_t unit) {
    std::snprintf(name, UNIT_NAME_SIZE, "%c%d", 'A' + hc, unit);
}

int UnitFromName(const char* name, uint8_t* hc, uint16_t* unit) {
    // Only the capitals A to P: anything below 'A' wraps round to a large value.
    uint8_t h = (uint8_t)(name[0] - 'A');
    if (h > 15) {
        return 0;
    }
    // atoi allows leading blanks and a sign and stops at the first non-digit,
    // so A1x, A01 and A+1 read as unit 1; A-1 reads as 65535 and fails.
    uint16_t n = (uint16_t)std::atoi(name + 1);
    if (n < 1 || n > 16) {
        return 0;
    }
    // Two or three characters: A016 has both a third and a fourth. (A name
    // of one character has already failed: its number reads as 0.)
    if (name[2] != '\0' && name[3] != '\0') {
        return 0;
    }
    *hc = h;
    *unit = n;
    return 1;
}

// True when value, compared without regard to case, is the beginning of name.
static int IsPrefixOf(const char* value, const char* name) {
    for (; *value != '\0'; value++, name++) {
        if (std::tolower((unsigned char)*value) != std::tolower((unsigned char)*name)) {
            return 0;  // also when name ends first
        }
    }
    return 1;
}

int16_t TypeFromName(const char* value) {
    // Unknown (entry 5) is never compared: a value that matches none is Unknown.
    for (int16_t i = 0; i < 5; i++) {
        if (types[i] != NULL && IsPrefixOf(value, types[i])) {
            return (int16_t)(TYPE_LAMP + i);
        }
    }
    return TYPE_UNKNOWN;
}

void WriteUnit(uint8_t hc, uint16_t unit, int16_t type, const char* descr) {
    char name[UNIT_NAME_SIZE];
    UnitName(name, hc, unit);
    // A new key goes to the end of "Units", and so the unit to the end of the grid.
    WritePrivateProfileString("Units", name, "", szAppNameIni);
    // An empty description writes nothing: a DESCR already there stays.
    if (descr[0] != '\0') {
        WritePrivateProfileString(name, "DESCR", descr, szAppNameIni);
    }
    WritePrivateProfileString(name, "TYPE", types[type - TYPE_LAMP], szAppNameIni);
}

void DeleteUnit(uint8_t hc, uint16_t unit) {
    char name[UNIT_NAME_SIZE];
    UnitName(name, hc, unit);
    WritePrivateProfileString("Units", name, NULL, szAppNameIni);
    WritePrivateProfileString(name, NULL, NULL, szAppNameIni);
}
