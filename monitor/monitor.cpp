// Monitor mode: the window as a scrolling log of the interface's event
// reports, one line per report, the newest at the bottom.
//
// It is the same window as the unit grid: entering swaps in WNDMONPROC and
// the "MONITOR" menu, Back swaps the grid's procedure and menu back. Every
// message the monitor does not handle goes on to WNDMAINPROC, so closing,
// the end of the session, keys and clicks work as in the main view.
#include <cstring>

#include "app/x10.h"

int16_t InMonitor;
char events[EVENT_SLOTS][EVENT_WIDTH];
int16_t currEvent;
int16_t TotalEvents;
int16_t nMainVscrollPos;
int16_t nHscrollPos, nHscrollMax;
int16_t nMaxWidth;
RECT rcMainWindow;

// Horizontal page in characters.
#define HPAGE 8

void InitMonitor(HWND hwnd) {
    nMainVscrollPos = nVscrollPos;
    // The line width comes first: a menu bar of another height changes the
    // client area too, and its size message must find the width set.
    nMaxWidth = EVENT_WIDTH * cxChar;
    // From here on every message goes to the monitor, the size messages of
    // the new menu and of the move below included, so the ranges follow
    // nMaxWidth.
    SetWindowLong(hwnd, GWL_WNDPROC, (LONG_PTR)fpWndMonProc);

    SetMenu(hwnd, LoadMenu(hInst, "MONITOR"));
    // Both stamps are on at every entry.
    CheckMenuItem(GetMenu(hwnd), IDM_DATESTAMP, MF_CHECKED);
    DateStamp = 1;
    CheckMenuItem(GetMenu(hwnd), IDM_TIMESTAMP, MF_CHECKED);
    TimeStamp = 1;

    EventCount = 0;

    // Large enough for a line and a screenful of them; a larger window
    // keeps its size.
    GetWindowRect(hwnd, &rcMainWindow);
    int16_t width = (int16_t)(rcMainWindow.right - rcMainWindow.left);
    int16_t height = (int16_t)(rcMainWindow.bottom - rcMainWindow.top);
    if (width < 55 * cxChar) {
        width = 55 * cxChar;
    }
    if (height < 24 * cyChar) {
        height = 24 * cyChar;
    }
    MoveWindow(hwnd, rcMainWindow.left, rcMainWindow.top, width, height, TRUE);

    // The log is emptied once this entry is over, before the first report.
    PostMessage(hwnd, WM_COMMAND, IDM_CLEARSCREEN, 0);
}

// Leaves monitor mode: the grid, its menu, its place and its scroll
// position come back, with the states the reports changed.
static void LeaveMonitor(HWND hwnd) {
    SetWindowLong(hwnd, GWL_WNDPROC, (LONG_PTR)fpWndMainProc);

    SetMenu(hwnd, LoadMenu(hInst, szAppName));
    AdjustMenu();
    if (CommInUse < 4) {
        CheckMenuItem(GetMenu(hwnd), IDM_COM1 + CommInUse, MF_CHECKED);
    }

    InMonitor = 0;
    expecting = 0;
    // The rest of a report read only in part is read by whoever reads next.
    partial_event = NULL;
    nVscrollPos = nMainVscrollPos;

    MoveWindow(hwnd, rcMainWindow.left, rcMainWindow.top, rcMainWindow.right - rcMainWindow.left,
               rcMainWindow.bottom - rcMainWindow.top, TRUE);
    InvalidateRect(hwnd, NULL, TRUE);
    AssignUnits();
    // The grid has no horizontal bar. The move takes it away when the size
    // changes; when the window was already as large as the monitor needs,
    // no size message comes, so it goes here.
    SetScrollRange(hwnd, SB_HORZ, 0, 0, FALSE);
}

void WndCommandMon(HWND hwnd, WPARAM id, WORD lo, WORD hi) {
    (void)lo;
    (void)hi;
    switch (id) {
        case IDM_DATESTAMP:
            DateStamp = DateStamp ? 0 : 1;
            CheckMenuItem(GetMenu(hwnd), IDM_DATESTAMP, DateStamp ? MF_CHECKED : MF_UNCHECKED);
            break;
        case IDM_TIMESTAMP:
            TimeStamp = TimeStamp ? 0 : 1;
            CheckMenuItem(GetMenu(hwnd), IDM_TIMESTAMP, TimeStamp ? MF_CHECKED : MF_UNCHECKED);
            break;
        case IDM_CLEARSCREEN:
            // The numbering goes on; the slots keep their old text unseen.
            currEvent = -1;
            TotalEvents = 0;
            if (partial_event != NULL) {
                // A report read only in part goes on as the first line of
                // the cleared log, under the number it has taken.
                if (partial_event != events[0]) {
                    std::memcpy(events[0], partial_event, EVENT_WIDTH);
                    partial_event = events[0];
                }
                currEvent = 0;
                TotalEvents = 1;
            }
            InvalidateRect(hwnd, NULL, TRUE);
            nVscrollPos = 0;
            SetMonVScroll(hwnd);
            break;
        case IDM_BACK:
            LeaveMonitor(hwnd);
            break;
            // Every other command, the unit commands of clicks and keys among
            // them, does nothing here.
    }
}

void SetMonVScroll(HWND hwnd) {
    nVscrollMax = TotalEvents - cyClient / cyChar;
    if (nVscrollMax < 0) {
        nVscrollMax = 0;
    }
    if (nVscrollPos > nVscrollMax) {
        nVscrollPos = nVscrollMax;
    }
    SetScrollRange(hwnd, SB_VERT, 0, nVscrollMax, FALSE);
    SetScrollPos(hwnd, SB_VERT, nVscrollPos, TRUE);
}

static void WndSizeMon(HWND hwnd, LPARAM lParam) {
    cyClient = HIWORD(lParam);
    cxClient = LOWORD(lParam);
    SetMonVScroll(hwnd);
    // Lines start one character in, so a client area as wide as a slot
    // still scrolls by one.
    nHscrollMax = (nMaxWidth - cxClient) / cxChar + 1;
    if (nHscrollMax < 0) {
        nHscrollMax = 0;
    }
    if (nHscrollPos > nHscrollMax) {
        nHscrollPos = nHscrollMax;
    }
    SetScrollRange(hwnd, SB_HORZ, 0, nHscrollMax, FALSE);
    SetScrollPos(hwnd, SB_HORZ, nHscrollPos, TRUE);
}

// Draws the rows that meet the paint rectangle.
static void WndPaintMon(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HFONT hFont = CreateFontIndirect(&lf);
    HGDIOBJ hOldFont = SelectObject(hdc, hFont);

    int16_t first = nVscrollPos + ps.rcPaint.top / cyChar - 1;
    if (first < 0) {
        first = 0;
    }
    // Through the row the bottom edge cuts: that row is erased too, and
    // must be drawn again, or the part of it in the paint rectangle stays
    // blank.
    int16_t end = nVscrollPos + (ps.rcPaint.bottom + cyChar - 1) / cyChar;
    if (end > EVENT_SLOTS) {
        end = EVENT_SLOTS;
    }
    for (int16_t r = first; r < end && r < TotalEvents; r++) {
        // Row 0 is the oldest line held, row TotalEvents - 1 the newest.
        int16_t slot = currEvent - (TotalEvents - 1 - r);
        if (slot < 0) {
            slot += EVENT_SLOTS;
        }
        TextOut(hdc, cxChar * (1 - nHscrollPos), (r - nVscrollPos) * cyChar, events[slot],
                lstrlen(events[slot]));
    }

    SelectObject(hdc, hOldFont);
    DeleteObject(hFont);
    EndPaint(hwnd, &ps);
}

// Scrolls the log by whole lines.
static void WndVScrollMon(HWND hwnd, WPARAM code, LPARAM lParam) {
    ScrollRows(hwnd, code, lParam, cyClient / cyChar);
}

// Moves the pixels already drawn and paints only the strip uncovered.
static void WndHScrollMon(HWND hwnd, WPARAM code, LPARAM lParam) {
    int16_t delta;
    switch (code) {
        case SB_LINELEFT:
            delta = -1;
            break;
        case SB_LINERIGHT:
            delta = 1;
            break;
        case SB_PAGELEFT:
            delta = -HPAGE;
            break;
        case SB_PAGERIGHT:
            delta = HPAGE;
            break;
        case SB_THUMBTRACK:
            delta = (int16_t)LOWORD(lParam) - nHscrollPos;
            break;
        default:
            delta = 0;
            break;
    }
    if (delta > nHscrollMax - nHscrollPos) {
        delta = nHscrollMax - nHscrollPos;
    }
    if (delta < -nHscrollPos) {
        delta = -nHscrollPos;
    }
    if (delta != 0) {
        nHscrollPos += delta;
        ScrollWindow(hwnd, -cxChar * delta, 0, NULL, NULL);
        SetScrollPos(hwnd, SB_HORZ, nHscrollPos, TRUE);
        UpdateWindow(hwnd);
    }
}

// A report is waiting: it becomes the next line, or completes the line of
// the report read only in part.
static void WndUserMon(HWND hwnd) {
    if (partial_event != NULL) {
        read_event(partial_event);
        InvalidateRect(hwnd, NULL, TRUE);
        return;
    }
    currEvent++;
    if (currEvent >= EVENT_SLOTS) {
        currEvent = 0;
    }
    TotalEvents++;
    if (TotalEvents > EVENT_SLOTS) {
        TotalEvents = EVENT_SLOTS;
    }
    read_event(events[currEvent]);
    // A view that showed the last line on its bottom row follows the log.
    if (nVscrollPos + cyClient / cyChar == TotalEvents - 1) {
        nVscrollPos++;
    }
    SetMonVScroll(hwnd);
    InvalidateRect(hwnd, NULL, TRUE);
}

LRESULT WNDMONPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;

        case WM_SIZE:
            WndSizeMon(hwnd, lParam);
            return 0;

        case WM_PAINT:
            WndPaintMon(hwnd);
            return 0;

        case WM_COMMAND:
            WndCommandMon(hwnd, wParam, LOWORD(lParam), HIWORD(lParam));
            return 0;

        case WM_HSCROLL:
            WndHScrollMon(hwnd, wParam, lParam);
            return 0;

        case WM_VSCROLL:
            WndVScrollMon(hwnd, wParam, lParam);
            return 0;

        case WM_USER:
            WndUserMon(hwnd);
            return 0;
    }
    return CallWindowProc((WNDPROC)fpWndMainProc, hwnd, message, wParam, lParam);
}
