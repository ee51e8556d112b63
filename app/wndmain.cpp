// The main window procedure.
#include <cstdlib>

#include "app/x10.h"

// Closes the serial port if one is open.
static void ClosePort() {
    if (cid >= 0) {
        CloseComm(cid);
        cid = NO_PORT;
    }
}

// The client area has a new size: lay the grid out for it.
static void WndSizeMain(HWND hwnd, LPARAM lParam) {
    cyClient = HIWORD(lParam);
    cxClient = LOWORD(lParam);
    cxIcon = GetSystemMetrics(SM_CXICON);
    cyIcon = GetSystemMetrics(SM_CYICON);
    cyUnit = 3 * (TM.tmHeight + TM.tmExternalLeading) + cyIcon;
    AssignUnits();
    // Only monitor mode uses the horizontal bar.
    SetScrollRange(hwnd, SB_HORZ, 0, 0, FALSE);
}

// Draws every cell that meets the update rectangle.
static void WndPaintMain(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT update = ps.rcPaint;
    update.top += nVscrollPos * cyUnit;
    update.bottom += nVscrollPos * cyUnit;
    for (int16_t i = 0; i < ucount; i++) {
        RECT cell, common;
        SetRect(&cell, units[i]->rect.left, units[i]->rect.top, units[i]->rect.right,
                units[i]->rect.bottom);
        if (IntersectRect(&common, &cell, &update)) {
            DisplayUnitIcon(hdc, i);
            DisplayUnitText(hdc, i, &TM);
        }
    }
    EndPaint(hwnd, &ps);
}

// Moves the selection and repaints the cell left and the cell chosen.
static void SelectUnit(HWND hwnd, int16_t selected) {
    int16_t old = curr_unit;
    curr_unit = selected;
    InvalidateUnit(hwnd, units[old]->rect, TRUE);
    InvalidateUnit(hwnd, units[selected]->rect, TRUE);
}

// Left or Right: the neighbour in the table, but only within the row.
static void MoveInRow(HWND hwnd, int16_t candidate) {
    if (units[candidate]->rect.top == units[curr_unit]->rect.top) {
        SelectUnit(hwnd, candidate);
    }
}

// Up or Down: the cell of row `target` whose left edge is nearest to the
// selected cell's; of two equally near the one earlier in the table.
static void MoveToRow(HWND hwnd, int16_t target) {
    int16_t best = -1;
    int16_t bestDistance = 10000;
    for (int16_t i = 0; i < ucount; i++) {
        if (units[i]->row != target) {
            continue;
        }
        int16_t d = std::abs(units[i]->rect.left - units[curr_unit]->rect.left);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    if (best >= 0) {
        SelectUnit(hwnd, best);
    }
}

static void WndKeyMain(HWND hwnd, WPARAM key) {
    if (ucount == 0) {
        return;
    }
    int16_t next;
    switch (key) {
        case VK_TAB:
            if (GetKeyState(VK_SHIFT) < 0) {
                next = curr_unit - 1 < 0 ? ucount - 1 : curr_unit - 1;
            } else {
                next = curr_unit + 1 >= ucount ? 0 : curr_unit + 1;
            }
            SelectUnit(hwnd, next);
            break;
        case VK_RETURN:
            SendMessage(hwnd, WM_LBUTTONDBLCLK, 0, 0);
            break;
        case VK_PRIOR:
            SendMessage(hwnd, WM_VSCROLL, SB_PAGEUP, 0);
            break;
        case VK_NEXT:
            SendMessage(hwnd, WM_VSCROLL, SB_PAGEDOWN, 0);
            break;
        case VK_END:
            SendMessage(hwnd, WM_VSCROLL, SB_BOTTOM, 0);
            break;
        case VK_HOME:
            SendMessage(hwnd, WM_VSCROLL, SB_TOP, 0);
            break;
        case VK_LEFT:
            MoveInRow(hwnd, curr_unit - 1 < 0 ? ucount - 1 : curr_unit - 1);
            break;
        case VK_RIGHT:
            MoveInRow(hwnd, curr_unit + 1 >= ucount ? 0 : curr_unit + 1);
            break;
        case VK_UP:
            if (units[curr_unit]->row != 0) {
                MoveToRow(hwnd, units[curr_unit]->row - 1);
            }
            break;
        case VK_DOWN:
            MoveToRow(hwnd, units[curr_unit]->row + 1);
            break;
    }
}

// Scrolls the grid by whole rows.
static void WndVScrollMain(HWND hwnd, WPARAM code, LPARAM lParam) {
    ScrollRows(hwnd, code, lParam, cyClient / cyUnit);
}

// A click on a cell selects it; a click on no cell asks for a new unit.
static void WndClickMain(HWND hwnd, LPARAM lParam) {
    int16_t i = click_hit((int16_t)LOWORD(lParam), (int16_t)HIWORD(lParam));
    if (i == -1) {
        SendMessage(hwnd, WM_COMMAND, IDM_ADD, 0);
    } else if (i != curr_unit) {
        SelectUnit(hwnd, i);
    }
}

// A double-click, or Enter, switches the selected unit the other way.
static void WndDoubleClickMain(HWND hwnd) {
    if (ucount < 1) {
        return;
    }
    unit_struct* u = units[curr_unit];
    if (state[u->hc] & (1u << (u->unit - 1))) {
        SendMessage(hwnd, WM_COMMAND, IDM_OFF, 0);
    } else {
        SendMessage(hwnd, WM_COMMAND, IDM_ON, 0);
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

        case WM_SIZE:
            WndSizeMain(hwnd, lParam);
            return 0;

        case WM_PAINT:
            WndPaintMain(hwnd);
            return 0;

        case WM_CLOSE:
            ClosePort();
            DestroyWindow(hwnd);
            return 0;

        case WM_SYSCOLORCHANGE:
            InvalidateRect(hwnd, NULL, TRUE);
            return 0;

        case WM_ENDSESSION:
            // Windows is ending: let go of the port, keep the window.
            if (wParam != 0) {
                ClosePort();
            }
            return 0;

        case WM_KEYDOWN:
            WndKeyMain(hwnd, wParam);
            return 0;

        case WM_COMMAND:
            WndCommandMain(hwnd, wParam, lParam);
            return 0;

        case WM_TIMER:
            WndTimerMain(hwnd);
            return 0;

        case WM_VSCROLL:
            WndVScrollMain(hwnd, wParam, lParam);
            return 0;

        case WM_LBUTTONDOWN:
            WndClickMain(hwnd, lParam);
            return 0;

        case WM_LBUTTONDBLCLK:
            WndDoubleClickMain(hwnd);
            return 0;

        case WM_USER:
            WndUserMain(hwnd);
            return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}
