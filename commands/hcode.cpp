// The base house code learnt from the interface, and the information box.
#include "app/x10.h"

int16_t hcode = -1;

void HCodeUploadProc() {
    // The clock reply carries the base house code; a reply that fails its
    // check leaves whatever was read.
    get_x10_time(&clk_hours, &clk_minutes, &clk_days, &hcode);
    expecting = 0;
    EndWait();
}

void ShowMessage(HWND owner, UINT id) {
    char text[80];
    LoadString(hInst, id, text, sizeof text);
    MessageBox(owner, text, szAppName, MB_OK | MB_ICONINFORMATION);
}

int16_t hc_change_sel;

BOOL HCODEPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    // Not built yet: the dialog ends at once as if cancelled.
    (void)wParam;
    (void)lParam;
    if (message == WM_INITDIALOG) {
        EndDialog(hDlg, -2);
        return TRUE;
    }
    return FALSE;
}

BOOL ABOUTBOXPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)wParam;
    (void)lParam;
    if (message == WM_INITDIALOG) {
        EndDialog(hDlg, 1);  // not built yet
        return TRUE;
    }
    return FALSE;
}

int HCodeDialog(HWND hwnd, int16_t change_sel) {
    (void)hwnd;
    (void)change_sel;
    return -2;  // not built yet: as Cancel
}

void AboutBox(HWND hwnd) {
    (void)hwnd;  // not built yet
}
