// WinHelp until the help window is part of this build: no help is shown.
// The definition is weak, so the help service's own definition replaces it
// wherever both are linked.
#include "win16.h"

__attribute__((weak)) BOOL WinHelp(HWND, LPCSTR, UINT, DWORD) {
    return FALSE;
}
