// Start-up, the polling message loop and the main window's creation.
#include <cstring>

#include "app/x10.h"

HINSTANCE hInst;
char szAppName[10];
char szAppNameIni[10];
char szIconTitle[5];
HWND hWnd;
FARPROC fpWndMainProc;
FARPROC fpWndMonProc;
LOGFONT lf;
TEXTMETRIC TM;
int16_t cxChar, cxCaps, cyChar;

// The loop's one message record, kept for the whole run.
static MSG msg;

// What x10 says of its command line. It has no options of its own beyond
// these two, which only print; every setting is in the profile.
#ifndef X10_VERSION
#define X10_VERSION "(unknown version)"  // the build did not say
#endif
#define X10_USAGE "Usage: x10 [--help | --version] [Qt option]...\n"

const PROGRAMOPTIONS ProgramOptions = {
    X10_USAGE,
    X10_USAGE
    "Switches and dims X10 modules through an X-10 CP290 interface on a serial\n"
    "port, and watches the X10 traffic on the power line, in a window.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Qt's own options, such as -platform NAME or -display DISPLAY, are taken as\n"
    "every Qt program takes them. Only one copy runs for a user: started again, it\n"
    "brings the running copy's window to the front and ends.\n"
    "\n"
    "The units, the port and the base house code are kept in X10.INI in the\n"
    "profile directory: $X10_PROFILE_DIR, else $XDG_CONFIG_HOME/x10, else\n"
    "~/.config/x10. COM1 to COM4 are the devices of X10_COM1 to X10_COM4, else of\n"
    "the [Ports] section of platform.ini there, else /dev/ttyS0 to /dev/ttyS3.\n",
    "x10 " X10_VERSION "\n",
};

// True for the messages that the loop dispatches while a reply is awaited.
static int DispatchedWhileWaiting(UINT message) {
    return message == WM_PAINT || message == WM_TIMER || message == WM_USER;
}

int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    if (!InitProgram(hInstance, hPrevInstance, lpszCmdLine, nCmdShow)) {
        return 0;
    }

    // Each pass chooses its mode anew. Monitor and waiting mode poll: when the
    // queue is empty the serial input count is checked, which is what turns
    // arriving bytes into WM_USER. Idle mode blocks.
    for (;;) {
        if (InMonitor) {
            if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            } else if (!IsIconic(hWnd)) {
                ProcessComm(hWnd);
            }
        } else if (expecting) {
            if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    break;
                }
                // Keys, clicks and menu picks made during a wait are thrown
                // away, so no second exchange can start.
                if (DispatchedWhileWaiting(msg.message)) {
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
            } else if (!IsIconic(hWnd)) {
                ProcessComm(hWnd);
            }
        } else {
            if (!GetMessage(&msg, 0, 0, 0)) {
                break;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    return msg.wParam;
}

int InitProgram(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    (void)lpszCmdLine;
    hInst = hInstance;
    if (hPrevInstance != 0) {
        return 0;  // a copy already runs: end at once, without a word
    }
    if (!RegisterMainClass(hInstance)) {
        return 0;
    }

    for (int i = 0; i < 128; i++) {
        units[i] = &unit_structs[i];
    }
    for (int h = 0; h < 16; h++) {
        state[h] = 0;
    }

    CreateMainWindow(hInstance, nCmdShow);
    AdjustMenu();              // grey the commands that need a unit when there is none
    ReportProfileError(hWnd);  // the port could not be remembered, if so

    expecting = 0;
    hcode = -1;

    // The window is on the screen before the port is opened, so a port
    // message box shows over it.
    if (OpenAndSetCommPort(hInst, CommInUse)) {
        CheckMenuItem(GetMenu(hWnd), IDM_COM1 + CommInUse, MF_CHECKED);
        clock_upload = 0;
        request_x10_time();  // its reply gives the base house code
    } else {
        CommInUse = NO_PORT_INDEX;
        cid = NO_PORT;
    }
    return 1;
}

BOOL RegisterMainClass(HINSTANCE hInstance) {
    LoadString(hInstance, IDS_APPNAME, szAppName, sizeof szAppName);
    std::strcpy(szAppNameIni, szAppName);
    std::strcat(szAppNameIni, ".INI");
    LoadString(hInstance, IDS_ICONTITLE, szIconTitle, sizeof szIconTitle);

    WNDCLASS wc;
    std::memset(&wc, 0, sizeof wc);
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = WNDMAINPROC;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIcon(hInstance, szAppName);
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(intptr_t)(COLOR_WINDOW + 1);
    wc.lpszMenuName = szAppName;
    wc.lpszClassName = szAppName;
    return RegisterClass(&wc);
}

int CreateMainWindow(HINSTANCE hInstance, int nCmdShow) {
    char title[50];
    LoadString(hInstance, IDS_TITLE, title, sizeof title);
    // WM_CREATE, and with it WndCreate, runs inside CreateWindow.
    hWnd = CreateWindow(szAppName, title, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL,
                        CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, NULL, NULL, hInstance, NULL);
    ShowWindow(hWnd, nCmdShow);
    UpdateWindow(hWnd);
    return 1;
}

void WndCreate(HWND hwnd) {
    cid = NO_PORT;

    fpWndMainProc = MakeProcInstance((FARPROC)WNDMAINPROC, hInst);
    fpWndMonProc = MakeProcInstance((FARPROC)WNDMONPROC, hInst);

    // Custom unit types are offered only when the string table names them.
    LoadString(hInst, IDS_CUSTOM1, custom1, sizeof custom1);
    if (custom1[0] != '\0') {
        types[3] = custom1;
    }
    LoadString(hInst, IDS_CUSTOM2, custom2, sizeof custom2);
    if (custom2[0] != '\0') {
        types[4] = custom2;
    }

    GetProfilePort();

    // The text font and its metrics. No font handle is kept: whoever draws
    // creates the font again from lf.
    HDC hdc = GetDC(hwnd);
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = 10;
    lf.lfQuality = PROOF_QUALITY;
    lf.lfPitchAndFamily = FF_SWISS | DEFAULT_PITCH;
    std::strcpy(lf.lfFaceName, "Helv");
    HFONT hFont = CreateFontIndirect(&lf);
    HGDIOBJ hOldFont = SelectObject(hdc, hFont);
    GetTextMetrics(hdc, &TM);
    cxChar = TM.tmAveCharWidth;
    cxCaps = ((TM.tmPitchAndFamily & 1) ? 3 : 2) * cxChar / 2;
    cyChar = TM.tmHeight + TM.tmExternalLeading;
    SelectObject(hdc, hOldFont);
    DeleteObject(hFont);
    ReleaseDC(hwnd, hdc);

    InMonitor = 0;
    // The table is loaded once lf is ready: GetUnits measures the
    // descriptions in that font. The grid is laid out by the first WM_SIZE.
    GetUnits();
    curr_unit = 0;
}
