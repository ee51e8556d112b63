// The profile file X10.INI: the serial port to use, and the units of the
// house (section "Units" lists their names; each unit has a section of its
// own with TYPE and DESCR).
#include <cstdio>
#include <cstring>

#include "app/x10.h"

// The first access of the profile that failed since the last report, a
// write (PROFILE_WRITE) or a read (PROFILE_READ), the reason the platform
// gave for it and its text, taken at once: the text of some reasons names
// the file or directory concerned only while the reason is the last error.
#define PROFILE_WRITE 1
#define PROFILE_READ 2
static int16_t profile_failed;
static DWORD profile_error;
static char profile_reason[384];

static void NoteProfileFailure(int16_t what, DWORD error) {
    if (profile_failed) {
        return;
    }
    profile_failed = what;
    profile_error = error;
    if (FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                      profile_reason, sizeof profile_reason, NULL) == 0) {
        std::snprintf(profile_reason, sizeof profile_reason, "error %lu", (unsigned long)error);
    }
}

BOOL WriteProfile(LPCSTR section, LPCSTR key, LPCSTR value) {
    if (WritePrivateProfileString(section, key, value, szAppNameIni)) {
        return TRUE;
    }
    NoteProfileFailure(PROFILE_WRITE, GetLastError());
    return FALSE;
}

int ReportProfileError(HWND owner) {
    if (!profile_failed) {
        return 0;
    }

    const char* verb = profile_failed == PROFILE_READ ? "read" : "save";
    profile_failed = 0;

    char text[704];
    if (profile_error == ERROR_SHARING_VIOLATION) {
        // Another program kept the file locked for as long as the platform waits.
        std::snprintf(text, sizeof text, "%s is locked by another program", szAppNameIni);
        MessageBox(owner, text, szAppName, MB_OK | MB_ICONEXCLAMATION);
        return 1;
    }
    char dir[256];
    UINT length = GetWindowsDirectory(dir, sizeof dir);
    if (length == 0 || length >= sizeof dir) {
        // No directory to name, or one too long for the box.
        std::snprintf(text, sizeof text, "Cannot %s %s: %s", verb, szAppNameIni, profile_reason);
    } else {
        std::snprintf(text, sizeof text, "Cannot %s %s in %s: %s", verb, szAppNameIni, dir,
                      profile_reason);
    }
    MessageBox(owner, text, szAppName, MB_OK | MB_ICONEXCLAMATION);
    return 1;
}

void GetProfilePort() {
    char value[80];
    char name[20];

    SetLastError(ERROR_SUCCESS);
    if (GetPrivateProfileString("Interface", "Port", "", value, sizeof value, szAppNameIni) == 0) {
        if (GetLastError() != ERROR_SUCCESS) {
            // The file is there but could not be read (locked by another
            // program, not a plain file, too large): COM1 for this run, and
            // the file is left as it is. Told once the window shows.
            NoteProfileFailure(PROFILE_READ, GetLastError());
            CommInUse = 0;
            return;
        }
        // No port chosen yet: COM1, remembered at once.
        LoadString(hInst, IDS_COM1, name, sizeof name);
        WriteProfile("Interface", "Port", name);  // a failure is told once the window shows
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

int16_t TypeFromName(const char* value) {
    // Unknown (entry 5) is never compared: a value that matches none is Unknown.
    for (int16_t i = 0; i < 5; i++) {
        if (types[i] != NULL && TypeMatches(value, types[i])) {
            return (int16_t)(TYPE_LAMP + i);
        }
    }
    return TYPE_UNKNOWN;
}

int WriteUnit(uint8_t hc, uint16_t unit, int16_t type, const char* descr) {
    char name[UNIT_NAME_SIZE];
    UnitName(name, hc, unit);
    // The writes stop at the first that fails: a section written without
    // its key in "Units" would only be litter, since the unit is not listed.
    // A new key goes to the end of "Units", and so the unit to the end of the grid.
    if (!WriteProfile("Units", name, "")) {
        return 0;
    }
    // An empty description writes nothing: a DESCR already there stays.
    if (descr[0] != '\0' && !WriteProfile(name, "DESCR", descr)) {
        return 0;
    }
    return WriteProfile(name, "TYPE", types[type - TYPE_LAMP]);
}

int DeleteUnit(uint8_t hc, uint16_t unit) {
    char name[UNIT_NAME_SIZE];
    UnitName(name, hc, unit);
    // The section goes only once the key has gone: a unit still listed keeps
    // its type and description.
    if (!WriteProfile("Units", name, NULL)) {
        return 0;
    }
    return WriteProfile(name, NULL, NULL);
}
