// Globals and routines shared by the parts of the program.
//
// The program keeps its state in fixed global tables and plain 16-bit
// integers; every routine below works on them. Each global is defined in the
// file of the part that owns it.
#pragma once

#include <cstdint>

#include "link/wire.h"
#include "resources/ids.h"
#include "units/names.h"
#include "win16.h"

// ---------------------------------------------------------------------------
// Application shell (app/)

extern HINSTANCE hInst;
extern char szAppName[10];     // "X10": class, menu and icon name, box caption
extern char szAppNameIni[10];  // "X10.INI": the profile file
extern char szIconTitle[5];
extern HWND hWnd;  // the main window, once CreateWindow has returned
extern FARPROC fpWndMainProc;
extern FARPROC fpWndMonProc;
extern LOGFONT lf;  // the program's text font, 10-pixel "Helv"
extern TEXTMETRIC TM;
extern int16_t cxChar, cxCaps, cyChar;

int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);
int InitProgram(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);
BOOL RegisterMainClass(HINSTANCE hInstance);
int CreateMainWindow(HINSTANCE hInstance, int nCmdShow);
void WndCreate(HWND hwnd);
LRESULT WNDMAINPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// Interface link (link/)

// A port handle or port index that names no port.
#define NO_PORT ((int16_t)0x8000)
#define NO_PORT_INDEX ((uint16_t)0x8000)

extern int16_t cid;         // comm device id, negative while no port is open
extern uint16_t CommInUse;  // index 0-3 of the port in use (COM1-COM4), 0x8000 for none
extern DCB CommData;

int OpenAndSetCommPort(HINSTANCE hInstance, uint16_t port);
void ProcessComm(HWND hwnd);
void put_com(int byte);
int get_com();
int sync_up();

// The frames, house code tables and reply layouts are those of link/wire.h.
void directcommand(int function, int hc, uint16_t mask, int level);
void set_housecode(int hc);
void set_time(uint16_t hours, uint16_t minutes, uint16_t days);
void request_x10_time();
void x10rc(int report);
int get_x10_time(uint16_t* hours, uint16_t* minutes, uint16_t* days, int16_t* hc);

extern int16_t expecting;     // reply bytes awaited, 0 when none
extern int16_t clock_upload;  // 1: the pending clock reply is for the Clock dialog

// The exchange timer of the main window.
#define EXCHANGE_TIMER 1

void StartExchangeTimer(UINT milliseconds);
void EndWait();  // the arrow back, the mouse released
void GetAck();
void GetDir(UINT milliseconds);
void ProcessAck();
void ProcessDir();
void WndUserMain(HWND hwnd);   // WM_USER: the awaited reply is queued
void WndTimerMain(HWND hwnd);  // WM_TIMER: no reply in time

// ---------------------------------------------------------------------------
// Units and profile (units/)

struct unit_struct {
    uint8_t hc;     // house code index 0-15
    uint16_t unit;  // unit number 1-16
    int16_t type;   // type id 230-235
    char* descr;    // always points at text
    char text[64];  // the description
    struct {
        int16_t left, top, right, bottom;
    } rect;         // the unit's cell in view coordinates
    int16_t row;    // grid row of the cell
    int16_t width;  // pixel width of the description
};

extern unit_struct unit_structs[128];
extern unit_struct* units[128];
extern int16_t ucount;
extern int16_t curr_unit;
extern uint16_t state[16];  // believed on/off: bit n-1 of state[h] for unit n of house h
extern const char* types[6];
extern char custom1[80];
extern char custom2[80];

// Bytes for the key list of "Units": 128 names of three characters, each with
// its NUL, and the list's closing NUL take 513 bytes; 1024 is the next power
// of two, so every name the table can hold comes back and the 128 records of
// the table, not this buffer, limit the number of units.
#define UNIT_LIST_SIZE 1024

// The port from "Interface"/"Port", written as COM1: when it is missing; a
// file that cannot be read gives COM1 and is left as it is.
void GetProfilePort();
void GetUnits();  // loads the unit table from the profile

// The type id of a TYPE value: 230 + the first of the first five types whose
// name begins with the value (case-insensitive), 235 when none does.
int16_t TypeFromName(const char* value);

// The profile's writes for one unit, as the unit dialog and Del make them.
// WriteUnit: the key in "Units" (empty value), DESCR when descr is not
// empty, TYPE = types[type - 230]. DeleteUnit: the key in "Units", then the
// unit's whole section. Changing a unit at the same address is DeleteUnit,
// then WriteUnit; to another address, WriteUnit of the new one comes first,
// then DeleteUnit of the old, so that no failure between them loses the
// unit. Both return 0 when a write failed.
int WriteUnit(uint8_t hc, uint16_t unit, int16_t type, const char* descr);
int DeleteUnit(uint8_t hc, uint16_t unit);

// Every write of the profile goes through WriteProfile (a null key deletes
// the section, a null value the key), which remembers the first failure and
// its reason, as does GetProfilePort for a file it cannot read.
// ReportProfileError tells the user of it in one box, "Cannot save X10.INI
// in <directory>: <reason>" ("Cannot read" for a read), or "X10.INI is
// locked by another program" when another program kept the file locked
// for as long as the platform waits, and forgets it. A command calls
// it once when its writes are done (the unit dialog once for each save), so
// one box stands for all the writes of one change. It returns 1 when it
// showed the box, 0 when every write had succeeded.
BOOL WriteProfile(LPCSTR section, LPCSTR key, LPCSTR value);
int ReportProfileError(HWND owner);

// ---------------------------------------------------------------------------
// The unit grid (units/grid.cpp)

// A record's cell rectangle, in view coordinates.
typedef decltype(unit_struct::rect) UNITRECT;

// Position of the "&Direct" popup in the main menu bar.
#define MENUPOS_DIRECT 2

extern int16_t cxClient, cyClient;        // client area size
extern int16_t cxIcon, cyIcon;            // the system's icon size
extern int16_t cyUnit;                    // row pitch: the icon and three text lines
extern int16_t nVscrollPos, nVscrollMax;  // first visible row, its largest value

void AssignUnits();
void SetVScroll(int16_t rows);
// A vertical scroll request of the window's bar or keys: the view moves by
// whole rows, a page being `page` rows (at least one), within 0 to
// nVscrollMax; when it moves, the bar follows and the client area is
// repainted. The grid and the monitor's log scroll alike.
void ScrollRows(HWND hwnd, WPARAM code, LPARAM lParam, int16_t page);
void DisplayUnitIcon(HDC hdc, int16_t i);  // hdc null: the main window's own
void DisplayUnitText(HDC hdc, int16_t i, const TEXTMETRIC* tm);
int16_t click_hit(int16_t x, int16_t y);  // the cell under a window point, or -1
void InvalidateUnit(HWND hwnd, const UNITRECT& r, BOOL erase);
void AdjustMenu();

// ---------------------------------------------------------------------------
// Commands and dialogs (commands/)

// Every WM_COMMAND of the main window outside monitor mode.
void WndCommandMain(HWND hwnd, WPARAM id, LPARAM lParam);

// The end of a direct command's wait. A command the interface answered
// keeps the believed state it gave; one it never answered gives the units
// back the state they had before it, and their cells are repainted.
void DirectAnswered();
void DirectUnanswered(HWND hwnd);

extern int16_t hcode;  // base house code index, -1 until known
extern uint16_t clk_hours, clk_minutes, clk_days;

void HCodeUploadProc();
void ClockUploadProc();
BOOL CLOCKPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
int decode_time(char* text, int16_t* hours, int16_t* minutes);
void ShowMessage(HWND owner, UINT id);

// The house code dialog and the About box (commands/hcode.cpp).
extern int16_t hc_change_sel;  // 1: the dialog changes the base house code; 0: it selects one
BOOL HCODEPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ABOUTBOXPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
int HCodeDialog(HWND hwnd, int16_t change_sel);  // the chosen index 0-15, negative for Cancel
void AboutBox(HWND hwnd);

// The unit dialog and the deletion of a unit (commands/units_dialog.cpp).
extern int16_t add_change;  // 1: the unit dialog adds; 0: it changes the selected unit
BOOL UNITSPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
void RunUnitsDialog(HWND hwnd);     // Add or Change, as add_change says, then the reload
void DeleteUnitCommand(HWND hwnd);  // Del: asks, deletes, reloads

// ---------------------------------------------------------------------------
// Monitor (monitor/)

// The log ring: 100 lines, each slot wide enough for the longest line a
// report can give (90 characters) and its terminator.
#define EVENT_SLOTS 100

extern int16_t InMonitor;
extern char events[EVENT_SLOTS][EVENT_WIDTH];
extern int16_t currEvent;    // slot of the newest line, -1 before the first
extern int16_t TotalEvents;  // lines held, 0-100
extern uint16_t EventCount;  // the running report number
extern int16_t DateStamp, TimeStamp;
extern int16_t nMainVscrollPos;  // the main view's scroll position, kept while monitoring
extern int16_t nHscrollPos, nHscrollMax;
extern int16_t nMaxWidth;  // a log line's width in pixels
extern RECT rcMainWindow;  // the window's outer rectangle before monitor mode

void InitMonitor(HWND hwnd);
LRESULT WNDMONPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void WndCommandMon(HWND hwnd, WPARAM id, WORD lo, WORD hi);
void SetMonVScroll(HWND hwnd);

// Decodes the event report waiting on the port into the line `line`, and
// brings the believed state up to date. A report whose bytes have not all
// come yet is kept: partial_event is then its slot, and the next call with
// that slot goes on where this one stopped.
void read_event(char* line);
extern char* partial_event;  // slot of the report read only in part, null when none
