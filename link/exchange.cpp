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
    ArmWait(ACK_LENGTH, WAIT_ACK);
}

void GetDir(UINT milliseconds) {
    ArmWait(DIRECT_REPLY_LENGTH, milliseconds);
}

void ProcessAck() {
    expecting = 0;
    x10rc(0);
    EndWait();
}

void ProcessDir() {
    expecting = 0;
    x10rc(1);
    DirectAnswered();
    EndWait();
}

void WndUserMain(HWND hwnd) {
    KillTimer(hwnd, EXCHANGE_TIMER);
    switch (expecting) {
        case ACK_LENGTH:
            ProcessAck();
            break;
        case CLOCK_REPLY_LENGTH:
            if (clock_upload) {
                ClockUploadProc();
            } else {
                HCodeUploadProc();
            }
            break;
        case DIRECT_REPLY_LENGTH:
            ProcessDir();
            break;
    }
}

void WndTimerMain(HWND hwnd) {
    KillTimer(hwnd, EXCHANGE_TIMER);
    if (expecting == DIRECT_REPLY_LENGTH) {
        // Nothing confirmed the command: the icons go back to what they
        // showed before it, and are repainted under the box.
        DirectUnanswered(hwnd);
    }
    expecting = 0;
    EndWait();
    MessageBox(hwnd, "No response from X10, check COM Port (Interface Menu)", "X10 Comm Error",
               MB_OK | MB_ICONSTOP);
}
