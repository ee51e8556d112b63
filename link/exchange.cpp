// The one outstanding exchange with the interface: arming the wait for a
// reply, completing it when the reply is queued, and ending it on time-out.
#include "app/x10.h"

int16_t expecting;
int16_t clock_upload;

void StartExchangeTimer(UINT milliseconds) {
    if (!SetTimer(hWnd, EXCHANGE_TIMER, milliseconds, NULL)) {
        // Without a timer the wait could never end: end it as unanswered.
        PostMessage(hWnd, WM_TIMER, EXCHANGE_TIMER, 0);
    }
}

// Capture the mouse, show the hourglass and bound the wait.
static void ArmWait(int16_t count, UINT milliseconds) {
    expecting = count;
    SetCapture(hWnd);
    SetCursor(LoadCursor(NULL, IDC_WAIT));
    StartExchangeTimer(milliseconds);
}

void EndWait() {
    SetCursor(LoadCursor(NULL, IDC_ARROW));
    ReleaseCapture();
}

void GetAck() {
    ArmWait(7, 2000);
}

void GetDir(UINT milliseconds) {
    ArmWait(19, milliseconds);
}

void ProcessAck() {
    expecting = 0;
    x10rc(0);
    EndWait();
}

void ProcessDir() {
    expecting = 0;
    x10rc(1);
    EndWait();
}

void WndUserMain(HWND hwnd) {
    KillTimer(hwnd, EXCHANGE_TIMER);
    switch (expecting) {
        case 7:
            ProcessAck();
            break;
        case 12:
            if (clock_upload) {
                ClockUploadProc();
            } else {
                HCodeUploadProc();
            }
            break;
        case 19:
            ProcessDir();
            break;
    }
}

void WndTimerMain(HWND hwnd) {
    KillTimer(hwnd, EXCHANGE_TIMER);
    expecting = 0;
    EndWait();
    MessageBox(hwnd, "No response from X10, check COM Port (Interface Menu)", "X10 Comm Error",
               MB_OK | MB_ICONSTOP);
}
