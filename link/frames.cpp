// The interface's wire format: the frames the program sends and the replies
// it reads back.
#include "app/x10.h"

// Index A..P to the wire byte, the 4-bit code in the high nibble.
const uint8_t housecode_map[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0,
                                   0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};

// 4-bit wire code to index A..P.
const uint8_t housecode_unmap[16] = {12, 4, 2, 10, 14, 6, 0, 8, 13, 5, 3, 11, 15, 7, 1, 9};

// Frame command bytes.
#define CMD_SETHOUSECODE 0x00
#define CMD_DIRECT 0x01
#define CMD_SETCLOCK 0x02
#define CMD_REQUESTCLOCK 0x04

// Every frame opens with sixteen 0xFF.
static void put_preamble() {
    for (int i = 0; i < 16; i++) {
        put_com(0xFF);
    }
}

void directcommand(int function, int hc, uint16_t mask, int level) {
    int b1 = (level * 16 + function) & 0xFF;
    int b2 = housecode_map[hc];
    int b3 = mask & 0xFF;  // units 9-16
    int b4 = mask >> 8;    // units 1-8

    put_preamble();
    put_com(CMD_DIRECT);
    put_com(b1);
    put_com(b2);
    put_com(b3);
    put_com(b4);
    put_com((b1 + b2 + b3 + b4) & 0xFF);
}

void set_housecode(int hc) {
    put_preamble();
    put_com(CMD_SETHOUSECODE);
    put_com(housecode_map[hc]);
}

void set_time(uint16_t hours, uint16_t minutes, uint16_t days) {
    put_preamble();
    put_com(CMD_SETCLOCK);
    put_com(minutes);
    put_com(hours);
    put_com(days);
    put_com((minutes + hours + days) & 0xFF);
}

void request_x10_time() {
    SetCapture(hWnd);
    SetCursor(LoadCursor(NULL, IDC_WAIT));
    put_preamble();
    put_com(CMD_REQUESTCLOCK);
    expecting = 12;
    StartExchangeTimer(2000);
}

void x10rc(int report) {
    if (!sync_up()) {
        return;
    }
    if (get_com() == -1 || !report) {  // status, not interpreted
        return;
    }
    if (!sync_up()) {
        return;
    }
    if (get_com() == -1) {  // offset 6, not interpreted
        return;
    }
    // Offsets 7-10 and the checksum are read to take the report out of the
    // queue; the exchange ends the same way whether the checksum matches.
    for (int i = 7; i <= 11; i++) {
        if (get_com() == -1) {
            return;
        }
    }
}

int get_x10_time(uint16_t* hours, uint16_t* minutes, uint16_t* days, int16_t* hc) {
    if (!sync_up()) {
        return -1;
    }
    if (get_com() == -1) {  // status
        return -1;
    }
    int c = get_com();
    if (c == -1) {
        return -1;
    }
    int sum = c;
    *minutes = c;
    if ((c = get_com()) == -1) {
        return -1;
    }
    sum += c;
    *hours = c;
    if ((c = get_com()) == -1) {
        return -1;
    }
    sum += c;
    *days = c;
    if ((c = get_com()) == -1) {
        return -1;
    }
    sum += c;
    *hc = housecode_unmap[c >> 4];
    if ((c = get_com()) == -1) {
        return -1;
    }
    return (c == (sum & 0xFF)) ? 0 : -1;
}
