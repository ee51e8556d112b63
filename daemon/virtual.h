// The interface's side of the protocol on the window's virtual port, as a
// state machine with no I/O of its own: its owner feeds it the bytes the
// window writes and the time, the answers of its requests, and what went
// out on the line; it says what to write back to the window and which
// requests to queue.
//
// The window's bytes are read as the interface reads them: a frame is at
// least sixteen 0xFF, then its command byte and that command's bytes,
// whatever their values. A byte after a preamble that is no command starts
// nothing; bytes outside a frame are dropped; a frame left half-way for a
// second of quiet is dropped. A direct command or clock setting whose
// checksum is wrong is not carried out: the interface answers it with an
// acknowledgement of status 0 alone, and so does this.
//
// Each whole frame is a request with the window's own wait for it (2 s for
// the clock, the base house code and On or Off of one unit; 10 s for Fade,
// Dim and Up of one unit and all units on or off; 20 s for all lamps faded
// or dimmed), counted from the frame's last byte, by when the window stops
// waiting (Request::answerBy). Its answer is written back as the interface
// sent it; a request that got none, or was dropped, gets nothing, and so
// the window gives its own "No response".
//
// The line's reports, and the commands of other clients as the reports the
// interface sends for another controller's command (the line's numbering:
// On 2, Off 3, Dim 4, Up 5; a Fade goes out on the line as a Dim), are
// written to the window too, but never while a request of the window is
// out: they are held and written after its reply, so a reply always comes
// whole and alone. While the line is down the window's frames are not
// queued: nothing answers, as an unplugged interface answers nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "exchange.h"
#include "queue.h"
#include "request.h"

namespace x10d {

// What a message written to the window is to it: a reply it waits for (the
// acknowledgement and the answering report of its own frame, the clock), or
// a report of the line, which a window that has stopped reading may miss.
enum class WindowMessage { Reply, Report };

class VirtualOwner {
  public:
    virtual ~VirtualOwner() = default;
    // Write these bytes, whole messages, to the window's port.
    virtual void writeWindow(const std::vector<uint8_t>& bytes, WindowMessage kind) = 0;
    // Queue this request for the line; its ticket.
    virtual Ticket queue(Request request) = 0;
};

class VirtualInterface {
  public:
    // How long the window must stay quiet before a frame it left half-way is
    // dropped.
    static constexpr std::chrono::milliseconds kQuiet{1000};

    VirtualInterface(ClientId client, VirtualOwner& owner) : client_(client), owner_(owner) {}

    // Bytes the window wrote, at `now`.
    void feed(const uint8_t* bytes, size_t count, TimePoint now);
    void feed(const std::vector<uint8_t>& bytes, TimePoint now) {
        feed(bytes.data(), bytes.size(), now);
    }
    // Time has passed: a frame left half-way for kQuiet is dropped.
    void poll(TimePoint now);
    // When poll() has something to do; nullopt when nothing is held.
    std::optional<TimePoint> deadline() const;

    // The answer of a request this queued.
    void answered(const Answer& answer);
    // A report of the line, its six counted bytes.
    void lineReport(const Report& report);
    // A direct command of another client has gone out on the line: its
    // function (FUNC_*), house code index, units and level.
    void command(int function, int hc, uint16_t mask, int level);
    // The line is up or down.
    void setLineUp(bool up) { lineUp_ = up; }

    // Whether a request of the window is out.
    bool busy() const { return !out_.empty(); }
    // The window has gone (its port hung up): what it left half-way and
    // what was held for it are dropped. Its requests still out end as they
    // end; their answers are written to no one.
    void reset();

  private:
    void take(uint8_t byte, TimePoint now);
    void whole(TimePoint now);
    void toWindow(std::vector<uint8_t> bytes, WindowMessage kind);

    ClientId client_;
    VirtualOwner& owner_;
    bool lineUp_ = true;

    // The frame reader: the run of 0xFF not yet placed, the frame's command
    // byte once a preamble has gone before it, and its bytes so far.
    size_t ffRun_ = 0;
    std::optional<uint8_t> command_;
    std::vector<uint8_t> data_;
    TimePoint lastInput_;

    std::deque<Ticket> out_;  // the window's requests still out
    struct Held {
        std::vector<uint8_t> bytes;
        WindowMessage kind;
    };
    std::vector<Held> held_;  // for after the reply
};

// The window's wait for a direct command, by its function (FUNC_*) and mask.
int windowDirectWait(int function, uint16_t mask);

}  // namespace x10d
