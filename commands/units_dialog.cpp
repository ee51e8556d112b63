// The unit dialog "Units" (Add and Change) and the deletion of a unit.
#include "app/x10.h"

int16_t add_change;

BOOL UNITSPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    // Not built yet: the dialog closes at once, having saved nothing.
    (void)wParam;
    (void)lParam;
    if (message == WM_INITDIALOG) {
        EndDialog(hDlg, 0);
        return TRUE;
    }
    return FALSE;
}

void RunUnitsDialog(HWND hwnd) {
    (void)hwnd;  // not built yet
}

void DeleteUnitCommand(HWND hwnd) {
    (void)hwnd;  // not built yet
}
