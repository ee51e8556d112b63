// x10d's socket protocol reader (daemon/protocol.cpp) over any byte stream a
// client may send, fed in pieces, and the answer lines of what it reads.
//
// The input: one byte that sets the sizes of the pieces, then the stream.
//
// Checked:
// - every line (up to each '\n', and the bytes after the last) yields
//   exactly one request or one error, in order, the same as that line read
//   on its own: a line over 64 KiB the error line-too-long, no other line;
// - an error's code is one of the protocol's, and its answer line is one
//   JSON object that parses back with that code and the line's id;
// - every answer line written for a request parsed is one JSON object that
//   parses back, carrying the id the request line gave; so is the event of
//   the command it makes, with the units' names as descriptions.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "daemon/protocol.h"

namespace {

using nlohmann::json;
using namespace x10d::protocol;

const std::set<std::string> kCodes = {
    "line-too-long",   "not-json",       "not-object",      "missing-id",       "bad-id",
    "missing-command", "bad-command",    "unknown-command", "unknown-argument", "missing-argument",
    "bad-units",       "bad-unit",       "bad-house",       "bad-level",        "bad-time",
    "bad-day",         "confirm-needed", "bad-count"};

// The line written parsed back: one object and one line.
json parsedBack(const std::string& line) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
    json value = json::parse(line, nullptr, false);
    FUZZ_CHECK(!value.is_discarded() && value.is_object());
    return value;
}

// The id the request line gave, parsed from the line itself.
json idOfLine(std::string_view line) {
    json object = json::parse(line.begin(), line.end(), nullptr, false);
    FUZZ_CHECK(!object.is_discarded() && object.is_object() && object.contains("id"));
    return object["id"];
}

void checkRequest(const Request& request, std::string_view line) {
    const json id = idOfLine(line);
    std::vector<std::string> answers = {doneLine(request.id), queuedLine(request.id, 7),
                                        clockLine(request.id, 0x7F, 23, 59, 15),
                                        baseLine(request.id, 3)};
    CommandEvent event{.time = "2026-12-25T18:36:05.123+00:00",
                       .source = "fuzz",
                       .command = commandName(request.command)};
    if (const auto* units = std::get_if<UnitRequest>(&request.command)) {
        std::vector<UnitState> states;
        for (const UnitArg& u : units->units) {
            FUZZ_CHECK(!u.given.empty());
            FUZZ_CHECK(u.hc.has_value() == u.unit.has_value());
            if (u.hc) {
                FUZZ_CHECK(*u.hc <= 15 && *u.unit >= 1 && *u.unit <= 16);
                event.hc = *u.hc;
                event.mask = static_cast<uint16_t>(event.mask | 0x8000 >> (*u.unit - 1));
            }
            states.push_back(
                {u.hc.value_or(0), u.unit.value_or(1), u.given, "Lamp", "dim", units->level});
            event.descriptions.push_back(u.given);
        }
        FUZZ_CHECK(!units->units.empty() && units->level <= 15);
        answers.push_back(stateLine(request.id, states));
    } else if (const auto* house = std::get_if<HouseRequest>(&request.command)) {
        FUZZ_CHECK(house->hc <= 15 && house->level <= 15);
        event.hc = house->hc;
        event.mask = 0xFFFF;
        event.level = house->level;
    } else if (const auto* clock = std::get_if<ClockSetRequest>(&request.command)) {
        if (clock->at) {
            FUZZ_CHECK(clock->at->hours <= 23 && clock->at->minutes <= 59);
            FUZZ_CHECK(clock->at->days != 0 && (clock->at->days & (clock->at->days - 1)) == 0 &&
                       clock->at->days < 0x80);
            event.clock = clock->at;
        }
    } else if (const auto* base = std::get_if<BaseSetRequest>(&request.command)) {
        FUZZ_CHECK(base->hc <= 15);
        event.base = base->hc;
    }
    for (const std::string& answer : answers) {
        json back = parsedBack(answer);
        FUZZ_CHECK(back.contains("id") && back["id"] == id);
    }
    json back = parsedBack(commandEventLine(event));
    FUZZ_CHECK(back["command"] == commandName(request.command));
}

void checkError(const Error& error, std::string_view line) {
    FUZZ_CHECK(kCodes.count(error.code) == 1);
    json back = parsedBack(errorLine(error));
    FUZZ_CHECK(back["error"]["code"] == error.code);
    FUZZ_CHECK(back["id"] == json::parse(error.id.json));
    // A line that is one object with a number or a string for its id has
    // its error answered with that id; any other, with null.
    json object = error.code == "line-too-long"
                      ? json(nullptr)
                      : json::parse(line.begin(), line.end(), nullptr, false);
    json id = nullptr;
    if (object.is_object() && object.contains("id") &&
        (object["id"].is_number() || object["id"].is_string())) {
        id = object["id"];
    }
    FUZZ_CHECK(back["id"] == id);
}

bool same(const Parsed& a, const Parsed& b) {
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // Pieces of 1 to 256 bytes, or the whole stream at once for 0.
    const size_t piece = data[0] == 0 ? size : data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<Parsed> got;
    RequestReader reader;
    auto sink = [&got](Parsed&& parsed) { got.push_back(std::move(parsed)); };
    // Pieces grow by one each time, so their ends fall everywhere.
    size_t at = 0;
    for (size_t n = piece; at < stream.size(); n++) {
        reader.feed(stream.substr(at, n), sink);
        at += n;
    }
    reader.finish(sink);

    // The lines, split here on their own.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t newline; (newline = stream.find('\n', start)) != std::string_view::npos;
         start = newline + 1) {
        lines.push_back(stream.substr(start, newline - start));
    }
    if (start < stream.size()) {
        lines.push_back(stream.substr(start));
    }

    FUZZ_CHECK(got.size() == lines.size());
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].size() > kMaxLine) {
            FUZZ_CHECK(same(got[i], Parsed{tooLongError()}));
        } else {
            FUZZ_CHECK(same(got[i], parseLine(lines[i])));
            const Error* error = std::get_if<Error>(&got[i]);
            FUZZ_CHECK(error == nullptr || error->code != "line-too-long");
        }
        if (const Request* request = std::get_if<Request>(&got[i])) {
            checkRequest(*request, lines[i]);
        } else {
            checkError(std::get<Error>(got[i]), lines[i]);
        }
    }
    return 0;
}
