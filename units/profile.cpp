// The profile file X10.INI: the serial port to use.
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
