// What x10d has written for the window and the window's port has not taken
// yet: whole messages in the order they were written, the first of them
// perhaps begun. The port takes them when it can, from where the first one
// stopped, so the window never reads a message cut short or a part of one
// followed by another.
//
// A window that stops reading must not make x10d keep the line's reports
// for ever: past kMaxKept bytes the oldest reports that have not begun to go
// are dropped, each whole. A reply is never dropped: the window waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "virtual.h"

namespace x10d {

class WindowOutput {
  public:
    // 64 KiB is over five thousand reports, far more than the busiest power
    // line sends in the time a window that reads at all takes to read them;
    // for a window that has stopped, it is all x10d spends.
    static constexpr size_t kMaxKept = size_t{64} * 1024;

    // Takes from `bytes` as many as it can now and says how many.
    using Writer = std::function<size_t(const uint8_t* bytes, size_t count)>;

    // Keeps a message behind the others; how many reports were dropped to
    // stay within kMaxKept.
    size_t push(std::vector<uint8_t> bytes, WindowMessage kind);
    // Hands the kept bytes to `write`, in order, until it takes no more.
    void flush(const Writer& write);
    // Everything kept is dropped (the window has gone).
    void clear();

    bool empty() const { return messages_.empty(); }
    // The bytes kept, those of the first message already written left out.
    size_t kept() const { return kept_; }
    // The messages kept, whole or begun.
    size_t messages() const { return messages_.size(); }

  private:
    struct Message {
        std::vector<uint8_t> bytes;
        WindowMessage kind = WindowMessage::Report;
    };

    std::deque<Message> messages_;
    size_t sent_ = 0;  // bytes of the first message the port has taken
    size_t kept_ = 0;
};

}  // namespace x10d
