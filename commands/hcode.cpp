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
