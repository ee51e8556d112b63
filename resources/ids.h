// Identifiers of the program's commands, controls, strings and resources.
#pragma once

// Strings
#define IDS_APPNAME 100      // "X10"
#define IDS_ABOUT 101        // "A&bout..."
#define IDS_TITLE 102        // main window caption
#define IDS_ICONTITLE 103    // "X10"
#define IDS_COM1 111         // "COM1:" .. "COM4:" are 111 .. 114
#define IDS_COMSETTINGS 115  // "600,n,8,1"
#define IDS_CANTOPEN 130     // "Cannot open port "
#define IDS_CANTSET 131      // "Cannot set port parameters "
#define IDS_CUSTOM1 233      // name of custom unit type 1 (not in the table)
#define IDS_CUSTOM2 234      // name of custom unit type 2 (not in the table)

// Menu "X10"
#define IDM_ABOUT 200
#define IDM_EXIT 201
#define IDM_ADD 210
#define IDM_DEL 211
#define IDM_CHANGE 212
#define IDM_ON 222
#define IDM_OFF 223
#define IDM_FADE 224
#define IDM_UP 226
#define IDM_ALLON 227
#define IDM_ALLOFF 228
#define IDM_ALLFADE 229
#define IDM_ALLON_HC 230
#define IDM_ALLOFF_HC 231
#define IDM_ALLFADE_HC 232
#define IDM_COM1 240  // "COM&1:" .. "COM&4:" are 240 .. 243
#define IDM_CLOCK 245
#define IDM_HOUSECODE 246
#define IDM_MONITOR 250
#define IDM_HELP 255
#define IDM_DIM0 256        // "&Dim" levels 0 .. 15 are 256 .. 271
#define IDM_ALLDIM0 272     // "All Lamps &Dim" levels are 272 .. 287
#define IDM_ALLDIM0_HC 288  // "All Lamps D&im - Housecode" levels are 288 .. 303

// Menu "MONITOR"
#define IDM_DATESTAMP 300
#define IDM_TIMESTAMP 301
#define IDM_CLEARSCREEN 302
#define IDM_BACK 303

// Dialog numbers
#define IDD_ABOUT 1
#define IDD_CLOCK 2
#define IDD_HCODE 3
#define IDD_UNITS 4

// Controls shared by several dialogs
#define IDC_HC_A 100  // house code radios "&A" .. "&P" are 100 .. 115

// Dialog "CLOCK"
#define IDC_TIME 150
#define IDC_TIMELABEL 151
#define IDC_AM 152
#define IDC_PM 153
#define IDC_PCTIME 154
#define IDC_MON 155  // day radios "&Mon" .. "S&un" are 155 .. 161

// Dialog "UNITS"
#define IDC_HCGROUP 116
#define IDC_UNITGROUP 133
#define IDC_UNIT1 200  // unit number radios "&1" .. "16" are 200 .. 215
#define IDC_DESCRLABEL 221
#define IDC_DESCR 222
#define IDC_TYPEGROUP 225
#define IDC_TYPE_LAMP 230  // type radios 230 .. 234 carry the unit type ids
#define IDC_TYPE_APPL 231
#define IDC_TYPE_MISC 232
#define IDC_TYPE_CUSTOM1 233
#define IDC_TYPE_CUSTOM2 234
#define IDC_LAMPICON 240
#define IDC_TYPEICON 241
#define IDC_ADDCHANGE 250

// Unit type ids
#define TYPE_LAMP 230
#define TYPE_APPLIANCE 231
#define TYPE_MISC 232
#define TYPE_CUSTOM1 233
#define TYPE_CUSTOM2 234
#define TYPE_UNKNOWN 235
