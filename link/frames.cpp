// The frames the program sends the interface and the replies it reads back,
// through the port a byte at a time; their layout is that of link/wire.h.
#include "app/x10.h"

// Sends a whole frame, a byte at a time. Whatever waits in the input queue
// first is dropped: it came while no reply was awaited (a report of another
// controller's traffic, a reply that came after its wait had ended), and
// would otherwise be read as the start of this frame's reply.
static void put_frame(const uint8_t* frame, int length) {
    if (cid >= 0) {
        FlushComm(cid, 1);
    }
    for (int i = 0; i < length; i++) {
        put_com(frame[i]);
    }
}

void directcommand(int function, int hc, uint16_t mask, int level) {
    uint8_t frame[FRAME_MAX];
    put_frame(frame, frame_direct(frame, function, hc, mask, level));
}

void set_housecode(int hc) {
    uint8_t frame[FRAME_MAX];
    put_frame(frame, frame_set_housecode(frame, hc));
}

void set_time(uint16_t hours, uint16_t minutes, uint16_t days) {
    uint8_t frame[FRAME_MAX];
    put_frame(frame, frame_set_time(frame, hours, minutes, days));
}

void request_x10_time() {
    SetCapture(hWnd);
    SetCursor(LoadCursor(NULL, IDC_WAIT));
    uint8_t frame[FRAME_MAX];
    put_frame(frame, frame_request_time(frame));
    expecting = CLOCK_REPLY_LENGTH;
    StartExchangeTimer(WAIT_CLOCK);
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
    // The counted bytes as far as they came; the fields they carry are
    // stored even when the rest is missing.
    uint8_t counted[CLOCK_REPLY_COUNTED];
    int count = 0;
    while (count < CLOCK_REPLY_COUNTED) {
        int c = get_com();
        if (c == -1) {
            break;
        }
        counted[count++] = (uint8_t)c;
    }
    return decode_clock_reply(counted, count, hours, minutes, days, hc);
}
