// The Clock dialog: shows the interface's clock on a 12-hour dial with its
// day, and sets it from a typed time or from the computer's own time.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/x10.h"

uint16_t clk_hours;    // 0-23
uint16_t clk_minutes;  // 0-59
uint16_t clk_days;     // bit 0 Monday .. bit 6 Sunday

// The computer's local time, taken when the dialog opens.
static struct {
    int16_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
} pc_time;

static const char* const day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Hours on the 12-hour dial: 0 and 12 both show as 12.
static int DialHours(int hours) {
    return (hours % 12 == 0) ? 12 : hours % 12;
}

static void ShowClockTime(HWND hDlg) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", DialHours(clk_hours), clk_minutes);
    SetWindowText(GetDlgItem(hDlg, IDC_TIME), text);
}

static void InitClockDialog(HWND hDlg) {
    tzset();
    time_t now = time(NULL);
    struct tm* lt = localtime(&now);
    pc_time.tm_sec = lt->tm_sec;
    pc_time.tm_min = lt->tm_min;
    pc_time.tm_hour = lt->tm_hour;
    pc_time.tm_mday = lt->tm_mday;
    pc_time.tm_mon = lt->tm_mon;
    pc_time.tm_year = lt->tm_year;
    pc_time.tm_wday = lt->tm_wday;
    pc_time.tm_yday = lt->tm_yday;
    pc_time.tm_isdst = lt->tm_isdst;

    char text[32];
    std::snprintf(text, sizeof text, "%s, %02d:%02d %s", day_names[pc_time.tm_wday],
                  DialHours(pc_time.tm_hour), pc_time.tm_min, pc_time.tm_hour >= 12 ? "PM" : "AM");
    SetWindowText(GetDlgItem(hDlg, IDC_PCTIME), text);

    ShowClockTime(hDlg);
    CheckRadioButton(hDlg, IDC_AM, IDC_PM, clk_hours >= 12 ? IDC_PM : IDC_AM);

    // The lowest day the interface reported; none when no bit 0-6 is set.
    int day = 0;
    for (int i = 0; i < 7; i++) {
        if (clk_days & (1 << i)) {
            day = IDC_MON + i;
            break;
        }
    }
    CheckRadioButton(hDlg, IDC_MON, IDC_MON + 6, day);
}

// The time edit lost the focus: take a good time onto the dial, beep at a
// bad one, and show the dial's time again either way.
static void TimeEdited(HWND hDlg) {
    char text[80];
    int16_t h, m;
    GetWindowText(GetDlgItem(hDlg, IDC_TIME), text, sizeof text);
    if (decode_time(text, &h, &m)) {
        clk_hours = h;
        if (clk_hours > 12) {
            clk_hours -= 12;
            CheckRadioButton(hDlg, IDC_AM, IDC_PM, IDC_PM);
        }
        if (clk_hours == 0) {
            clk_hours = 12;
            CheckRadioButton(hDlg, IDC_AM, IDC_PM, IDC_AM);
        }
        if (clk_hours == 12) {
            if (IsDlgButtonChecked(hDlg, IDC_AM)) {
                clk_hours = 0;
            }
        } else if (IsDlgButtonChecked(hDlg, IDC_PM)) {
            clk_hours += 12;
        }
        clk_minutes = m;
    } else {
        MessageBeep(0);
    }
    ShowClockTime(hDlg);
}

static void SendClock(HWND hDlg) {
    set_time(clk_hours, clk_minutes, clk_days);
    GetAck();
    EndDialog(hDlg, 1);
}

BOOL CLOCKPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitClockDialog(hDlg);
            return TRUE;

        case WM_COMMAND:
            switch (wParam) {
                case IDC_TIME:
                    if (HIWORD(lParam) == EN_KILLFOCUS) {
                        TimeEdited(hDlg);
                    }
                    return TRUE;

                case IDC_AM:
                    CheckRadioButton(hDlg, IDC_AM, IDC_PM, IDC_AM);
                    if (clk_hours == 12) {
                        clk_hours = 0;
                    }
                    if (clk_hours > 12) {
                        clk_hours -= 12;
                    }
                    return TRUE;

                case IDC_PM:
                    CheckRadioButton(hDlg, IDC_AM, IDC_PM, IDC_PM);
                    if (clk_hours < 12) {
                        clk_hours += 12;
                    }
                    return TRUE;

                case IDC_PCTIME:
                    // The time taken when the dialog opened, seconds dropped.
                    clk_hours = pc_time.tm_hour;
                    clk_minutes = pc_time.tm_min;
                    clk_days = 1 << ((pc_time.tm_wday + 6) % 7);
                    SendClock(hDlg);
                    return TRUE;

                case IDOK: {
                    char text[80];
                    int16_t h, m;
                    GetWindowText(GetDlgItem(hDlg, IDC_TIME), text, sizeof text);
                    if (!decode_time(text, &h, &m)) {
                        MessageBeep(0);
                        return TRUE;
                    }
                    // Hours above 12 are taken as they stand, on the 24-hour scale.
                    if (h == 12) {
                        if (IsDlgButtonChecked(hDlg, IDC_AM)) {
                            h = 0;
                        }
                    } else if (IsDlgButtonChecked(hDlg, IDC_PM) && h < 12) {
                        h += 12;
                    }
                    clk_hours = h;
                    clk_minutes = m;
                    SendClock(hDlg);
                    return TRUE;
                }

                case IDCANCEL:
                    EndDialog(hDlg, 1);
                    return TRUE;
            }
            if (wParam >= IDC_MON && wParam <= IDC_MON + 6) {
                CheckRadioButton(hDlg, IDC_MON, IDC_MON + 6, wParam);
                clk_days = 1 << (wParam - IDC_MON);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

void ClockUploadProc() {
    // The dialog opens also after a reply that failed its check, with
    // whatever was read.
    get_x10_time(&clk_hours, &clk_minutes, &clk_days, &hcode);
    expecting = 0;
    EndWait();

    FARPROC lpProc = MakeProcInstance((FARPROC)CLOCKPROC, hInst);
    DialogBox(hInst, "Clock", hWnd, (DLGPROC)lpProc);
    FreeProcInstance(lpProc);
}

int decode_time(char* text, int16_t* hours, int16_t* minutes) {
    // H:MM, HH:MM, HMM and HHMM: the colon, when there is one, must be
    // followed by exactly two characters and is taken out.
    char* colon = std::strpbrk(text, ":");
    if (colon != NULL) {
        if (std::strlen(colon + 1) != 2) {
            return 0;
        }
        colon[0] = colon[1];
        colon[1] = colon[2];
        colon[2] = '\0';
    }
    size_t len = std::strlen(text);
    if (len == 3) {
        *hours = text[0] - '0';
        *minutes = (text[1] - '0') * 10 + (text[2] - '0');
    } else if (len == 4) {
        *hours = (text[0] - '0') * 10 + (text[1] - '0');
        *minutes = (text[2] - '0') * 10 + (text[3] - '0');
    } else {
        return 0;
    }
    return *hours >= 0 && *hours <= 23 && *minutes >= 0 && *minutes <= 59;
}
