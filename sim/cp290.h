// The simulated CP290 interface: fed the bytes the computer sends, it carries
// out the frames, keeps its clock, base house code and the state of a virtual
// house, and gives back the bytes the interface answers.
//
// Frames from the computer: at least 16 bytes 0xFF, a command byte and its
// data. Only the preamble synchronises; data bytes may be 0xFF.
//   00 hc                set base house code
//   01 fl hc lo hi cs    direct command, cs = fl + hc + lo + hi
//   02 mm hh dd cs       set clock, cs = mm + hh + dd
//   04                   request clock and base house code
// Answers (each message starts with six 0xFF):
//   00, 02   acknowledgement: status 01
//   01       acknowledgement, then a report of the command
//   04       clock reply: status, minutes, hours, weekdays, base house code, checksum
// A direct command or set clock whose checksum is wrong is not carried out and
// is answered by an acknowledgement alone with status 00.
//
// Unprompted, for a command another controller put on the power line, the
// interface sends a report alone, its function in the line's numbering
// (LineFunction in cp290_wire.h), which differs from the direct command's.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cp290_clock.h"
#include "cp290_house.h"
#include "cp290_wire.h"

namespace cp290sim {

// Ways to make the interface misbehave. The model applies silent, truncate,
// noise and badChecksum to every message it makes; lateMs and traffic are
// timing, which the server carries out.
struct Knobs {
    bool silent = false;       // send nothing (frames are still carried out)
    int lateMs = 0;            // hold every answer back this long
    int truncate = 0;          // cut this many bytes off the end of every message
    bool noise = false;        // 1 to 4 random bytes (never 0xFF) before every message
    bool badChecksum = false;  // clock replies and reports carry checksum + 1
    bool traffic = false;      // unprompted reports at random intervals
    int trafficMinMs = 2000;   // the interval between two of them
    int trafficMaxMs = 6000;

    bool operator==(const Knobs&) const = default;
};

// What one step of the model produced.
struct Output {
    // Bytes to send: one entry per answered frame or per report, in order.
    std::vector<Bytes> answers;
    // One line per change of the house or of the interface's settings.
    std::vector<std::string> changes;
    // One line per frame or run of bytes that was refused.
    std::vector<std::string> rejections;

    void append(Output&& other);
};

class Model {
  public:
    struct Options {
        int baseHouse = 0;                   // A
        std::optional<ClockTime> startTime;  // the host's local time when unset
        InterfaceClock::SteadyNow steadyNow = std::chrono::steady_clock::now;
        std::optional<uint32_t> seed;  // for noise and traffic; random when unset
    };

    Model();
    explicit Model(Options options);

    // Bytes from the computer, in any pieces.
    Output feed(std::span<const uint8_t> bytes);

    // The computer has stopped sending for a while: a frame or preamble left
    // half-way will not be finished and is refused.
    Output lineQuiet();
    // Whether bytes are held that lineQuiet() would refuse.
    bool holdingBytes() const;

    // A command seen on the power line from another controller: the house
    // follows it and the interface reports it. The function is a LineFunction
    // (4 Dim, 5 Up), which the unprompted report carries as it is; frames from
    // the computer keep the direct command's numbering (Function).
    Output lineCommand(int house, int function, uint16_t mask, int level = 0);
    // Such a command for a random unit: On, Off, Dim at a random level, or Up.
    Output randomTraffic();

    const House& house() const { return house_; }
    int baseHouse() const { return baseHouse_; }
    ClockTime clock() const { return clock_.read(); }

    const Knobs& knobs() const { return knobs_; }
    void setKnobs(const Knobs& knobs) { knobs_ = knobs; }

  private:
    void take(uint8_t byte, Output& out);
    void startFrame(uint8_t command, Output& out);
    void finishFrame(Output& out);
    void refuseHeldBytes(Output& out);
    void answer(std::vector<Bytes> messages, Output& out);
    Bytes shape(Bytes message);

    Knobs knobs_;
    InterfaceClock clock_;
    House house_;
    int baseHouse_;
    std::mt19937 random_;

    // Frame reader: a run of 0xFF not yet placed, bytes seen outside any
    // frame, and the frame being read.
    size_t ffRun_ = 0;
    Bytes stray_;
    std::optional<uint8_t> command_;
    Bytes data_;
};

}  // namespace cp290sim
