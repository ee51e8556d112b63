// The decoding of event reports: one report of the interface becomes one
// line of the monitor log, and the believed state follows what it says.
//
// A report is a run of FF synchronisation bytes and six counted bytes:
//   1  status (not used)
//   2  high nibble the house code, low nibble the function
//   3  unit mask, low-order byte
//   4  unit mask, high-order byte
//   5  not used
//   6  not used; its arrival ends the report
// Only FF bytes before counted byte 1 are synchronisation; from then on an
// FF is data like any other byte.
#include <ctime>

#include "app/x10.h"

uint16_t EventCount;
int16_t DateStamp, TimeStamp;
char* partial_event;

// The report in progress: its counted bytes so far, the length of its line,
// and the fields kept until the mask is complete.
static int16_t ev_bytes;
static int16_t ev_len;
static int16_t ev_function;
static int16_t ev_hc;
static uint8_t ev_masklow;

// The state rule: On and Off for every type; Dim and Up switch a lamp on
// and leave the other types as they were.
static void ApplyFunction(int16_t hc, uint16_t unit, int16_t type, int16_t function) {
    uint16_t bit = (uint16_t)(1u << (unit - 1));
    switch (function) {
        case REPORT_ON:
            state[hc] |= bit;
            break;
        case REPORT_OFF:
            state[hc] &= (uint16_t)~bit;
            break;
        case REPORT_DIM:
        case REPORT_UP:
            if (type == TYPE_LAMP) {
                state[hc] |= bit;
            }
            break;
    }
}

// Counted byte 2: the number, the stamps and the house.
static void BeginLine(uint8_t byte) {
    EventCount++;
    ev_len = 0;
    partial_event[0] = '\0';
    std::time_t now = std::time(NULL);
    std::tm zero = {};
    const std::tm* t = std::localtime(&now);
    if (t == NULL) {
        t = &zero;
    }
    ev_function = byte & 0x0F;
    ev_hc = housecode_unmap[byte >> 4];
    event_line_begin(partial_event, &ev_len, EventCount, t, DateStamp, TimeStamp, ev_hc);
}

// Counted byte 4: the units and the function, and the believed state of
// the units the report names.
static void EndLine(uint8_t byte) {
    uint16_t mask = (uint16_t)(byte * 256 + ev_masklow);
    for (int16_t i = 0; i < ucount; i++) {
        uint16_t unit = units[i]->unit;
        if (units[i]->hc == ev_hc && (mask == 0xFFFF || (mask & (0x8000 >> (unit - 1))))) {
            ApplyFunction(ev_hc, unit, units[i]->type, ev_function);
        }
    }
    event_line_end(partial_event, &ev_len, mask, ev_function);
}

void read_event(char* line) {
    if (cid < 0) {
        line[0] = '\0';  // the port went before the report could be read
        return;
    }
    if (line != partial_event) {
        // A new report, its line in this slot.
        partial_event = line;
        ev_bytes = 0;
        ev_len = 0;
        line[0] = '\0';
    }
    for (;;) {
        // One byte per call, so that "no byte yet" (0) stands apart from a
        // byte that came with a line error (negated); the error is ignored.
        unsigned char c;
        int n = ReadComm(cid, &c, 1);
        if (n == 0) {
            // The rest of the report has not come yet: keep what was read,
            // and let the next notice come as soon as the missing bytes are
            // there.
            expecting = EVENT_COUNTED - ev_bytes;
            return;
        }
        if (c == 0xFF && ev_bytes == 0) {
            continue;  // synchronisation
        }
        ev_bytes++;
        switch (ev_bytes) {
            case 2:
                BeginLine(c);
                break;
            case 3:
                ev_masklow = c;
                break;
            case 4:
                EndLine(c);
                break;
            case EVENT_COUNTED:
                partial_event = NULL;
                expecting = EVENT_LENGTH;
                return;
        }
    }
}
