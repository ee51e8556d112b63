// The main window procedure.
#include "app/x10.h"

// Closes the serial port if one is open.
static void ClosePort() {
    if (cid >= 0) {
        CloseComm(cid);
        cid = NO_PORT;
    }
}

LRESULT WNDMAINPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            WndCreate(hwnd);
            return 0;

        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;

        case WM_CLOSE:
            ClosePort();
            DestroyWindow(hwnd);
            return 0;

        case WM_ENDSESSION:
            // Windows is ending: let go of the port, keep the window.
            if (wParam != 0) {
                ClosePort();
            }
            return 0;

        case WM_TIMER:
            WndTimerMain(hwnd);
            return 0;

        case WM_USER:
            WndUserMain(hwnd);
            return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}
