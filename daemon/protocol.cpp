/*
 * Turns a client's bytes into typed requests and turns results and events back into one-line JSON
 * texts. Bytes go through LineSplitter to parseLine, which checks JSON, id and command name in
 * that order, and then to readCommand, which checks the arguments and builds the request. A
 * refusal travels the same way as a request, as an Error value handed to the sink, so one bad line
 * does not stop the stream. The table in shapes() ties command names to the request enums by
 * position, and both readCommand and commandName depend on its order. The writers paste JSON text
 * together by hand, so free text has to pass through dumped first.
 */
#include "daemon/protocol.h"

#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>

#include "link/wire.h"
#include "units/names.h"

namespace x10d::protocol {

using nlohmann::json;

// ----- The line splitter -----

void LineSplitter::feed(std::string_view bytes, const Sink& sink) {
    // Each pass handles the bytes up to one newline, or the rest when there is none. Between calls
    // pending_ holds an unfinished line of at most kMaxLine bytes, and it is empty while skipping_
    // is set.
    while (!bytes.empty()) {
        size_t newline = bytes.find('\n');
        std::string_view piece = bytes.substr(0, newline);
        if (!skipping_) {
            // The bound counts what earlier calls left plus this piece, and not the newline: 65536
            // bytes still pass, 65537 are refused. Testing before the append keeps pending_ from
            // growing past the bound, even when no newline ever comes.
            if (pending_.size() + piece.size() > kMaxLine) {
                // Refused as soon as it is too long; nothing of it is kept.
                pending_.clear();
                skipping_ = true;
                sink(Line{{}, true});
            } else if (newline != std::string_view::npos) {
                // A line that lies whole in the fed bytes is handed on as a view of them, without
                // a copy. Only one begun in an earlier call is put together in pending_.
                if (pending_.empty()) {
                    sink(Line{piece, false});
                } else {
                    pending_.append(piece);
                    sink(Line{pending_, false});
                    // Cleared after the sink has returned, because the line it was given points
                    // into pending_.
                    pending_.clear();
                }
            } else {
                pending_.append(piece);
            }
        }
        if (newline == std::string_view::npos) {
            return;
        }
        // The newline ends an over-long line too, so the next line is read normally. This also
        // holds when the excess and its newline came in the same piece.
        skipping_ = false;
        bytes.remove_prefix(newline + 1);
    }
}

void LineSplitter::finish(const Sink& sink) {
    // An over-long line was already reported by feed, so its unfinished rest gives nothing here.
    // The state is reset in either case, and the splitter can serve another stream.
    if (!skipping_ && !pending_.empty()) {
        sink(Line{pending_, false});
    }
    pending_.clear();
    skipping_ = false;
}

// ----- The reader -----

namespace {

// The literal codes and messages of docs/protocol.md.
Error failure(const Id& id, const char* code, std::string message) {
    return Error{id, code, std::move(message)};
}

// The index is the day's bit number in a day mask, so the order must stay Monday first.
const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// A house code letter A-P, either case.
std::optional<uint8_t> houseOf(const json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // The length is tested first so that "AB" or an empty string is refused without asking
    // house_from_letter. A negative result, from either test, means no house code.
    int16_t hc = text.size() == 1 ? house_from_letter(text.c_str()) : int16_t{-1};
    if (hc < 0) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(hc);
}

// A dim level: a whole number 0-15 (7.0 is a number with a fraction in
// JSON's reading, and refused as x10ctl refuses "7.0").
std::optional<uint8_t> levelOf(const json& value) {
    // The JSON library stores a whole number without a minus sign as unsigned. The range is
    // checked at full width before the narrowing, since 256 cast to eight bits would pass as 0.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 15) {
        return static_cast<uint8_t>(value.get<uint64_t>());
    }
    // is_number_integer is true for unsigned values as well, so those are excluded here. What
    // remains was written with a minus sign: -1 is refused, while -0 reads as 0 and is accepted.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        int64_t n = value.get<int64_t>();
        if (n >= 0 && n <= 15) {
            return static_cast<uint8_t>(n);
        }
    }
    return std::nullopt;
}

// An address as a user types it, as x10ctl reads it: the profile's name
// of the unit ("A1" to "P16", UnitFromName's rule) exactly as UnitName
// writes it, the letter in either case. "A01", "A1x" and "A 1" are not
// addresses and so are taken for descriptions.
UnitArg unitOf(const std::string& given) {
    // Starts as a description, with hc and unit unset. Each early return leaves it so, and the
    // text stays as the client spelled it even when it proves to be an address.
    UnitArg name{given, std::nullopt, std::nullopt};
    if (given.size() < 2 || given.size() > 3) {
        return name;
    }
    std::string upper = given;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    uint8_t hc = 0;
    uint16_t unit = 0;
    if (!UnitFromName(upper.c_str(), &hc, &unit)) {
        return name;
    }
    char canonical[UNIT_NAME_SIZE];
    ::UnitName(canonical, hc, unit);
    // Writing the parsed address back and comparing catches spellings that the parser tolerates.
    // "a1" becomes "A1" and matches; if "A01" parses as unit 1, it is written as "A1", differs,
    // and stays a description.
    if (upper != canonical) {
        return name;
    }
    name.hc = hc;
    name.unit = unit;
    return name;
}

// "HH:MM" or "H:MM", 00:00 to 23:59.
std::optional<std::pair<uint16_t, uint16_t>> timeOf(const json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    size_t colon = text.find(':');
    // One or two characters before the colon and exactly two after it: "7:05" has its colon at 1
    // and size 4, and passes; "7:5" has size 3 and fails.
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    // Digits everywhere but at the first colon, which also refuses a second colon or a sign. After
    // this std::stoi sees one or two digits and cannot throw.
    for (size_t i = 0; i < text.size(); i++) {
        if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
    }
    int h = std::stoi(text.substr(0, colon));
    int m = std::stoi(text.substr(colon + 1));
    if (h > 23 || m > 59) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<uint16_t>(h), static_cast<uint16_t>(m));
}

// A day as x10ctl takes it: Mon to Sun or the whole name, at least three
// letters of it, either case. Its bit, bit 0 Monday.
std::optional<uint16_t> dayOf(const json& value) {
    static const char* const kFullNames[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                              "friday", "saturday", "sunday"};
    if (!value.is_string()) {
        return std::nullopt;
    }
    std::string t;
    for (char c : value.get_ref<const std::string&>()) {
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (int i = 0; i < 7; i++) {
        std::string full = kFullNames[i];
        // The text must be a beginning of the full name, so "thurs" gives i = 3 and bit value 8,
        // while "thx" and "mo" fail. Three letters are enough to tell all seven days apart, so at
        // most one name matches.
        if (t.size() >= 3 && t.size() <= full.size() && full.compare(0, t.size(), t) == 0) {
            return static_cast<uint16_t>(1u << i);
        }
    }
    return std::nullopt;
}

// The arguments each command takes, besides "id" and "command".
struct Shape {
    const char* name;
    std::vector<const char*> arguments;
};

// The order is part of the contract: entries 0-4 follow UnitRequest::Verb, 5-8 HouseRequest::Verb
// and 15-18 ScheduleRequest::What. Inserting or moving an entry means changing the offsets in
// readCommand and commandName. The arguments listed are those allowed; whether one is required is
// decided in readCommand.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> table = {
        {"on", {"units"}},
        {"off", {"units"}},
        {"dim", {"units", "level"}},
        {"fade", {"units"}},
        {"up", {"units"}},
        {"all-on", {"house"}},
        {"all-off", {"house"}},
        {"all-lamps-dim", {"house", "level"}},
        {"all-lamps-fade", {"house"}},
        {"clock", {}},
        {"clock-set", {"time", "day"}},
        {"base", {}},
        {"base-set", {"house", "confirm"}},
        {"state", {}},
        {"subscribe", {}},
        {"schedule", {}},
        {"schedule-next", {"count"}},
        {"schedule-check", {}},
        {"schedule-reload", {}},
    };
    return table;
}

// Adds the quotes without escaping the text, which may come from the client; errorLine escapes the
// whole message when it is written.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The request's command and arguments, once its id and command name are
// known to be good.
Parsed readCommand(const Id& id, const std::string& name, const json& object) {
    const Shape* shape = nullptr;
    for (const Shape& s : shapes()) {
        if (name == s.name) {
            shape = &s;
        }
    }
    if (shape == nullptr) {
        return failure(id, "unknown-command", "there is no command " + quoted(name));
    }
    // Names are checked before values are read, so a misspelt "levl" is reported as an unknown
    // argument rather than as a missing level. It also refuses "level" for a command such as "on"
    // that has no use for it.
    for (const auto& [key, value] : object.items()) {
        if (key == "id" || key == "command") {
            continue;
        }
        bool known = false;
        for (const char* argument : shape->arguments) {
            known = known || key == argument;
        }
        if (!known) {
            return failure(id, "unknown-argument",
                           quoted(name) + " takes no argument " + quoted(key));
        }
    }
    // Gives nullptr when the key is absent. A key present with the value null is found, and so is
    // refused as a bad value and not as a missing one. The pointer is into `object` and lasts as
    // long as it does.
    auto need = [&](const char* argument) -> const json* {
        auto it = object.find(argument);
        return it == object.end() ? nullptr : &*it;
    };
    auto missing = [&](const char* argument) {
        return failure(id, "missing-argument", quoted(name) + " needs " + quoted(argument));
    };
    auto badHouse = [&] {
        return failure(id, "bad-house", "'house' must be a house code letter from A to P");
    };
    auto badLevel = [&] {
        return failure(id, "bad-level",
                       "'level' must be a whole number from 0 (brightest) to 15 (dimmest)");
    };
    // The level of a command that takes one, read into `level`; the error
    // answer when it is missing or out of range.
    auto readLevel = [&](uint8_t& level) -> std::optional<Parsed> {
        const json* value = need("level");
        if (value == nullptr) {
            return missing("level");
        }
        auto read = levelOf(*value);
        if (!read) {
            return badLevel();
        }
        level = *read;
        return std::nullopt;
    };

    // The position in the table selects the verb. The subtraction is valid because shapes()
    // returns the same static vector at each call.
    size_t index = static_cast<size_t>(shape - shapes().data());
    if (index <= 4) {  // on off dim fade up
        UnitRequest request{static_cast<UnitRequest::Verb>(index), {}, 0};
        const json* units = need("units");
        if (units == nullptr) {
            return missing("units");
        }
        if (!units->is_array() || units->empty()) {
            return failure(id, "bad-units", "'units' must be a list of one or more units");
        }
        // One bad entry refuses the whole request. Good entries keep the client's order, and
        // repeated ones are kept.
        for (const json& unit : *units) {
            if (!unit.is_string() || unit.get_ref<const std::string&>().empty()) {
                return failure(id, "bad-unit",
                               "a unit is an address A1 to P16 or a unit's description");
            }
            request.units.push_back(unitOf(unit.get<std::string>()));
        }
        if (request.verb == UnitRequest::Verb::Dim) {
            if (auto error = readLevel(request.level)) {
                return *error;
            }
        }
        return Request{id, request};
    }
    if (index <= 8) {  // all-on all-off all-lamps-dim all-lamps-fade
        // The house commands start at entry 5, so "all-lamps-dim" at 7 gives verb 2, AllLampsDim.
        HouseRequest request{static_cast<HouseRequest::Verb>(index - 5), 0, 0};
        const json* house = need("house");
        if (house == nullptr) {
            return missing("house");
        }
        auto hc = houseOf(*house);
        if (!hc) {
            return badHouse();
        }
        request.hc = *hc;
        if (request.verb == HouseRequest::Verb::AllLampsDim) {
            if (auto error = readLevel(request.level)) {
                return *error;
            }
        }
        return Request{id, request};
    }
    if (name == "clock") {
        return Request{id, ClockRequest{}};
    }
    if (name == "clock-set") {
        const json* time = need("time");
        const json* day = need("day");
        // Neither argument leaves the setting empty, which stands for the daemon's local time. One
        // without the other is refused, so a time is not combined with a guessed day.
        if (time == nullptr && day == nullptr) {
            return Request{id, ClockSetRequest{}};
        }
        if (time == nullptr) {
            return missing("time");
        }
        if (day == nullptr) {
            return missing("day");
        }
        auto hm = timeOf(*time);
        if (!hm) {
            return failure(id, "bad-time", "'time' must be \"HH:MM\", 00:00 to 23:59");
        }
        auto bit = dayOf(*day);
        if (!bit) {
            return failure(id, "bad-day", "'day' must be one of Mon, Tue, Wed, Thu, Fri, Sat, Sun");
        }
        return Request{id, ClockSetRequest{ClockSetRequest::Setting{hm->first, hm->second, *bit}}};
    }
    if (name == "base") {
        return Request{id, BaseRequest{}};
    }
    if (name == "base-set") {
        const json* house = need("house");
        if (house == nullptr) {
            return missing("house");
        }
        auto hc = houseOf(*house);
        if (!hc) {
            return badHouse();
        }
        const json* confirm = need("confirm");
        // Only the JSON value true confirms; 1, "true", false and an absent key all get the same
        // answer. The house code is checked earlier, so a bad one is reported first.
        if (confirm == nullptr || !confirm->is_boolean() || !confirm->get<bool>()) {
            return failure(id, "confirm-needed",
                           "changing the base house code erases the events stored in the "
                           "interface: give \"confirm\": true to change it all the same");
        }
        return Request{id, BaseSetRequest{*hc}};
    }
    if (name == "state") {
        return Request{id, StateRequest{}};
    }
    if (name == "schedule") {
        return Request{id, ScheduleRequest{ScheduleRequest::What::List, 10}};
    }
    if (name == "schedule-next") {
        ScheduleRequest next{ScheduleRequest::What::Next, 10};
        if (const json* count = need("count")) {
            // The integer test comes first, so 5.0 and "5" are refused before being converted. An
            // unsigned value of 2^63 or more turns negative as int64_t and fails the lower bound:
            // 18446744073709551615 becomes -1.
            if (!count->is_number_integer() || count->get<int64_t>() < 1 ||
                count->get<int64_t>() > 1000) {
                return failure(id, "bad-count", "'count' must be a whole number from 1 to 1000");
            }
            next.count = static_cast<uint16_t>(count->get<int64_t>());
        }
        return Request{id, next};
    }
    if (name == "schedule-check") {
        return Request{id, ScheduleRequest{ScheduleRequest::What::Check, 10}};
    }
    if (name == "schedule-reload") {
        return Request{id, ScheduleRequest{ScheduleRequest::What::Reload, 10}};
    }
    // "subscribe" is the one name of the table left at this point. A command added to the table
    // needs its own branch above, or it would be answered as a subscription.
    return Request{id, SubscribeRequest{}};
}

// Without indentation the text has no line breaks, and a newline inside a string is escaped, so a
// value cannot split the protocol line. Bytes that are not valid UTF-8 are replaced, where the
// library's default would throw.
std::string dumped(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The line was dropped unread, so there is no id to echo and the answer carries null. The number
// in the message must follow kMaxLine.
Error tooLongError() {
    return failure(Id{}, "line-too-long", "the line is over 65536 bytes");
}

Parsed parseLine(std::string_view line) {
    // With exceptions turned off a syntax error gives a discarded value instead of a throw. An
    // empty line ends up there too, while a carriage return before the newline is plain JSON
    // whitespace.
    json object = json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded()) {
        return failure(Id{}, "not-json", "the line is not JSON");
    }
    if (!object.is_object()) {
        return failure(Id{}, "not-object", "the line is not a JSON object");
    }
    auto idValue = object.find("id");
    if (idValue == object.end()) {
        return failure(Id{}, "missing-id", "the request has no 'id'");
    }
    // A number that JSON's reading makes infinite has no text to echo.
    if (!idValue->is_string() && !(idValue->is_number() && std::isfinite(idValue->get<double>()))) {
        return failure(Id{}, "bad-id", "the 'id' must be a number or a string");
    }
    // Dumping keeps a string's quotes, so 7 and "7" remain different ids and the writers can
    // insert the text as it is. From here on each refusal carries the id.
    Id id{dumped(*idValue)};
    auto command = object.find("command");
    if (command == object.end()) {
        return failure(id, "missing-command", "the request has no 'command'");
    }
    if (!command->is_string()) {
        return failure(id, "bad-command", "the 'command' must be a string");
    }
    return readCommand(id, command->get<std::string>(), object);
}

void RequestReader::feed(std::string_view bytes, const Sink& sink) {
    // line.text is valid only during this call, so it is parsed at once; the result holds its own
    // copies.
    splitter_.feed(bytes, [&sink](const LineSplitter::Line& line) {
        sink(line.tooLong ? Parsed{tooLongError()} : parseLine(line.text));
    });
}

void RequestReader::finish(const Sink& sink) {
    // The splitter's finish does not report over-long lines, so there is no tooLong to test here.
    splitter_.finish([&sink](const LineSplitter::Line& line) { sink(parseLine(line.text)); });
}

// The way back from a request to its name, through the same table and offsets as readCommand:
// AllLampsDim is 2, and entry 5 + 2 is "all-lamps-dim". The names are string literals and outlive
// the command. A new alternative in Command does not compile until Namer has an overload for it.
const char* commandName(const Command& command) {
    struct Namer {
        const char* operator()(const UnitRequest& r) const {
            return shapes()[static_cast<size_t>(r.verb)].name;
        }
        const char* operator()(const HouseRequest& r) const {
            return shapes()[5 + static_cast<size_t>(r.verb)].name;
        }
        const char* operator()(const ClockRequest&) const { return "clock"; }
        const char* operator()(const ClockSetRequest&) const { return "clock-set"; }
        const char* operator()(const BaseRequest&) const { return "base"; }
        const char* operator()(const BaseSetRequest&) const { return "base-set"; }
        const char* operator()(const StateRequest&) const { return "state"; }
        const char* operator()(const SubscribeRequest&) const { return "subscribe"; }
        const char* operator()(const ScheduleRequest& r) const {
            return shapes()[15 + static_cast<size_t>(r.what)].name;
        }
    };
    return std::visit(Namer{}, command);
}

// ----- The writers -----

namespace {

std::string houseLetter(uint8_t hc) {
    // The mask keeps the result within A to P for every input.
    return std::string(1, static_cast<char>('A' + (hc & 0x0F)));
}

// Uses the same UnitName that unitOf compares against, so an address written here is read back as
// an address.
std::string address(uint8_t hc, uint16_t unit) {
    char name[UNIT_NAME_SIZE];
    ::UnitName(name, hc, unit);
    return name;
}

std::string hhmm(uint16_t hours, uint16_t minutes) {
    char text[16];
    // The remainders keep each number to two digits whatever is passed in, so the text is five
    // characters long: 7 and 5 give "07:05". Hours and minutes are not checked against the clock's
    // range.
    std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(hours % 100),
                  static_cast<unsigned>(minutes % 100));
    return text;
}

json dayList(uint16_t days) {
    json list = json::array();
    for (int i = 0; i < 7; i++) {
        // A mask of 0x05 gives Mon and Wed. Bits above bit 6 are ignored, and no bits give an
        // empty list.
        if (days & (1u << i)) {
            list.push_back(kDayNames[i]);
        }
    }
    return list;
}

// The units of a mask, 1 to 16, unit 1 the top bit.
json unitList(uint16_t mask) {
    json list = json::array();
    for (int j = 1; j <= 16; j++) {
        // Unit j is bit 16 - j, so 0x8001 gives 1 and 16.
        if (mask & (0x8000 >> (j - 1))) {
            list.push_back(j);
        }
    }
    return list;
}

// The descriptions as given, one for each unit of the list; missing ones
// are empty.
json descriptionList(const json& units, const std::vector<std::string>& descriptions) {
    json list = json::array();
    // The length follows the units, so entry i of both lists is about the same unit. Descriptions
    // beyond that are dropped.
    for (size_t i = 0; i < units.size(); i++) {
        list.push_back(i < descriptions.size() ? descriptions[i] : std::string());
    }
    return list;
}

// `result` must already be JSON text, since it is inserted without escaping.
std::string answer(const Id& id, const std::string& result) {
    return "{\"id\":" + id.json + ",\"ok\":true,\"result\":" + result + "}\n";
}

}  // namespace

std::string doneLine(const Id& id) {
    return answer(id, "{}");
}

std::string clockLine(const Id& id, uint16_t days, uint16_t hours, uint16_t minutes, uint8_t hc) {
    // Takes the house code index, 0 for A. Days 1, 18 hours, 36 minutes and index 0 give Mon,
    // "18:36" and "A".
    return answer(id, "{\"days\":" + dumped(dayList(days)) + ",\"time\":\"" + hhmm(hours, minutes) +
                          "\",\"base\":\"" + houseLetter(hc) + "\"}");
}

std::string baseLine(const Id& id, uint8_t hc) {
    return answer(id, "{\"base\":\"" + houseLetter(hc) + "\"}");
}

std::string stateLine(const Id& id, const std::vector<UnitState>& units) {
    std::string list;
    for (const UnitState& u : units) {
        list += (list.empty() ? "" : ",");
        // Written by hand to keep this key order, as the library's default object sorts its keys.
        // The level key is present for each unit, with null when there is no level.
        list += "{\"address\":\"" + address(u.hc, u.unit) +
                "\",\"description\":" + dumped(u.description) + ",\"type\":" + dumped(u.type) +
                ",\"state\":" + dumped(u.state) +
                ",\"level\":" + (u.level ? std::to_string(*u.level) : std::string("null")) + "}";
    }
    return answer(id, "{\"units\":[" + list + "]}");
}

std::string errorLine(const Error& error) {
    // The message can quote a client's own command or argument name, so it is escaped here. The id
    // is JSON text already and must not be dumped again.
    return "{\"id\":" + error.id.json + ",\"ok\":false,\"error\":{\"code\":" + dumped(error.code) +
           ",\"message\":" + dumped(error.message) + "}}\n";
}

std::string queuedLine(const Id& id, size_t ahead) {
    // Has no "ok" key, by which a client can tell it from the final answer with the same id.
    return "{\"id\":" + id.json + ",\"queued\":" + std::to_string(ahead) + "}\n";
}

std::string eventTime(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 ms,
    // seconds 0 and millis -1 become -1 and 999.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::tm t{};
    localtime_r(&seconds, &t);
    char date[32], offset[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &t);
    std::strftime(offset, sizeof offset, "%z", &t);
    std::string zone = offset;  // +hhmm to +hh:mm
    // Only the five-character form is changed: "+0100" becomes "+01:00". Any other text is left as
    // strftime gave it.
    if (zone.size() == 5) {
        zone.insert(3, ":");
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03ld%s", date, millis, zone.c_str());
    return text;
}

std::string reportEventLine(const ReportEvent& event) {
    const auto& b = event.counted;
    // The second byte holds the function in its low half and the house code, as coded on the line,
    // in its high half. The unit mask comes low byte first: b[2] = 0x01 and b[3] = 0x80 give
    // 0x8001, units 1 and 16.
    int16_t function = static_cast<int16_t>(b[1] & 0x0F);
    uint16_t mask = static_cast<uint16_t>(b[3] * 256 + b[2]);
    char word[EVENT_NAME_SIZE];
    event_function_name(function, word);
    char raw[EVENT_RAW_SIZE];
    event_raw_text(b.data(), raw);
    json units = unitList(mask);
    // housecode_unmap turns the line's house code into the index houseLetter takes. `word` and
    // `raw` go between quotes without escaping, so their helpers must produce text that JSON can
    // hold as it is.
    return "{\"event\":\"report\",\"time\":" + dumped(event.time) + ",\"house\":\"" +
           houseLetter(housecode_unmap[b[1] >> 4]) + "\",\"units\":" + dumped(units) +
           ",\"descriptions\":" + dumped(descriptionList(units, event.descriptions)) +
           ",\"all_units\":" + (mask == 0xFFFF ? "true" : "false") + ",\"function\":\"" +
           std::string(word) + "\",\"code\":" + std::to_string(function) + ",\"raw\":\"" + raw +
           "\"}\n";
}

std::string commandEventLine(const CommandEvent& event) {
    std::string line = "{\"event\":\"command\",\"time\":" + dumped(event.time) +
                       ",\"source\":" + dumped(event.source) +
                       ",\"command\":" + dumped(event.command);
    // The house code decides whether units are told at all; without it the mask and the
    // descriptions are ignored. Keys that do not apply are left out, not written as null.
    if (event.hc) {
        json units = unitList(event.mask);
        line += ",\"house\":\"" + houseLetter(*event.hc) + "\",\"units\":" + dumped(units) +
                ",\"descriptions\":" + dumped(descriptionList(units, event.descriptions));
    }
    // Tests whether a level is set and not its value, so level 0, the brightest, is still written.
    if (event.level) {
        line += ",\"level\":" + std::to_string(*event.level);
    }
    if (event.clock) {
        line += ",\"clock\":\"" + hhmm(event.clock->hours, event.clock->minutes) +
                "\",\"days\":" + dumped(dayList(event.clock->days));
    }
    if (event.base) {
        line += ",\"base\":\"" + houseLetter(*event.base) + "\"";
    }
    return line + "}\n";
}

std::string lineEventLine(const LineEvent& event) {
    std::string line = "{\"event\":\"line\",\"time\":" + dumped(event.time) + ",\"state\":\"" +
                       (event.up ? "found" : "lost") + "\",\"device\":" + dumped(event.device);
    // The reason is written for a lost line only, even if a found event carries one.
    if (!event.up) {
        line += ",\"reason\":" + dumped(event.reason);
    }
    return line + "}\n";
}

}  // namespace x10d::protocol
