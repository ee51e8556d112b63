// One request of a client to the interface: the frame to send, the reply it
// waits for and how long, with the same frames and waits as x10ctl's
// commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace x10d {

using ClientId = uint64_t;

// What answers a frame: an acknowledgement alone (set clock, base house
// code), the clock reply (request clock), or the acknowledgement and then
// the report of what went out on the power line (a direct command).
enum class Expect { Ack, Clock, Direct };

struct Request {
    ClientId client = 0;
    std::vector<uint8_t> frame;
    Expect expect = Expect::Ack;
    int waitMs = 0;  // counted from the frame's first byte
    // A direct command's house code index, units and function, which its
    // answering report names.
    int function = 0;
    int hc = 0;
    uint16_t mask = 0;
    // When the asker stops waiting (the window's own wait, counted from its
    // frame): the exchange ends no later, and a request that would start too
    // late for its frame and reply to cross the serial line in what is left
    // is dropped unsent. None for a client that waits as long as it takes.
    std::optional<std::chrono::steady_clock::time_point> answerBy;
};

// The commands a client can ask for, by x10ctl's names.
enum class Command {
    On,            // on UNIT...
    Off,           // off UNIT...
    Dim,           // dim UNIT... LEVEL
    Fade,          // fade UNIT...
    Up,            // up UNIT...
    AllOn,         // all-on HOUSE
    AllOff,        // all-off HOUSE
    AllLampsDim,   // all-lamps-dim HOUSE LEVEL
    AllLampsFade,  // all-lamps-fade HOUSE
};

// The wait of a command, as x10ctl's command table gives it: On and Off of
// units 2 s; Dim, Fade, Up of units and all units on or off 10 s; all lamps
// dimmed or faded 20 s.
int commandWait(Command command);

// The direct-command function a command sends.
int commandFunction(Command command);

// A direct command to the units of `mask` (unit 1 the top bit) of house
// code `hc`; the house-wide commands take every unit whatever the mask.
Request directRequest(ClientId client, Command command, int hc, uint16_t mask, int level = 0);
// The clock and base house code asked for.
Request clockRequest(ClientId client);
// The clock set to a time and weekdays (bit 0 Monday).
Request clockSetRequest(ClientId client, uint16_t hours, uint16_t minutes, uint16_t days);
// A new base house code.
Request baseRequest(ClientId client, int hc);

}  // namespace x10d
