// The Windows services the program is written against, provided on Qt 6.
//
// Types, constants and calls carry the names and meanings the program relies
// on. Where a 16-bit signature cannot hold a 64-bit pointer (a window
// procedure stored with SetWindowLong) the type is widened; nothing else is.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef intptr_t LONG_PTR;
typedef unsigned int UINT;
typedef uint16_t WPARAM;
typedef int32_t LPARAM;
typedef int32_t LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD COLORREF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL nullptr
#endif

#define LOWORD(l) ((WORD)((DWORD)(l)&0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xFFFF))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define RGB(r, g, b) \
    ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

// Handles: distinct opaque pointer types. GDI objects share a base so that
// SelectObject and DeleteObject take any of them.
struct HWND_tag;
struct HINSTANCE_tag;
struct HMENU_tag;
struct HICON_tag;
struct HCURSOR_tag;
struct HDC_tag;
struct HGDIOBJ_tag {};
struct HFONT_tag : HGDIOBJ_tag {};
struct HBRUSH_tag : HGDIOBJ_tag {};
typedef HWND_tag* HWND;
typedef HINSTANCE_tag* HINSTANCE;
typedef HMENU_tag* HMENU;
typedef HICON_tag* HICON;
typedef HCURSOR_tag* HCURSOR;
typedef HDC_tag* HDC;
typedef HGDIOBJ_tag* HGDIOBJ;
typedef HFONT_tag* HFONT;
typedef HBRUSH_tag* HBRUSH;

// Procedures. FARPROC is the generic form that MakeProcInstance deals in;
// casts to and from it are how procedure instances are passed around.
typedef void (*FARPROC)();
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Resources named by number instead of by name.
#define MAKEINTRESOURCE(i) ((LPCSTR)(uintptr_t)(WORD)(i))
#define IS_INTRESOURCE(p) (((uintptr_t)(p) >> 16) == 0)

// ---------------------------------------------------------------------------
// Structures

struct POINT {
    int x;
    int y;
};

struct RECT {
    int left;
    int top;
    int right;
    int bottom;
};
typedef RECT* LPRECT;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

#define LF_FACESIZE 32
struct LOGFONT {
    int16_t lfHeight;
    int16_t lfWidth;
    int16_t lfEscapement;
    int16_t lfOrientation;
    int16_t lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};

struct TEXTMETRIC {
    int16_t tmHeight;
    int16_t tmAscent;
    int16_t tmDescent;
    int16_t tmInternalLeading;
    int16_t tmExternalLeading;
    int16_t tmAveCharWidth;
    int16_t tmMaxCharWidth;
    int16_t tmWeight;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmPitchAndFamily;  // bit 0 set: variable pitch
    BYTE tmCharSet;
    int16_t tmOverhang;
    int16_t tmDigitizedAspectX;
    int16_t tmDigitizedAspectY;
};

// Device control block of a serial port.
struct DCB {
    BYTE Id;        // the port's comm id
    WORD BaudRate;  // bits per second
    BYTE ByteSize;  // data bits, 4 to 8
    BYTE Parity;    // NOPARITY ... SPACEPARITY
    BYTE StopBits;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    WORD RlsTimeout;
    WORD CtsTimeout;
    WORD DsrTimeout;
    // first flag byte
    BYTE fBinary : 1;
    BYTE fRtsDisable : 1;
    BYTE fParity : 1;
    BYTE fOutxCtsFlow : 1;
    BYTE fOutxDsrFlow : 1;
    BYTE fDummy : 2;
    BYTE fDtrDisable : 1;
    // second flag byte
    BYTE fOutX : 1;  // XON/XOFF on output
    BYTE fInX : 1;   // XON/XOFF on input
    BYTE fPeChar : 1;
    BYTE fNull : 1;  // discard received NUL bytes
    BYTE fChEvt : 1;
    BYTE fDtrflow : 1;
    BYTE fRtsflow : 1;
    BYTE fDummy2 : 1;
    char XonChar;
    char XoffChar;
    WORD XonLim;
    WORD XoffLim;
    char PeChar;
    char EofChar;
    char EvtChar;
    WORD TxDelay;
};

struct COMSTAT {
    BYTE status;
    WORD cbInQue;   // received bytes not yet read
    WORD cbOutQue;  // bytes not yet sent
};

// ---------------------------------------------------------------------------
// Messages

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_USER 0x0400

// WM_SIZE kinds
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// Edit notifications (high word of WM_COMMAND's lParam)
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
// Button notification
#define BN_CLICKED 0

// Scroll bars and scroll codes
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8

// PeekMessage
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// ---------------------------------------------------------------------------
// Window classes, styles and creation

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

#define DS_MODALFRAME 0x80L

// Button styles
#define BS_PUSHBUTTON 0x00L
#define BS_DEFPUSHBUTTON 0x01L
#define BS_CHECKBOX 0x02L
#define BS_AUTOCHECKBOX 0x03L
#define BS_RADIOBUTTON 0x04L
#define BS_GROUPBOX 0x07L
#define BS_AUTORADIOBUTTON 0x09L
// Static styles
#define SS_LEFT 0x00L
#define SS_CENTER 0x01L
#define SS_RIGHT 0x02L
#define SS_ICON 0x03L
// Edit styles
#define ES_LEFT 0x0000L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L

#define CW_USEDEFAULT ((int)(int16_t)0x8000)

#define GWL_WNDPROC (-4)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

// ---------------------------------------------------------------------------
// Menus

#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_UNCHECKED 0x0000
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_SEPARATOR 0x0800

// ---------------------------------------------------------------------------
// Message boxes and dialog results

#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_ICONHAND 0x0010
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON2 0x0100

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---------------------------------------------------------------------------
// Cursors, system metrics, colours, keys

#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CYMENU 15

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70

// ---------------------------------------------------------------------------
// GDI

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define DEFAULT_PITCH 0x00
#define FIXED_PITCH 0x01
#define VARIABLE_PITCH 0x02
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_SINGLELINE 0x0020
#define DT_NOCLIP 0x0100

#define OPAQUE 2
#define TRANSPARENT 1

// ---------------------------------------------------------------------------
// Serial ports

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

// OpenComm errors
#define IE_BADID (-1)
#define IE_OPEN (-2)
#define IE_NOPEN (-3)
#define IE_MEMORY (-4)
#define IE_DEFAULT (-5)
#define IE_HARDWARE (-10)
#define IE_BYTESIZE (-11)
#define IE_BAUDRATE (-12)

// GetCommError error bits
#define CE_RXOVER 0x0001
#define CE_OVERRUN 0x0002
#define CE_RXPARITY 0x0004
#define CE_FRAME 0x0008
#define CE_BREAK 0x0010
#define CE_TXFULL 0x0100
#define CE_IOE 0x0400
#define CE_MODE 0x8000

// Help
#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_INDEX 0x0003

// ---------------------------------------------------------------------------
// The program's entry point, called by the platform once Qt is up.
// hPrevInstance is non-zero when another copy already runs for this user.
int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);

// ---------------------------------------------------------------------------
// Window classes and windows
BOOL RegisterClass(const WNDCLASS* wc);
HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int nCmdShow);
void UpdateWindow(HWND hwnd);
void MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL IsIconic(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
void GetWindowRect(HWND hwnd, LPRECT rect);  // outer rectangle, screen coordinates
void GetClientRect(HWND hwnd, LPRECT rect);  // (0, 0, width, height)
LONG_PTR GetWindowLong(HWND hwnd, int index);
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value);  // returns the old value
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void SetWindowText(HWND hwnd, LPCSTR text);
int GetWindowText(HWND hwnd, LPSTR buffer, int size);  // copies at most size - 1 characters
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// ---------------------------------------------------------------------------
// Messages and the loop
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT first, UINT last);
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// ---------------------------------------------------------------------------
// Painting and drawing
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);  // rect null: whole client area
void ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip);
BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b);
void SetRect(LPRECT rect, int left, int top, int right, int bottom);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);  // returns the old position
void SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
void GetScrollRange(HWND hwnd, int bar, int* min, int* max);
int GetSystemMetrics(int index);
DWORD GetSysColor(int index);
void SetSysColors(int count, const int* indices, const COLORREF* values);

HFONT CreateFontIndirect(const LOGFONT* lf);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);  // returns the object selected before
BOOL DeleteObject(HGDIOBJ obj);
BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm);
DWORD GetTextExtent(HDC hdc, LPCSTR text, int count);  // width in the low word, height in the high
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);
int DrawText(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format);  // count -1: up to NUL
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

// ---------------------------------------------------------------------------
// Resources
HICON LoadIcon(HINSTANCE instance, LPCSTR name);      // instance null: system icons
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);  // instance null: system cursors
HMENU LoadMenu(HINSTANCE instance, LPCSTR name);
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size);  // 0 when absent

// ---------------------------------------------------------------------------
// Menus
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);
void DrawMenuBar(HWND hwnd);
int CheckMenuItem(HMENU menu, UINT item, UINT flags);   // returns the previous check state
int EnableMenuItem(HMENU menu, UINT item, UINT flags);  // returns the previous state
UINT GetMenuState(HMENU menu, UINT item, UINT flags);   // MF_ flags of the item, -1 when none
HMENU GetSubMenu(HMENU menu, int position);

// ---------------------------------------------------------------------------
// Dialogs and message boxes
int DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc);
void EndDialog(HWND hDlg, int result);
HWND GetDlgItem(HWND hDlg, int id);
void CheckRadioButton(HWND hDlg, int firstId, int lastId, int checkId);
UINT IsDlgButtonChecked(HWND hDlg, int id);
void CheckDlgButton(HWND hDlg, int id, UINT check);
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
void MessageBeep(UINT type);

// ---------------------------------------------------------------------------
// Cursor, capture, timers, keyboard
HCURSOR SetCursor(HCURSOR cursor);  // returns the previous cursor
HCURSOR GetCursor();
HWND SetCapture(HWND hwnd);  // returns the previous capture window
void ReleaseCapture();
HWND GetCapture();
UINT SetTimer(HWND hwnd, UINT id, UINT elapse, FARPROC timerProc);  // 0 on failure
BOOL KillTimer(HWND hwnd, UINT id);
int16_t GetKeyState(int virtKey);  // negative while the key was down at the current message

// ---------------------------------------------------------------------------
// Help
BOOL WinHelp(HWND hwnd, LPCSTR helpFile, UINT command, DWORD data);

// ---------------------------------------------------------------------------
// KERNEL: procedure instances, strings, private profiles
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);
int lstrlen(LPCSTR text);
// A file that cannot be read reads as an empty one; GetLastError then tells
// why (a read that succeeds leaves the last error as it was).
int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, int size,
                            LPCSTR fileName);
// FALSE when the file could not be written; GetLastError then tells why.
// Besides the system's errors: the file is read-only, not a plain file or
// larger than 4 MiB; its directory is another user's or open to other
// writers. Each read or write waits at most 10 s for another program's
// lock on the file, then fails with ERROR_SHARING_VIOLATION.
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
// The directory of the private profile files named without a directory, as
// Windows keeps them in its own directory. Returns the length of the path;
// when it does not fit in size bytes, nothing is copied and the result is
// the size the path needs, its NUL included.
UINT GetWindowsDirectory(LPSTR buffer, UINT size);

// The error of the calling thread's last failed call that says it sets one:
// the system's error number (errno), ERROR_SUCCESS (0) when there is none,
// or one of the platform's own, numbered above every errno value.
// Calls that succeed leave it as it was.
#define ERROR_SUCCESS 0
#define ERROR_SHARING_VIOLATION 0x20000001L  // a profile locked by another program
DWORD GetLastError();
void SetLastError(DWORD error);
// FORMAT_MESSAGE_FROM_SYSTEM: the system's text for error messageId, on one
// line without a line end, copied into buffer and cut to size - 1 bytes;
// the result is its length, 0 when flags ask for anything else. source,
// languageId and arguments are not used. The text of one of the platform's
// own errors names the file or directory it concerns when messageId is the
// calling thread's last error.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
DWORD FormatMessage(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                    LPSTR buffer, DWORD size, void* arguments);

// ---------------------------------------------------------------------------
// Communications driver
int OpenComm(LPCSTR deviceName, UINT inQueueSize, UINT outQueueSize);
int CloseComm(int cid);
int GetCommState(int cid, DCB* dcb);
int SetCommState(const DCB* dcb);
int BuildCommDCB(LPCSTR definition, DCB* dcb);
int ReadComm(int cid, void* buffer, int size);  // never waits; negated when an error is pending
int WriteComm(int cid, const void* buffer, int size);
int GetCommError(int cid, COMSTAT* stat);  // returns and clears the error bits
// Empties queue 0 (transmit) or 1 (receive), the driver's and the device's;
// 0, or negative on error.
int FlushComm(int cid, int queue);

// ---------------------------------------------------------------------------
// The program's resources, linked in with it as a resource file is on
// Windows: the platform looks up menus, dialog templates, strings and icons
// here by number or by name (names without regard to case).

struct MENUITEMDEF {
    LPCSTR text;               // null for a separator
    UINT id;                   // command id; 0 for a popup or a separator
    UINT flags;                // MF_POPUP, MF_SEPARATOR, MF_CHECKED, MF_GRAYED
    const MENUITEMDEF* popup;  // the items of a popup
    int popupCount;
};

struct MENUDEF {
    WORD number;
    LPCSTR name;
    const MENUITEMDEF* items;
    int count;
};

struct DLGITEMDEF {
    LPCSTR className;  // "BUTTON", "STATIC" or "EDIT"
    LPCSTR text;       // for an SS_ICON static: the icon's name
    int id;
    DWORD style;           // WS_ and BS_/SS_/ES_ flags; WS_CHILD | WS_VISIBLE are implied
    int16_t x, y, cx, cy;  // dialog units
};

struct DLGDEF {
    WORD number;
    LPCSTR name;     // null when the dialog is known by number only
    LPCSTR caption;  // null without a caption
    DWORD style;
    int16_t x, y, cx, cy;  // dialog units
    const DLGITEMDEF* items;
    int count;
};

struct STRINGDEF {
    UINT id;
    LPCSTR text;
};

// One picture of an icon: the bytes of an image file (PNG, or any format the
// platform reads) of size x size pixels.
struct ICONIMAGE {
    int size;
    const unsigned char* data;
    unsigned int length;
};

// An icon is 32 x 32 on the screen; it comes as the same picture drawn at
// several sizes, 32 among them, and is drawn from the one that fits the
// screen's pixels (64 where a pixel of the program is two of the screen).
struct ICONDEF {
    WORD number;
    LPCSTR name;
    const ICONIMAGE* images;
    int imageCount;
};

struct RESOURCEDIR {
    const MENUDEF* menus;
    int menuCount;
    const DLGDEF* dialogs;
    int dialogCount;
    const STRINGDEF* strings;
    int stringCount;
    const ICONDEF* icons;
    int iconCount;
};

extern const RESOURCEDIR ResourceDirectory;

// The command line of a program that defines ProgramOptions: the entry point
// then hands WINMAIN no arguments. --help prints `help` and --version prints
// `version` on standard output, and the process ends with status 0, before
// any window or display is needed; any other argument left once Qt has taken
// its own (-platform NAME, -display DISPLAY ...) is said on standard error
// with `usage`, and the process ends with status 2. A program that does not
// define it is handed its arguments in lpszCmdLine.
struct PROGRAMOPTIONS {
    LPCSTR usage;    // the usage line or lines
    LPCSTR help;     // the whole of --help's text
    LPCSTR version;  // --version's line
};

extern const PROGRAMOPTIONS ProgramOptions;
