// The unit grid: cells laid out row by row, the vertical scroll range, a
// cell's icon and its two text lines, the cell under the mouse, a cell marked
// for repainting, and the menu items that need a unit.
#include <cstdio>

#include "app/x10.h"

int16_t cxClient, cyClient;
int16_t cxIcon, cyIcon;
int16_t cyUnit;
int16_t nVscrollPos, nVscrollMax;

// Icon names by type id - 230, the "on" icon first.
static const char* const unit_icons[6][2] = {
    {"LAMPON", "LAMPOFF"},       {"APPLON", "APPLOFF"},       {"MISCON", "MISCOFF"},
    {"CUSTOM1ON", "CUSTOM1OFF"}, {"CUSTOM2ON", "CUSTOM2OFF"}, {"UNKON", "UNKOFF"},
};

// Whether record u is believed on.
static int UnitIsOn(const unit_struct* u) {
    return (state[u->hc] & (1u << (u->unit - 1))) != 0;
}

void AssignUnits() {
    int16_t x = 0;
    int16_t y = cyIcon / 4;
    int16_t row = 0;
    int16_t line = TM.tmHeight + TM.tmExternalLeading;

    for (int16_t i = 0; i < ucount; i++) {
        unit_struct* u = units[i];
        int16_t w = (u->width > cxIcon ? u->width : cxIcon) + 2 * TM.tmMaxCharWidth;
        // A cell that does not fit starts a new row, even the first of a row.
        if (x + w > cxClient) {
            x = 0;
            y = y + cyUnit;
            row = row + 1;
        }
        u->rect.left = x;
        u->rect.top = y;
        u->rect.right = x + w;
        u->rect.bottom = y + cyIcon + 2 * line;
        u->row = row;
        x = x + w;
    }
    SetVScroll(row + 1);
}

void SetVScroll(int16_t rows) {
    int16_t page = cyClient / cyUnit;
    nVscrollMax = rows - page >= 0 ? rows - page : 0;
    if (nVscrollPos > nVscrollMax) {
        nVscrollPos = nVscrollMax;
    }
    SetScrollRange(hWnd, SB_VERT, 0, nVscrollMax, FALSE);
    SetScrollPos(hWnd, SB_VERT, nVscrollPos, TRUE);
}

void DisplayUnitIcon(HDC hdc, int16_t i) {
    unit_struct* u = units[i];
    if (u->row < nVscrollPos) {
        return;
    }
    int own = hdc == NULL;
    if (own) {
        hdc = GetDC(hWnd);
    }
    int16_t t = u->type - 230;
    if (t < 0 || t > 5) {
        t = 5;  // any other type is drawn as Unknown
    }
    HICON icon = LoadIcon(hInst, unit_icons[t][UnitIsOn(u) ? 0 : 1]);
    DrawIcon(hdc, u->rect.left + (u->rect.right - u->rect.left) / 2 - cxIcon / 2,
             u->rect.top - nVscrollPos * cyUnit, icon);
    if (own) {
        ReleaseDC(hWnd, hdc);
    }
}

void DisplayUnitText(HDC hdc, int16_t i, const TEXTMETRIC* tm) {
    unit_struct* u = units[i];
    HFONT hFont = CreateFontIndirect(&lf);
    HGDIOBJ hOldFont = SelectObject(hdc, hFont);

    RECT r;
    r.left = u->rect.left;
    r.right = u->rect.right;
    r.bottom = u->rect.bottom - nVscrollPos * cyUnit;

    // The selected unit is drawn in the colours of an active caption, the
    // other way round when that caption would not stand out from the window.
    if (i == curr_unit) {
        if (GetSysColor(COLOR_ACTIVECAPTION) != GetSysColor(COLOR_WINDOW)) {
            SetTextColor(hdc, GetSysColor(COLOR_CAPTIONTEXT));
            SetBkColor(hdc, GetSysColor(COLOR_ACTIVECAPTION));
        } else {
            SetTextColor(hdc, GetSysColor(COLOR_ACTIVECAPTION));
            SetBkColor(hdc, GetSysColor(COLOR_CAPTIONTEXT));
        }
    } else {
        SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(hdc, GetSysColor(COLOR_WINDOW));
    }

    char address[8];  // "A1" to "P16"
    std::snprintf(address, sizeof address, "%c%d", 'A' + u->hc, u->unit);
    r.top = r.bottom - (2 * tm->tmHeight + tm->tmExternalLeading);
    DrawText(hdc, address, -1, &r, DT_CENTER);
    r.top = r.bottom - tm->tmHeight;
    DrawText(hdc, u->descr, -1, &r, DT_CENTER);

    SelectObject(hdc, hOldFont);
    DeleteObject(hFont);
}

int16_t click_hit(int16_t x, int16_t y) {
    int16_t s = nVscrollPos * cyUnit;
    for (int16_t i = 0; i < ucount; i++) {
        unit_struct* u = units[i];
        // Strict on all four sides: a point on a cell's edge misses it.
        if (u->rect.left < x && x < u->rect.right && u->rect.top - s < y &&
            y < u->rect.bottom - s) {
            return i;
        }
    }
    return -1;
}

void InvalidateUnit(HWND hwnd, const UNITRECT& r, BOOL erase) {
    int16_t s = nVscrollPos * cyUnit;
    RECT wr;
    SetRect(&wr, r.left, r.top - s, r.right, r.bottom - s);
    InvalidateRect(hwnd, &wr, erase);
}

void AdjustMenu() {
    HMENU hMenu = GetMenu(hWnd);
    UINT flag = ucount == 0 ? MF_GRAYED : MF_ENABLED;
    EnableMenuItem(hMenu, IDM_DEL, MF_BYCOMMAND | flag);
    EnableMenuItem(hMenu, IDM_CHANGE, MF_BYCOMMAND | flag);
    EnableMenuItem(hMenu, MENUPOS_DIRECT, MF_BYPOSITION | flag);
    DrawMenuBar(hWnd);
}

void ScrollRows(HWND hwnd, WPARAM code, LPARAM lParam, int16_t page) {
    if (page < 1) {
        page = 1;
    }
    int16_t delta;
    switch (code) {
        case SB_LINEUP:
            delta = -1;
            break;
        case SB_LINEDOWN:
            delta = 1;
            break;
        case SB_PAGEUP:
            delta = -page;
            break;
        case SB_PAGEDOWN:
            delta = page;
            break;
        case SB_THUMBTRACK:
            delta = (int16_t)LOWORD(lParam) - nVscrollPos;
            break;
        case SB_TOP:
            delta = -nVscrollPos;
            break;
        case SB_BOTTOM:
            delta = nVscrollMax - nVscrollPos;
            break;
        default:  // the thumb's final position and the end of a scroll
            delta = 0;
            break;
    }
    if (delta > nVscrollMax - nVscrollPos) {
        delta = nVscrollMax - nVscrollPos;
    }
    if (delta < -nVscrollPos) {
        delta = -nVscrollPos;
    }
    if (delta != 0) {
        nVscrollPos += delta;
        SetScrollPos(hwnd, SB_VERT, nVscrollPos, TRUE);
        InvalidateRect(hwnd, NULL, TRUE);
    }
}
