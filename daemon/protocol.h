// The socket protocol of x10d: JSON Lines, one object a line. This reads a
// client's byte stream into requests and writes the answer and event lines;
// it touches no socket, no port and no profile (docs/protocol.md).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace x10d::protocol {

// The longest request line, in bytes before its newline.
constexpr size_t kMaxLine = size_t{64} * 1024;

// ----- Reading -----

// Splits a byte stream, fed in pieces of any size, into lines at '\n'. A
// line of more than kMaxLine bytes is not kept: it is reported once, as soon
// as it passes the bound, and the bytes up to its newline are skipped.
class LineSplitter {
  public:
    struct Line {
        // Without its '\n'; empty when tooLong. It points into the bytes fed
        // or the splitter's own, so it holds only during the sink's call.
        std::string_view text;
        bool tooLong = false;
    };
    using Sink = std::function<void(const Line&)>;

    // Calls `sink` for every line completed or over-long in `bytes`, in order.
    void feed(std::string_view bytes, const Sink& sink);
    // The bytes after the last newline (none while an over-long line is
    // skipped), as a line of their own when there are any: at the end of a
    // stream. The splitter starts afresh.
    void finish(const Sink& sink);

  private:
    std::string pending_;
    bool skipping_ = false;
};

// A request's id as its answer echoes it: the JSON text of a number or a
// string as read, or "null" when none could be read.
struct Id {
    std::string json = "null";
    bool operator==(const Id&) const = default;
};

// A unit as the client named it: an address (A1 to P16, the letter in either
// case) or the description of a unit of the profile, looked up later.
struct UnitArg {
    std::string given;
    std::optional<uint8_t> hc;     // house code index 0-15, when an address
    std::optional<uint16_t> unit;  // 1-16, when an address
    bool operator==(const UnitArg&) const = default;
};

// on, off, dim, fade, up: units by name; a level 0-15 for dim.
struct UnitRequest {
    enum class Verb { On, Off, Dim, Fade, Up } verb;
    std::vector<UnitArg> units;
    uint8_t level = 0;
    bool operator==(const UnitRequest&) const = default;
};

// all-on, all-off, all-lamps-dim, all-lamps-fade: one house code; a level
// 0-15 for all-lamps-dim.
struct HouseRequest {
    enum class Verb { AllOn, AllOff, AllLampsDim, AllLampsFade } verb;
    uint8_t hc = 0;
    uint8_t level = 0;
    bool operator==(const HouseRequest&) const = default;
};

// clock: the interface's day, time and base house code.
struct ClockRequest {
    bool operator==(const ClockRequest&) const = default;
};

// clock-set: a 24-hour time and one day (bit 0 Monday to bit 6 Sunday), or
// neither for the daemon's local time.
struct ClockSetRequest {
    struct Setting {
        uint16_t hours = 0, minutes = 0, days = 0;
        bool operator==(const Setting&) const = default;
    };
    std::optional<Setting> at;
    bool operator==(const ClockSetRequest&) const = default;
};

// base: the interface's base house code.
struct BaseRequest {
    bool operator==(const BaseRequest&) const = default;
};

// base-set: a new base house code, confirmed.
struct BaseSetRequest {
    uint8_t hc = 0;
    bool operator==(const BaseSetRequest&) const = default;
};

// state: every known unit with its believed state.
struct StateRequest {
    bool operator==(const StateRequest&) const = default;
};

// subscribe: the events from now on.
struct SubscribeRequest {
    bool operator==(const SubscribeRequest&) const = default;
};

// schedule: every event of the schedule with its next run; schedule-next:
// the next `count` runs (1-1000, 10 when not given); schedule-check: the
// lines of the schedule file that cannot be read; schedule-reload: the file
// read again, then as schedule-check.
struct ScheduleRequest {
    enum class What { List, Next, Check, Reload } what = What::List;
    uint16_t count = 10;
    bool operator==(const ScheduleRequest&) const = default;
};

using Command = std::variant<UnitRequest, HouseRequest, ClockRequest, ClockSetRequest, BaseRequest,
                             BaseSetRequest, StateRequest, SubscribeRequest, ScheduleRequest>;

struct Request {
    Id id;
    Command command;
    bool operator==(const Request&) const = default;
};

// A line refused: the answer it gets. `code` is one of the literal codes
// of docs/protocol.md, `message` its text for a person.
struct Error {
    Id id;
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
};

using Parsed = std::variant<Request, Error>;

// One line, without its newline, read into a request or refused.
Parsed parseLine(std::string_view line);
// The error of a line over kMaxLine bytes.
Error tooLongError();

// The lines of a client's stream, each read as it completes.
class RequestReader {
  public:
    using Sink = std::function<void(Parsed&&)>;
    void feed(std::string_view bytes, const Sink& sink);
    void finish(const Sink& sink);

  private:
    LineSplitter splitter_;
};

// The name of a request's command as clients write it ("all-lamps-dim").
const char* commandName(const Command& command);

// ----- Writing: each function returns one line, its '\n' included -----

// A unit of the state answer: its address, its description, its type in
// the profile ("Lamp", "Appliance", "Misc") and its believed state: "on",
// "off", or "dim" with a level 0 (brightest) to 15 (dimmest).
struct UnitState {
    uint8_t hc = 0;
    uint16_t unit = 1;
    std::string description;
    std::string type;
    std::string state;
    std::optional<uint8_t> level;
};

// The answer of a request carried out with nothing to tell: on, off, dim,
// fade, up, the house-wide ones, clock-set, base-set, subscribe.
std::string doneLine(const Id& id);
// The answer of clock: the days set (bit 0 Monday), the time, the base
// house code index.
std::string clockLine(const Id& id, uint16_t days, uint16_t hours, uint16_t minutes, uint8_t hc);
// The answer of base.
std::string baseLine(const Id& id, uint8_t hc);
// The answer of state.
std::string stateLine(const Id& id, const std::vector<UnitState>& units);
// An error answer.
std::string errorLine(const Error& error);
// While a request waits in the queue: how many requests are ahead of it.
std::string queuedLine(const Id& id, size_t ahead);

// The time of an event as its lines carry it: ISO 8601, local time to the
// millisecond with its offset from UTC, "2026-12-25T18:36:05.123+01:00".
std::string eventTime(std::chrono::system_clock::time_point at);

// An event report of the line: its six counted bytes after the
// synchronisation, and the descriptions of the units it names, in the order
// 1 to 16 (empty for a unit the profile does not describe).
struct ReportEvent {
    std::string time;
    std::array<uint8_t, 6> counted{};
    std::vector<std::string> descriptions;
};
std::string reportEventLine(const ReportEvent& event);

// A command the daemon sent for a client: who asked (`source`), the
// request's command name, and what went out. A direct command names a house
// code, a unit mask (unit 1 the top bit) with the units' descriptions, and
// a level for the dim ones; clock-set its time and days; base-set its base
// house code.
struct CommandEvent {
    std::string time{};
    std::string source{};
    std::string command{};
    std::optional<uint8_t> hc{};
    uint16_t mask = 0;
    std::vector<std::string> descriptions{};
    std::optional<uint8_t> level{};
    std::optional<ClockSetRequest::Setting> clock{};
    std::optional<uint8_t> base{};
};
std::string commandEventLine(const CommandEvent& event);

// The line to the interface lost (the device gone, with why) or found again.
struct LineEvent {
    std::string time;
    bool up = false;
    std::string device;
    std::string reason;  // empty when found
};
std::string lineEventLine(const LineEvent& event);

}  // namespace x10d::protocol
