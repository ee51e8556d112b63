// The serial line to the interface: opened for x10ctl alone, with the same
// lock the window takes, set to 600 baud 8N1 raw, and read with deadlines.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"

namespace x10ctl {

using x10d::PortChoice;

using Clock = std::chrono::steady_clock;

class Line {
  public:
    // Opens and sets up the port; a Failure with kPortBusy when it cannot.
    explicit Line(const PortChoice& port);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const PortChoice& port() const { return port_; }

    // Drops every byte received so far, read or not: what comes from now
    // on is the answer to what is sent next, or later traffic.
    void discardInput();

    // Writes every byte; a Failure with kNoAnswer when the device has gone.
    void send(const std::vector<uint8_t>& bytes);

    // Hands each byte that arrives to `take` until it returns true (true is
    // returned) or the deadline passes (false). `tick` is called about once
    // a second while nothing comes; the wait also ends (false) when a signal
    // interrupts it and `stopped` says so. A device that goes away is a
    // Failure.
    bool receive(const std::function<bool(uint8_t)>& take, Clock::time_point deadline,
                 const std::function<void()>& tick = {}, const std::function<bool()>& stopped = {});

  private:
    // The socket of an x10d of this port that takes connections: the
    // holder to name when the port is busy.
    std::optional<std::filesystem::path> listeningDaemon() const;

    PortChoice port_;
    int fd_ = -1;
    termios line_{};              // the line's settings when it was opened, put back at the close
    std::deque<uint8_t> unread_;  // bytes read from the device that no reader has taken yet
};

}  // namespace x10ctl
