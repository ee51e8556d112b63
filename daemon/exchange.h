// The one exchange with the interface at a time, as a state machine with no
// I/O of its own: its owner feeds it the bytes of the line as they arrive
// and the time, and it says what to write, which client's request ended how,
// and every report of the line it read on the way.
//
// A request starts as soon as the line is free: its frame is to be written
// at once, and its wait is counted from that moment (the frame's first
// byte). It ends with its answer (done, with the reply's counted bytes) or,
// when the wait runs out first, with none; the next queued request starts in
// the same call. A request with an answerBy ends by then at the latest,
// and one that would start too late for its frame and reply to cross the
// serial line before it ends with Dropped, unsent. The line's own reports are read whenever they
// come, between exchanges and during one, and handed on as events:
// - while a clock request is out, a 12-byte message is its reply only when
//   it makes a clock and its checksum holds (clock_reply_valid); anything
//   else is a report;
// - a direct command is answered by its acknowledgement and then the report
//   that names its house code, units and function; any other report in the
//   wait is the line's own traffic.
// The interface answers a frame only once it has it whole, so a message
// that begins before the frame can have gone out at the line's speed (or,
// on a line that carries it at once, before it was written) is no answer of
// it: a reply to the exchange before, come too late. And after a
// request that expected an acknowledgement got no answer, a message that
// begins within another acknowledgement's wait, while the line is idle or
// before the next frame can be whole, is read as that late acknowledgement
// and dropped: read as a 12-byte message, its 7 bytes would swallow the
// synchronisation of the message after it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/wire.h"
#include "queue.h"

namespace x10d {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Done with the reply; no answer within the wait; the line gone before an
// answer came (the owner's abandon()); dropped unsent, its asker no longer
// waiting by the time it would start (Request::answerBy).
enum class Outcome { Done, NoAnswer, LineDown, Dropped };

struct Answer {
    ClientId client = 0;
    Ticket ticket = 0;
    Outcome outcome = Outcome::NoAnswer;
    // The counted bytes of the reply's messages, one after the other: the
    // acknowledgement's status; the six of the clock reply; for a direct
    // command the status and then the six of its report. Empty for none.
    std::vector<uint8_t> reply;
};

// A report of the line: its six counted bytes (status; house code and
// function; the unit mask low byte, high byte; two more), and the time its
// last byte came.
struct Report {
    std::array<uint8_t, EVENT_COUNTED> counted{};
    TimePoint at;
};

// What the exchange asks of its owner. The owner may queue requests and
// poll from inside these calls.
class ExchangeOwner {
  public:
    virtual ~ExchangeOwner() = default;
    // Write these bytes to the line now.
    virtual void write(const std::vector<uint8_t>& bytes) = 0;
    // A request has ended.
    virtual void answer(const Answer& answer) = 0;
    // A report of the line's own traffic.
    virtual void report(const Report& report) = 0;
};

class Exchange {
  public:
    // One byte's time on the serial line: 10 bits at 600 baud.
    static constexpr std::chrono::microseconds kByteTime{16667};

    // `byteTime` is how long a byte of the frame takes to reach the
    // interface: kByteTime on a serial line; 0 on a pseudo-terminal, which
    // hands the whole frame over the moment it is written, so that only what
    // began before the frame is no answer of it.
    Exchange(RequestQueue& queue, ExchangeOwner& owner,
             std::chrono::microseconds byteTime = kByteTime)
        : queue_(queue), owner_(owner), byteTime_(byteTime) {
        message_start(&reader_, EVENT_COUNTED);
    }

    // Bytes that came from the line at `now`.
    void feed(const uint8_t* bytes, size_t count, TimePoint now);
    void feed(const std::vector<uint8_t>& bytes, TimePoint now) {
        feed(bytes.data(), bytes.size(), now);
    }
    // Time has passed, or a request was queued: a wait that has run out
    // ends, and a waiting request starts when the line is free.
    void poll(TimePoint now);

    // The line is gone: the request under way and every waiting one end at
    // once with LineDown, in their order, and nothing is written. Requests
    // queued afterwards start at the next poll, on the line come back.
    void abandon();

    bool busy() const { return current_.has_value(); }
    // The ticket of the request under way, 0 when none.
    Ticket current() const { return current_ ? current_->ticket : 0; }
    // When the wait under way runs out; nullopt when none runs.
    std::optional<TimePoint> deadline() const;

  private:
    // Idle: reports of the line; Ack: the acknowledgement of the frame out;
    // Reply: the clock reply or the report that answers a direct command.
    enum class Phase { Idle, Ack, Reply };

    void start(TimePoint now);
    static bool tooLate(const Request& r, TimePoint now);
    void finish(Outcome outcome, TimePoint now);
    void take(uint8_t byte, TimePoint now);
    void whole(TimePoint now);
    void listen(Phase phase);

    RequestQueue& queue_;
    ExchangeOwner& owner_;
    std::chrono::microseconds byteTime_;
    std::optional<Queued> current_;
    Phase phase_ = Phase::Idle;
    TimePoint deadline_;
    TimePoint earliest_;  // when the frame can first have gone out whole
    std::vector<uint8_t> reply_;
    message_reader reader_{};
    TimePoint begun_;    // the first 0xFF of the message being read
    bool late_ = false;  // the message being read is a late acknowledgement
    // Until when the acknowledgement of a request that got no answer may
    // still come (a wait of an acknowledgement after it ran out); the epoch
    // when none is awaited.
    TimePoint lateUntil_;
};

}  // namespace x10d
