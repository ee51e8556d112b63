/*
 * Turns one event from x10d into one printable line, either text in the style of the window's
 * monitor or a JSON object. Both public functions branch on the event's "event" string and give
 * nullopt for a kind they do not handle. For text, the event's time first becomes a moment that
 * supplies the stamps; a report is then rebuilt from its raw bytes through textLine, while
 * commands and line changes are worded here. Nothing is kept between calls, so the caller supplies
 * the running number.
 */
#include "events.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "reports.h"

namespace x10ctl {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers need no
// separate check for malformed members.
std::string stringOf(const Json& event, const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "2026-12-25T18:36:05.123+01:00" as a moment; now when it is not one.
std::time_t momentOf(const std::string& text) {
    int year, month, day, hour, minute, second, offsetHours, offsetMinutes;
    char sign = 0;
    int used = 0;
    // %n stores how many characters were read without adding to the result, so a full match is 6
    // and `used` marks where a fraction or the zone begins.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6) {
        return std::time(nullptr);
    }
    size_t at = static_cast<size_t>(used);
    if (at < text.size() && text[at] == '.') {
        at++;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            at++;
        }
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::time_t local = timegm(&t);  // the fields as if they were UTC
    if (at < text.size() && text[at] == 'Z') {
        return local;
    }
    // Without Z or a signed offset the fields do not fix a moment, so the current time stands in,
    // as for unreadable text.
    if (std::sscanf(text.c_str() + at, "%c%2d:%2d", &sign, &offsetHours, &offsetMinutes) != 3 ||
        (sign != '+' && sign != '-')) {
        return std::time(nullptr);
    }
    const long offset = (offsetHours * 60L + offsetMinutes) * 60L;
    // A plus offset means local time is ahead of UTC, so it is subtracted: 18:36:05+01:00 has an
    // offset of 3600 and becomes 17:36:05 UTC.
    return sign == '+' ? local - offset : local + offset;
}

// The report's six counted bytes from its "raw" hex pairs.
std::optional<std::vector<uint8_t>> countedOf(const std::string& raw) {
    std::vector<uint8_t> bytes;
    unsigned values[6];
    int used = 0;
    // Fewer than six pairs leave the count short, and comparing `used` with the length refuses
    // anything after the sixth.
    if (std::sscanf(raw.c_str(), "%2x %2x %2x %2x %2x %2x%n", &values[0], &values[1], &values[2],
                    &values[3], &values[4], &values[5], &used) != 6 ||
        static_cast<size_t>(used) != raw.size()) {
        return std::nullopt;
    }
    for (unsigned v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// The number and stamps that begin every line, as the window's monitor
// writes them: "001 Tue Dec 22 07:54:55 ".
std::string lineStart(uint16_t number, std::time_t at, bool date, bool time) {
    std::tm t{};
    // The stamps are in this process's local zone, whatever offset the event's time carried.
    localtime_r(&at, &t);
    char text[64];
    // Three digits is a minimum width: 7 prints as 007, 1000 in full.
    std::snprintf(text, sizeof text, "%03u ", static_cast<unsigned>(number));
    std::string start = text;
    if (date) {
        std::strftime(text, sizeof text, "%a %b %d ", &t);
        start += text;
    }
    if (time) {
        std::strftime(text, sizeof text, "%H:%M:%S ", &t);
        start += text;
    }
    return start;
}

// What a command sent: "House A, Unit(1,3), Dim 7", "House B, AllUnits, On",
// "House C, AllLamps, Fade", "clock 13:45 Tue", "base C".
std::string commandText(const Json& event) {
    const std::string command = stringOf(event, "command");
    if (command == "clock-set") {
        std::string days;
        if (auto it = event.find("days"); it != event.end() && it->is_array()) {
            for (const Json& day : *it) {
                days += (days.empty() ? "" : ",") + (day.is_string() ? day.get<std::string>() : "");
            }
        }
        return "clock " + stringOf(event, "clock") + " " + (days.empty() ? "-" : days);
    }
    if (command == "base-set") {
        return "base " + stringOf(event, "base");
    }
    std::string units;
    // The longer prefix has to be tested first, because "all-lamps-on" also starts with "all-".
    if (command.starts_with("all-lamps-")) {
        units = "AllLamps";
    } else if (command.starts_with("all-")) {
        units = "AllUnits";
    } else {
        units = "Unit(";
        if (auto it = event.find("units"); it != event.end() && it->is_array()) {
            bool first = true;
            for (const Json& unit : *it) {
                units += (first ? "" : ",") + unit.dump();
                first = false;
            }
        }
        units += ")";
    }
    // With no dash, rfind gives npos and adding 1 wraps to 0, so a plain "on" is taken whole.
    std::string verb = command.substr(command.rfind('-') + 1);  // "dim" of "all-lamps-dim"
    if (!verb.empty()) {
        // This shift by ASCII distance relies on a first letter from a to z.
        verb[0] = static_cast<char>(verb[0] - 'a' + 'A');
    }
    std::string text = "House " + stringOf(event, "house") + ", " + units + ", " + verb;
    if (auto it = event.find("level"); it != event.end() && it->is_number_integer()) {
        text += " " + it->dump();
    }
    return text;
}

}  // namespace

std::optional<std::string> eventText(uint16_t number, const Json& event, bool date, bool time) {
    const std::string kind = stringOf(event, "event");
    const std::time_t at = momentOf(stringOf(event, "time"));
    if (kind == "report") {
        // The text comes from the raw bytes, not from the decoded members of the event, so a
        // report whose "raw" does not parse gives no line.
        auto counted = countedOf(stringOf(event, "raw"));
        if (!counted) {
            return std::nullopt;
        }
        std::string line = textLine(number, counted->data(), at, date, time);
        // The window pads its words ("On "); a log line ends at its last word.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        return line;
    }
    if (kind == "command") {
        const std::string source = stringOf(event, "source");
        return lineStart(number, at, date, time) + "Sent " + commandText(event) +
               (source.empty() ? "" : " (" + source + ")");
    }
    if (kind == "line") {
        const std::string device = stringOf(event, "device");
        // Any state other than "lost" is worded as found.
        if (stringOf(event, "state") == "lost") {
            return lineStart(number, at, date, time) + "Line lost: " + device + ": " +
                   stringOf(event, "reason");
        }
        return lineStart(number, at, date, time) + "Line found: " + device;
    }
    return std::nullopt;
}

std::optional<std::string> eventJson(uint16_t number, const Json& event) {
    const std::string kind = stringOf(event, "event");
    Json line = Json::object();
    line["time"] = event.value("time", Json(""));
    line["number"] = number;
    if (kind == "report") {
        for (const char* key :
             {"house", "units", "descriptions", "all_units", "function", "code", "raw"}) {
            // A member the event lacks is written as null, so each report line has the same set of
            // keys.
            line[key] = event.value(key, Json());
        }
    } else if (kind == "command" || kind == "line") {
        line["event"] = kind;
        for (const auto& [key, value] : event.items()) {
            // "event" and "time" are already in the line; the rest follow in the daemon's order,
            // which ordered_json keeps.
            if (key != "event" && key != "time") {
                line[key] = value;
            }
        }
    } else {
        return std::nullopt;
    }
    // Bytes that are not UTF-8 become U+FFFD; the default handler would throw instead.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace x10ctl
