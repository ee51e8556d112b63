// The unit dialog "Units" (Add and Change) and the deletion of a unit.
//
// Both write the profile first and then load the whole unit table again from
// it; the table is never edited in place.
#include <cstdio>

#include "app/x10.h"

int16_t add_change;

// The dialog's working values, set afresh every time it opens.
static uint8_t dlg_hc;    // house code index 0-15 (not valid while hcode is -1)
static int16_t dlg_unit;  // unit number 1-16
static int16_t dlg_type;  // type id 230-235
static char* dlg_descr;   // dlg_descr_buf when adding, the selected unit's text when changing
static char dlg_descr_buf[64];
static int16_t dlg_saved;  // 1 once a unit has been written during this run

// Addresses that this run has written and that the table did not hold when
// the dialog opened (bit n - 1 of word h, as in state), and how many there
// are: the units the next reload will hold beyond ucount.
static uint16_t dlg_grown[16];
static int16_t dlg_grown_count;

// The next unit number, 16 wrapping round to 1.
static int16_t NextUnit(int16_t unit) {
    return unit + 1 > 16 ? 1 : unit + 1;
}

static void InitUnitsDialog(HWND hDlg) {
    if (add_change) {
        dlg_unit = ucount == 0 ? 1 : NextUnit((int16_t)units[curr_unit]->unit);
        dlg_hc = (uint8_t)hcode;  // -1 becomes 255: no radio is checked
        dlg_type = TYPE_LAMP;
        dlg_descr = dlg_descr_buf;
        dlg_descr[0] = '\0';
    } else {
        unit_struct* u = units[curr_unit];
        dlg_hc = u->hc;
        dlg_unit = (int16_t)u->unit;
        dlg_type = u->type;
        dlg_descr = u->descr;
        SetWindowText(GetDlgItem(hDlg, IDC_ADDCHANGE), "Change");
        SetWindowText(hDlg, "Change an X10 Unit");
    }
    // An id outside a range clears the whole range: no house code while
    // none is known, no type radio for Unknown.
    CheckRadioButton(hDlg, IDC_HC_A, IDC_HC_A + 15, IDC_HC_A + dlg_hc);
    CheckRadioButton(hDlg, IDC_UNIT1, IDC_UNIT1 + 15, IDC_UNIT1 - 1 + dlg_unit);
    CheckRadioButton(hDlg, IDC_TYPE_LAMP, IDC_TYPE_CUSTOM2, dlg_type);
    SetWindowText(GetDlgItem(hDlg, IDC_DESCR), dlg_descr);
    dlg_saved = 0;
    for (int16_t h = 0; h < 16; h++) {
        dlg_grown[h] = 0;
    }
    dlg_grown_count = 0;
}

// Writes the unit as the dialog shows it. Zero when the unit was not
// saved: the user refused to replace a unit at that address, the save was
// refused with a beep, or a write of the profile failed (told in a box).
static int SaveUnit(HWND hDlg) {
    // No house code yet (Add while the base house code is unknown): the
    // user has to pick one first.
    if (dlg_hc > 15) {
        MessageBeep(0);
        return 0;
    }

    // The table as it was when the dialog opened; only the first unit at
    // the address is asked about. A change that keeps its address is no
    // duplicate of itself.
    int duplicate = 0;
    for (int16_t i = 0; i < ucount; i++) {
        if (!add_change && i == curr_unit) {
            continue;
        }
        if (units[i]->hc == dlg_hc && units[i]->unit == (uint16_t)dlg_unit) {
            if (MessageBox(hWnd, "This unit already defined, do you want to change it",
                           "Duplicate Unit", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
                SetFocus(hDlg);
                return 0;
            }
            duplicate = 1;
            break;
        }
    }

    // An Add at an address that is neither in the table nor written earlier
    // in this run makes the reloaded table one unit longer. Past 128 units
    // it would be written but never loaded, so it is refused. A change
    // never adds a unit: its old address goes as the new one comes.
    uint16_t bit = (uint16_t)(1u << (dlg_unit - 1));
    int grows = add_change && !duplicate && (dlg_grown[dlg_hc] & bit) == 0;
    if (grows && ucount + dlg_grown_count >= 128) {
        MessageBeep(0);
        return 0;
    }

    // From here on the profile may change, so the table is reloaded when
    // the dialog ends, whatever it ends with.
    dlg_saved = 1;
    // The description is fetched before any of the new unit's keys is
    // written; the keys then go in the order key, DESCR, TYPE.
    GetWindowText(GetDlgItem(hDlg, IDC_DESCR), dlg_descr, 64);
    int ok;
    if (add_change) {
        ok = WriteUnit(dlg_hc, (uint16_t)dlg_unit, dlg_type, dlg_descr);
    } else if (units[curr_unit]->hc == dlg_hc && units[curr_unit]->unit == (uint16_t)dlg_unit) {
        // The same address: its key and section go and are written anew,
        // which moves the unit to the end of the list.
        ok = DeleteUnit(dlg_hc, (uint16_t)dlg_unit) &&
             WriteUnit(dlg_hc, (uint16_t)dlg_unit, dlg_type, dlg_descr);
    } else {
        // Another address: the new unit is written before the old one goes,
        // which leaves the same file as the other order, but a failure (or
        // the end of the process) between the two leaves both units, not
        // neither.
        ok = WriteUnit(dlg_hc, (uint16_t)dlg_unit, dlg_type, dlg_descr) &&
             DeleteUnit(units[curr_unit]->hc, units[curr_unit]->unit);
    }
    // Counted even when a write failed: part of the unit may be in the file.
    if (grows) {
        dlg_grown[dlg_hc] |= bit;
        dlg_grown_count++;
    }
    if (!ok) {
        // The user is told why; the dialog stays open with its values, to
        // try again or to cancel, and the reload shows what the file holds.
        ReportProfileError(hDlg);
        SetFocus(hDlg);
        return 0;
    }

    // A unit added, or one that replaces another, starts believed off; a
    // unit moved to a free address keeps what was believed of it.
    if (add_change || duplicate) {
        state[dlg_hc] &= (uint16_t)~bit;
    }
    return 1;
}

static void EndUnitsDialog(HWND hDlg) {
    EndDialog(hDlg, dlg_saved ? dlg_hc * 256 + dlg_unit : 0);
}

BOOL UNITSPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
        case WM_INITDIALOG:
            InitUnitsDialog(hDlg);
            return TRUE;

        case WM_COMMAND:
            if (wParam >= IDC_HC_A && wParam <= IDC_HC_A + 15) {
                dlg_hc = (uint8_t)(wParam - IDC_HC_A);
                CheckRadioButton(hDlg, IDC_HC_A, IDC_HC_A + 15, wParam);
                return TRUE;
            }
            if (wParam >= IDC_UNIT1 && wParam <= IDC_UNIT1 + 15) {
                dlg_unit = (int16_t)(wParam - (IDC_UNIT1 - 1));
                CheckRadioButton(hDlg, IDC_UNIT1, IDC_UNIT1 + 15, wParam);
                return TRUE;
            }
            if (wParam >= IDC_TYPE_LAMP && wParam <= IDC_TYPE_CUSTOM2) {
                // A custom type is offered only when the string table names it.
                if (types[wParam - TYPE_LAMP] == NULL) {
                    MessageBeep(0);
                    return TRUE;
                }
                CheckRadioButton(hDlg, IDC_TYPE_LAMP, IDC_TYPE_CUSTOM2, wParam);
                dlg_type = (int16_t)wParam;
                return TRUE;
            }
            switch (wParam) {
                case IDOK:
                    if (SaveUnit(hDlg)) {
                        EndUnitsDialog(hDlg);
                    }
                    return TRUE;

                case IDC_ADDCHANGE:
                    if (!SaveUnit(hDlg)) {
                        return TRUE;
                    }
                    if (!add_change) {
                        EndUnitsDialog(hDlg);
                        return TRUE;
                    }
                    // The next number is offered; house code, type and
                    // description stay for a run of consecutive units.
                    dlg_unit = NextUnit(dlg_unit);
                    CheckRadioButton(hDlg, IDC_UNIT1, IDC_UNIT1 + 15, IDC_UNIT1 - 1 + dlg_unit);
                    return TRUE;

                case IDCANCEL:
                    EndUnitsDialog(hDlg);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

void RunUnitsDialog(HWND hwnd) {
    FARPROC lpProc = MakeProcInstance((FARPROC)UNITSPROC, hInst);
    int result = DialogBox(hInst, "UNITS", hwnd, (DLGPROC)lpProc);
    FreeProcInstance(lpProc);
    if (result <= 0) {
        return;  // nothing saved: the table stays as it is
    }

    GetUnits();
    AssignUnits();
    // The unit last named by the dialog, when the table holds it.
    for (int16_t i = 0; i < ucount; i++) {
        if (units[i]->hc == result / 256 && units[i]->unit == result % 256) {
            curr_unit = i;
            break;
        }
    }
    // A table that came back shorter (a bad name before the unit written
    // ends the loading) may no longer hold the selection: the first unit is
    // selected then, as after a delete, not a record past the table.
    if (curr_unit >= ucount) {
        curr_unit = 0;
    }
    InvalidateRect(hwnd, NULL, TRUE);
    AdjustMenu();
}

void DeleteUnitCommand(HWND hwnd) {
    if (ucount == 0) {
        return;  // the command is greyed then
    }
    unit_struct* u = units[curr_unit];
    char text[80];
    std::snprintf(text, sizeof text, "Delete %c%d, %s ?", 'A' + u->hc, u->unit, u->descr);
    if (MessageBox(hwnd, text, "Delete X10 Unit", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
        return;
    }
    DeleteUnit(u->hc, u->unit);
    // The table shows what the file holds: the unit stays when it could not
    // be deleted, and the box says why.
    GetUnits();
    AssignUnits();
    curr_unit = 0;
    InvalidateRect(hwnd, NULL, TRUE);
    AdjustMenu();
    ReportProfileError(hwnd);
}
