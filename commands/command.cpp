// The main menu's commands: switching the selected unit and whole house
// codes, the serial port, the interface's clock and base house code, help,
// the About box, the unit edits and the end of the program.
#include "app/x10.h"

// The believed state of the house code that the command in its wait
// changed, as it stood before; -1 when no direct command awaits its reply.
static int16_t sent_house = -1;
static uint16_t sent_state;

// Keeps the believed state of house code h before a direct command changes it.
static void KeepState(int16_t h) {
    sent_house = h;
    sent_state = state[h];
}

void DirectAnswered() {
    sent_house = -1;
}

// The interface's unit mask of unit number n: unit 1 is the top bit.
static uint16_t UnitMask(uint16_t unit) {
    return (uint16_t)(1u << (16 - unit));
}

// The believed-on bit of unit number n: unit 1 is the bottom bit.
static uint16_t StateBit(uint16_t unit) {
    return (uint16_t)(1u << (unit - 1));
}

// A direct command to the selected unit. The believed state follows the
// command as sent: On marks the unit on and Off and Fade mark it off, of any
// type; Up and Dim mark only a Lamp on and leave any other unit as it was.
static void UnitCommand(HWND hwnd, int function, int level, UINT wait) {
    unit_struct* u = units[curr_unit];
    KeepState(u->hc);
    switch (function) {
        case FUNC_ON:
            state[u->hc] |= StateBit(u->unit);
            break;
        case FUNC_OFF:
        case FUNC_FADE:
            state[u->hc] &= (uint16_t)~StateBit(u->unit);
            break;
        default:  // Up, Dim
            if (u->type == TYPE_LAMP) {
                state[u->hc] |= StateBit(u->unit);
            }
            break;
    }
    directcommand(function, u->hc, UnitMask(u->unit), level);
    GetDir(wait);
    InvalidateUnit(hwnd, u->rect, TRUE);
}

// Marks the cell of every configured unit of house code h for repainting.
static void InvalidateHouse(HWND hwnd, int16_t h) {
    for (int16_t i = 0; i < ucount; i++) {
        if (units[i]->hc == h) {
            InvalidateUnit(hwnd, units[i]->rect, TRUE);
        }
    }
}

// The target of a house-wide command of the base house code: hcode as it is
// on entry, or, while the interface has not told it, the house code the user
// picks; negative when the user cancelled.
static int16_t BaseHouse(HWND hwnd) {
    int16_t h = hcode;
    if (h < 0) {
        h = (int16_t)HCodeDialog(hwnd, 0);
    }
    return h;
}

// The target of a "- Housecode" command, picked by the user; negative for
// Cancel.
static int16_t AskedHouse(HWND hwnd) {
    return (int16_t)HCodeDialog(hwnd, 0);
}

// All units of house code h on, once the user has agreed: appliances too.
static void AllUnitsOn(HWND hwnd, int16_t h) {
    if (MessageBox(hwnd, "This will turn on all units, including appliance units", "All Units On",
                   MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) {
        return;
    }
    KeepState(h);
    state[h] = 0xFFFF;
    directcommand(FUNC_ON, h, 0xFFFF, 0);
    GetDir(WAIT_SLOW);
    InvalidateHouse(hwnd, h);
}

static void AllUnitsOff(HWND hwnd, int16_t h) {
    KeepState(h);
    state[h] = 0;
    directcommand(FUNC_OFF, h, 0xFFFF, 0);
    GetDir(WAIT_SLOW);
    InvalidateHouse(hwnd, h);
}

// Only lamps fade, but every unit of h is believed off afterwards.
static void AllLampsFade(HWND hwnd, int16_t h) {
    KeepState(h);
    state[h] = 0;
    directcommand(FUNC_FADE, h, 0xFFFF, 0);
    GetDir(WAIT_LAMPS);
    InvalidateHouse(hwnd, h);
}

// The configured Lamp units of h are believed on; the other units keep
// their bits.
static void AllLampsDim(HWND hwnd, int16_t h, int level) {
    KeepState(h);
    for (int16_t i = 0; i < ucount; i++) {
        if (units[i]->hc == h && units[i]->type == TYPE_LAMP) {
            state[h] |= StateBit(units[i]->unit);
            InvalidateUnit(hwnd, units[i]->rect, TRUE);
        }
    }
    directcommand(FUNC_DIM, h, 0xFFFF, level);
    GetDir(WAIT_LAMPS);
}

void DirectUnanswered(HWND hwnd) {
    if (sent_house < 0) {
        return;
    }
    // The cells of the units whose icon changes back.
    uint16_t changed = (uint16_t)(state[sent_house] ^ sent_state);
    for (int16_t i = 0; i < ucount; i++) {
        if (units[i]->hc == sent_house && (changed & StateBit(units[i]->unit))) {
            InvalidateUnit(hwnd, units[i]->rect, TRUE);
        }
    }
    state[sent_house] = sent_state;
    sent_house = -1;
}

// The house-wide commands, with their target chosen.
static void HouseCommand(HWND hwnd, WPARAM id, int16_t h) {
    if (h < 0) {
        return;  // cancelled
    }
    if (id == IDM_ALLON || id == IDM_ALLON_HC) {
        AllUnitsOn(hwnd, h);
    } else if (id == IDM_ALLOFF || id == IDM_ALLOFF_HC) {
        AllUnitsOff(hwnd, h);
    } else if (id == IDM_ALLFADE || id == IDM_ALLFADE_HC) {
        AllLampsFade(hwnd, h);
    } else if (id >= IDM_ALLDIM0 && id <= IDM_ALLDIM0 + 15) {
        AllLampsDim(hwnd, h, (int)(id - IDM_ALLDIM0));
    } else if (id >= IDM_ALLDIM0_HC && id <= IDM_ALLDIM0_HC + 15) {
        AllLampsDim(hwnd, h, (int)(id - IDM_ALLDIM0_HC));
    }
}

// COM1-COM4: closes the port in use and opens port p in its place, also
// when p is the port in use. The check mark and the profile follow only a
// port that opened; the interface is asked for its base house code anew.
static void SwitchPort(HWND hwnd, uint16_t p) {
    uint16_t old = CommInUse;
    HMENU menu = GetMenu(hwnd);
    if (cid >= 0) {
        CloseComm(cid);
    }
    CommInUse = p;
    if (OpenAndSetCommPort(hInst, p)) {
        if (p != old) {
            if (old <= 3) {
                CheckMenuItem(menu, IDM_COM1 + old, MF_UNCHECKED);
            }
            CheckMenuItem(menu, IDM_COM1 + p, MF_CHECKED);
            char name[20];
            LoadString(hInst, IDS_COM1 + p, name, sizeof name);
            WriteProfile("Interface", "Port", name);
            // Told before the request, whose wait would run under the box.
            ReportProfileError(hwnd);
        }
        clock_upload = 0;
        request_x10_time();
    } else {
        // The box has been shown; no port is open now.
        if (old <= 3) {
            CheckMenuItem(menu, IDM_COM1 + old, MF_UNCHECKED);
        }
        CommInUse = NO_PORT_INDEX;
        cid = NO_PORT;
    }
}

// HouseCode: a new base house code, once the user has agreed that the
// interface's events go with it. The believed states stay.
static void ChangeHouseCode(HWND hwnd) {
    int16_t h = (int16_t)HCodeDialog(hwnd, 1);
    if (h < 0) {
        return;
    }
    if (MessageBox(hwnd, "Changing the housecode will cause all events to be erased",
                   "Change X10 Base HouseCode", MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) {
        return;
    }
    hcode = h;
    char letter[2];
    letter[0] = (char)('A' + hcode);
    letter[1] = '\0';
    WriteProfile("Interface", "Base", letter);
    // Told before the frame goes, so the box does not stand in its wait.
    ReportProfileError(hwnd);
    set_housecode(hcode);
    GetAck();
}

void WndCommandMain(HWND hwnd, WPARAM id, LPARAM lParam) {
    (void)lParam;
    switch (id) {
        case IDM_ABOUT:
            AboutBox(hwnd);
            return;

        case IDM_EXIT:
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            return;

        case IDM_ADD:
            add_change = 1;
            RunUnitsDialog(hwnd);
            return;

        case IDM_DEL:
            DeleteUnitCommand(hwnd);
            return;

        case IDM_CHANGE:
            add_change = 0;
            RunUnitsDialog(hwnd);
            return;

        case IDM_ON:
            UnitCommand(hwnd, FUNC_ON, 0, WAIT_QUICK);
            return;

        case IDM_OFF:
            UnitCommand(hwnd, FUNC_OFF, 0, WAIT_QUICK);
            return;

        case IDM_FADE:
            UnitCommand(hwnd, FUNC_FADE, 0, WAIT_SLOW);
            return;

        case IDM_UP:
            UnitCommand(hwnd, FUNC_UP, 0, WAIT_SLOW);
            return;

        case IDM_ALLON:
        case IDM_ALLOFF:
        case IDM_ALLFADE:
            HouseCommand(hwnd, id, BaseHouse(hwnd));
            return;

        case IDM_ALLON_HC:
        case IDM_ALLOFF_HC:
        case IDM_ALLFADE_HC:
            HouseCommand(hwnd, id, AskedHouse(hwnd));
            return;

        case IDM_COM1:
        case IDM_COM1 + 1:
        case IDM_COM1 + 2:
        case IDM_COM1 + 3:
            SwitchPort(hwnd, (uint16_t)(id - IDM_COM1));
            return;

        case IDM_CLOCK:
            clock_upload = 1;
            request_x10_time();
            return;

        case IDM_HOUSECODE:
            ChangeHouseCode(hwnd);
            return;

        case IDM_MONITOR:
            InMonitor = 1;
            InitMonitor(hwnd);
            expecting = EVENT_LENGTH;  // one whole report
            return;

        case IDM_HELP:
            WinHelp(hwnd, "plexa.hlp", HELP_INDEX, 0);
            return;
    }

    if (id >= IDM_DIM0 && id <= IDM_DIM0 + 15) {
        UnitCommand(hwnd, FUNC_DIM, (int)(id - IDM_DIM0), WAIT_SLOW);
    } else if (id >= IDM_ALLDIM0 && id <= IDM_ALLDIM0 + 15) {
        HouseCommand(hwnd, id, BaseHouse(hwnd));
    } else if (id >= IDM_ALLDIM0_HC && id <= IDM_ALLDIM0_HC + 15) {
        HouseCommand(hwnd, id, AskedHouse(hwnd));
    }
    // Every other identifier does nothing.
}
