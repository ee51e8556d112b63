// The interface's own clock: hours, minutes and a weekday bitmap (bit 0
// Monday .. bit 6 Sunday). It runs on in real time from the moment it was
// started or last set, measured on a steady clock so host clock changes do
// not disturb it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace cp290sim {

struct ClockTime {
    int hours = 0;    // 0-23
    int minutes = 0;  // 0-59
    int seconds = 0;  // 0-59; not on the wire, kept so the clock turns over on time
    uint8_t weekdays = 0;

    bool operator==(const ClockTime&) const = default;
};

// The host's local time now, as the interface would show it.
ClockTime hostLocalTime();

// Names of the days set in a bitmap, joined by '+' ("Mon", "Mon+Wed"), or
// "no day" when none of bits 0-6 is set.
std::string weekdayNames(uint8_t weekdays);

class InterfaceClock {
  public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    // Starts at `start`, counting from the instant `now()` gives at once.
    explicit InterfaceClock(ClockTime start, SteadyNow now = std::chrono::steady_clock::now);

    // Sets the time; seconds start again from 0.
    void set(int hours, int minutes, uint8_t weekdays);

    // The time now. Each midnight passed moves the weekday bits one day on
    // (Sunday wraps to Monday); a bitmap with several days set moves as a
    // whole, and bit 7 is left as it was.
    ClockTime read() const;

  private:
    SteadyNow now_;
    ClockTime base_;
    std::chrono::steady_clock::time_point baseAt_;
};

}  // namespace cp290sim
