// The simulated interface at the far end of the program's serial line, served
// on a pseudo-terminal in a thread of the test, without 600-baud pacing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pty_server.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

class Peer {
  public:
    explicit Peer(int baseHouse = 0, std::optional<cp290sim::ClockTime> clock = {})
        : server_(optionsFor(baseHouse, clock)) {}

    std::string path() const { return server_.slavePath(); }
    void setSilent(bool on) { server_.setSilent(on); }
    void setLateMs(int ms) { server_.setLate(std::chrono::milliseconds(ms)); }
    // Lets the answers held back by setLateMs() go now.
    void releaseLate() { server_.releaseLate(); }

    // Everything the program has written so far; waits up to timeoutMs for
    // at least `atLeast` bytes.
    Bytes received(size_t atLeast = 0, int timeoutMs = 0) const {
        if (atLeast > 0) {
            server_.waitForReceived(atLeast, std::chrono::milliseconds(timeoutMs));
        }
        return server_.receivedBytes();
    }
    void clearReceived() { server_.clearReceived(); }

    // Bytes the interface has sent to the program so far.
    size_t sentCount() const { return server_.sentBytes().size(); }
    std::vector<std::string> rejections() const { return server_.rejections(); }
    cp290sim::PtyServer& server() { return server_; }

  private:
    static cp290sim::PtyServer::Options optionsFor(int baseHouse,
                                                   std::optional<cp290sim::ClockTime> clock) {
        cp290sim::PtyServer::Options o;
        o.fast = true;
        o.model.baseHouse = baseHouse;
        o.model.startTime = clock;
        return o;
    }

    mutable cp290sim::PtyServer server_;
};

}  // namespace testsupport
