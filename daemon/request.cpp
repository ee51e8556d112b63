/*
 * Builds a Request for each kind of exchange: who asked, what reply to expect, how long to wait,
 * and the bytes to send. Each builder has the wire layer write its frame into a local buffer, then
 * copies it into the request; directRequest also records what the answering report is matched by.
 */
#include "request.h"

#include "link/wire.h"

namespace x10d {

namespace {

bool houseWide(Command command) {
    return command == Command::AllOn || command == Command::AllOff ||
           command == Command::AllLampsDim || command == Command::AllLampsFade;
}

std::vector<uint8_t> bytesOf(const uint8_t* frame, int length) {
    // The copy is what lets the request outlive the builder's stack buffer.
    return std::vector<uint8_t>(frame, frame + length);
}

}  // namespace

int commandWait(Command command) {
    switch (command) {
        case Command::On:
        case Command::Off:
            return WAIT_QUICK;
        case Command::Dim:
        case Command::Fade:
        case Command::Up:
        case Command::AllOn:
        case Command::AllOff:
            return WAIT_SLOW;
        case Command::AllLampsDim:
        case Command::AllLampsFade:
            return WAIT_LAMPS;
    }
    // Reached only by a value outside the enumerators; it gets the short wait.
    return WAIT_QUICK;
}

int commandFunction(Command command) {
    switch (command) {
        case Command::On:
        case Command::AllOn:
            return FUNC_ON;
        case Command::Off:
        case Command::AllOff:
            return FUNC_OFF;
        case Command::Dim:
        case Command::AllLampsDim:
            return FUNC_DIM;
        case Command::Fade:
        case Command::AllLampsFade:
            return FUNC_FADE;
        case Command::Up:
            return FUNC_UP;
    }
    return FUNC_ON;
}

Request directRequest(ClientId client, Command command, int hc, uint16_t mask, int level) {
    Request r;
    r.client = client;
    r.expect = Expect::Direct;
    r.waitMs = commandWait(command);
    r.function = commandFunction(command);
    r.hc = hc;
    // Settled before the frame is built, so the frame and the recorded mask agree: AllOff with
    // mask 0x8000 stores and sends 0xFFFF.
    r.mask = houseWide(command) ? 0xFFFF : mask;
    uint8_t frame[FRAME_MAX];
    // The inner call fills the buffer and gives the length that bytesOf copies, so FRAME_MAX must
    // hold the longest frame.
    r.frame = bytesOf(frame, frame_direct(frame, r.function, hc, r.mask, level));
    return r;
}

Request clockRequest(ClientId client) {
    Request r;
    r.client = client;
    // Function, house code and mask keep their zeros, as no power line report is expected.
    r.expect = Expect::Clock;
    r.waitMs = WAIT_CLOCK;
    uint8_t frame[FRAME_MAX];
    r.frame = bytesOf(frame, frame_request_time(frame));
    return r;
}

Request clockSetRequest(ClientId client, uint16_t hours, uint16_t minutes, uint16_t days) {
    Request r;
    r.client = client;
    r.expect = Expect::Ack;
    r.waitMs = WAIT_ACK;
    uint8_t frame[FRAME_MAX];
    r.frame = bytesOf(frame, frame_set_time(frame, hours, minutes, days));
    return r;
}

Request baseRequest(ClientId client, int hc) {
    Request r;
    r.client = client;
    r.expect = Expect::Ack;
    r.waitMs = WAIT_ACK;
    uint8_t frame[FRAME_MAX];
    r.frame = bytesOf(frame, frame_set_housecode(frame, hc));
    return r;
}

}  // namespace x10d
