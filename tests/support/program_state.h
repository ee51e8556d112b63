// Puts the platform and the program's globals back to how a fresh process
// starts, so that one process can run the program more than once.
#pragma once

#include <cstring>

#include "app/x10.h"
#include "testing.h"

namespace testsupport {

inline void resetProgramState() {
    if (cid >= 0) {
        CloseComm(cid);
    }
    platform::testing::reset();
    hWnd = nullptr;
    cid = NO_PORT;
    CommInUse = 0;
    expecting = 0;
    clock_upload = 0;
    hcode = -1;
    InMonitor = 0;
    partial_event = nullptr;
    currEvent = -1;
    TotalEvents = 0;
    EventCount = 0;
    nHscrollPos = 0;
    std::memset(events, 0, sizeof events);
    types[3] = nullptr;
    types[4] = nullptr;
}

// A plain window of the program's instance to own boxes and receive the
// messages the link posts, for tests that use the link without WINMAIN.
inline void createProbeWindow() {
    hInst = reinterpret_cast<HINSTANCE>(1);
    LoadString(hInst, IDS_APPNAME, szAppName, sizeof szAppName);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.hInstance = hInst;
    wc.lpszClassName = "Probe";
    RegisterClass(&wc);
    hWnd = CreateWindow("Probe", "probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL, hInst,
                        NULL);
}

}  // namespace testsupport
