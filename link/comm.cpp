// The serial port: opening and setting it up, single-byte reads and writes,
// finding the start of a message, and watching the input count for the loop.
#include <cstring>

#include "app/x10.h"

int16_t cid = NO_PORT;
uint16_t CommInUse;
DCB CommData;

// Queue sizes asked of the driver; the program keeps no buffer of its own.
#define COM_INQUEUE 256
#define COM_OUTQUEUE 128

int OpenAndSetCommPort(HINSTANCE hInstance, uint16_t port) {
    char device[40];
    char settings[40];
    char text[80];

    LoadString(hInstance, IDS_COM1 + port, device, sizeof device);
    cid = (int16_t)OpenComm(device, COM_INQUEUE, COM_OUTQUEUE);
    if (cid < 0) {
        // OK and Cancel end the same way; cid keeps the driver's error.
        LoadString(hInstance, IDS_CANTOPEN, text, sizeof text);
        MessageBox(hWnd, text, szAppName, MB_OKCANCEL | MB_ICONQUESTION);
        return 0;
    }

    if (GetCommState(cid, &CommData) >= 0) {
        LoadString(hInstance, IDS_COMSETTINGS, settings, sizeof settings);
        std::strcat(device, settings);  // "COM1:" followed by "600,n,8,1"
        if (BuildCommDCB(device, &CommData) >= 0) {
            CommData.fNull = 0;  // NUL bytes are data
            CommData.fOutX = 0;  // 0x11 and 0x13 are data in both directions
            CommData.fInX = 0;
            if (SetCommState(&CommData) >= 0) {
                return 1;
            }
        }
    }

    ShowMessage(hWnd, IDS_CANTSET);
    CloseComm(cid);
    return 0;
}

void ProcessComm(HWND hwnd) {
    COMSTAT stat;
    stat.cbInQue = 0;
    if (cid >= 0) {
        GetCommError(cid, &stat);  // also clears overrun, framing and parity errors
    }
    if (expecting <= 0) {
        return;
    }
    if ((uint16_t)stat.cbInQue >= (uint16_t)expecting) {
        PostMessage(hwnd, WM_USER, stat.cbInQue, 0);
    }
}

void put_com(int byte) {
    if (cid >= 0) {
        char c = (char)(byte & 0xFF);
        WriteComm(cid, &c, 1);
    }
}

int get_com() {
    if (cid < 0) {
        return -1;
    }
    unsigned char c;
    // A negative count still took its byte; only an error is pending.
    int n = ReadComm(cid, &c, 1);
    if (n != 0) {
        return c;
    }
    return -1;
}

int sync_up() {
    int count = 0;
    for (;;) {
        int c = get_com();
        if (c == -1) {
            return 0;
        }
        count = (c == 0xFF) ? count + 1 : 0;
        if (count == 6) {
            return 1;
        }
    }
}
