// The base house code learnt from the interface, the house code dialog, the
// About box and the information box.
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

// The house code of the dialog: what OK returns, -2 after Cancel.
static int16_t hc_selected;

BOOL HCODEPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
        case WM_INITDIALOG:
            // The base house code is proposed; none is checked while unknown.
            hc_selected = hcode;
            CheckRadioButton(hDlg, IDC_HC_A, IDC_HC_A + 15, IDC_HC_A + hcode);
            if (hc_change_sel == 0) {
                SetWindowText(GetDlgItem(hDlg, IDOK), "OK");
                SetWindowText(hDlg, "Select X10 HouseCode");
            }
            return TRUE;

        case WM_COMMAND:
            if (wParam >= IDC_HC_A && wParam <= IDC_HC_A + 15) {
                hc_selected = (int16_t)(wParam - IDC_HC_A);
                CheckRadioButton(hDlg, IDC_HC_A, IDC_HC_A + 15, wParam);
                return TRUE;
            }
            if (wParam == IDOK) {
                EndDialog(hDlg, hc_selected);
                return TRUE;
            }
            if (wParam == IDCANCEL) {
                hc_selected = -2;
                EndDialog(hDlg, -2);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

BOOL ABOUTBOXPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;

        case WM_COMMAND:
            if (wParam == IDOK || wParam == IDCANCEL) {
                EndDialog(hDlg, 1);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

int HCodeDialog(HWND hwnd, int16_t change_sel) {
    hc_change_sel = change_sel;
    FARPROC lpProc = MakeProcInstance((FARPROC)HCODEPROC, hInst);
    int result = DialogBox(hInst, "HCode", hwnd, (DLGPROC)lpProc);
    FreeProcInstance(lpProc);
    return result;
}

void AboutBox(HWND hwnd) {
    FARPROC lpProc = MakeProcInstance((FARPROC)ABOUTBOXPROC, hInst);
    DialogBox(hInst, MAKEINTRESOURCE(IDD_ABOUT), hwnd, (DLGPROC)lpProc);
    FreeProcInstance(lpProc);
}
