/*
 * Turns the schedule file's text into events and a list of problems, line by line. parse tracks
 * the section and hands each [Schedule] value to parseEvent, which splits it into tokens and
 * consumes them left to right. The small readers return nullopt on bad input, parseEvent makes a
 * reason of it, and parse adds the line number. Dawn and dusk events are checked against the place
 * after the last line, since [Place] may come after them. Today and tomorrow stay unresolved in
 * the event; withDate later writes a date over their words, using offsets recorded while parsing.
 */
#include "schedule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>

namespace x10d::schedule {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The cast to unsigned char matters: a byte above 0x7F may be a negative char, for which
        // tolower is undefined.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Returns a view into the same storage, so it lives no longer than the text given; blank text
// gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole number of digits alone, within [low, high].
std::optional<int> number(std::string_view text, int low, int high) {
    // Six digits at most keep the value within 999999, so the sum below cannot overflow an int.
    // Leading zeros count towards the six: "0000015" is refused even where 15 is in range.
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// A view into the text being parsed, which must outlive it. For "hall lamp" in quotes at the
// start, the text has 9 characters while begin is 0 and end is 11.
struct Token {
    std::string_view text;  // without quotes
    size_t begin = 0;       // in the event's text, quotes included
    size_t end = 0;
    bool quoted = false;
};

// Words split at white space; a word in double quotes is one word with its
// spaces. An unclosed quote is the reason returned.
std::optional<std::string> tokenize(std::string_view text, std::vector<Token>& tokens) {
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            i++;
            continue;
        }
        Token t;
        t.begin = i;
        if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                return "a description's double quote is not closed";
            }
            t.text = text.substr(i + 1, close - i - 1);
            t.quoted = true;
            i = close + 1;
        } else {
            size_t start = i;
            // A bare word also stops at a quote, so A1,"hall lamp" gives two tokens, the first
            // with its comma still on it. Every turn of the outer loop takes at least one
            // character, so it ends.
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   text[i] != '"') {
                i++;
            }
            t.text = text.substr(start, i - start);
        }
        t.end = i;
        tokens.push_back(t);
    }
    return std::nullopt;
}

// One letter in either case gives the index 0 to 15: "c" is 2.
std::optional<uint8_t> houseOf(std::string_view text) {
    if (text.size() != 1) {
        return std::nullopt;
    }
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (c < 'A' || c > 'P') {
        return std::nullopt;
    }
    return static_cast<uint8_t>(c - 'A');
}

// An address as x10ctl takes it: A-P in either case, 1-16 without a
// leading zero.
std::optional<Target> addressOf(std::string_view text) {
    if (text.size() < 2 || text.size() > 3) {
        return std::nullopt;
    }
    auto house = houseOf(text.substr(0, 1));
    // The zero is refused here because number() would read "A01" as unit 1. "p16" passes and
    // becomes given "P16", hc 15, unit 16.
    if (!house || text[1] == '0') {
        return std::nullopt;
    }
    auto unit = number(text.substr(1), 1, 16);
    if (!unit) {
        return std::nullopt;
    }
    Target t;
    t.given = std::string(text);
    t.given[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t.given[0])));
    t.hc = *house;
    t.unit = static_cast<uint16_t>(*unit);
    return t;
}

// Held in lower case; a word must go through lower() before it is looked up.
const std::set<std::string> kVerbs = {"on",     "off",     "dim",           "fade",          "up",
                                      "all-on", "all-off", "all-lamps-dim", "all-lamps-fade"};

constexpr std::array<const char*, 7> kDayNames = {"monday", "tuesday",  "wednesday", "thursday",
                                                  "friday", "saturday", "sunday"};

// A day's name: its first three letters or the whole name.
std::optional<int> dayOf(std::string_view text) {
    std::string word = lower(text);
    for (size_t d = 0; d < kDayNames.size(); d++) {
        std::string_view name = kDayNames[d];
        // "tue" and "tuesday" match, "tues" does not. The index returned is also the day's bit in
        // the weekday mask, so the order of kDayNames must stay Monday first.
        if (word == name || (word.size() == 3 && name.substr(0, 3) == word)) {
            return static_cast<int>(d);
        }
    }
    return std::nullopt;
}

// Days and ranges of days, separated by commas (the words already joined):
// "Mon-Fri", "Mon,Wed,Sat", "Fri-Mon" (round the end of the week).
std::optional<uint8_t> weekdaysOf(std::string_view text, std::string& why) {
    uint8_t mask = 0;
    while (true) {
        size_t comma = text.find(',');
        // With no comma the count is npos, which takes all that is left. A comma at the end leaves
        // empty text for the next turn, so "Mon," is refused as having an empty day.
        std::string_view part = text.substr(0, comma);
        if (part.empty()) {
            why = "an empty day in the list of days";
            return std::nullopt;
        }
        size_t dash = part.find('-');
        auto first = dayOf(part.substr(0, dash));
        // A single day is a range that starts and ends on itself. Only the first dash splits, so
        // "Mon-Wed-Fri" fails because "Wed-Fri" is no day.
        auto last = dash == std::string_view::npos ? first : dayOf(part.substr(dash + 1));
        if (!first || !last) {
            why = "\"" + std::string(part) + "\" is not a day (Mon to Sun) or a range of days";
            return std::nullopt;
        }
        // The end is tested after the bit is set, so both ends are included and a range of one day
        // works. "Fri-Mon" visits 4, 5, 6 and 0, giving 0x71.
        for (int d = *first;; d = (d + 1) % 7) {
            mask = static_cast<uint8_t>(mask | (1u << d));
            if (d == *last) {
                break;
            }
        }
        if (comma == std::string_view::npos) {
            return mask;
        }
        text.remove_prefix(comma + 1);
    }
}

std::optional<Date> dateOf(std::string_view text) {
    // The length and both dashes are fixed, so the substr calls below stay in bounds and
    // single-digit months need their zero.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    auto y = number(text.substr(0, 4), 1970, 9999);
    auto m = number(text.substr(5, 2), 1, 12);
    auto d = number(text.substr(8, 2), 1, 31);
    if (!y || !m || !d) {
        return std::nullopt;
    }
    // The ranges above still admit days the month lacks. dayNumber carries such a day into the
    // next month, so 2023-02-29 comes back from dateOfDay as 2023-03-01 and no longer equals what
    // was read.
    Date date{*y, *m, *d};
    // The 31st of a month of 30 days, the 29th of February of a common year.
    if (dateOfDay(dayNumber(date)) != date) {
        return std::nullopt;
    }
    return date;
}

// hh:mm, 0:00 to 23:59.
std::optional<int> clockOf(std::string_view text) {
    size_t colon = text.find(':');
    // One or two digits of hour, then exactly two of minutes: "6:45" and "06:45" both give 405,
    // and "6:5" is refused.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    auto h = number(text.substr(0, colon), 0, 23);
    auto m = number(text.substr(colon + 1), 0, 59);
    if (!h || !m) {
        return std::nullopt;
    }
    return *h * 60 + *m;
}

// "+15", "-30": minutes.
std::optional<int> offsetOf(std::string_view text) {
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) {
        return std::nullopt;
    }
    // The sign is required and kept from number(), which takes digits alone; it is put back on the
    // result.
    auto n = number(text.substr(1), 0, kMaxOffset);
    if (!n) {
        return std::nullopt;
    }
    return text[0] == '-' ? -*n : *n;
}

// Leaving the event empty is what marks failure for the caller; the reason alone is not tested.
Parsed fail(std::string reason) {
    Parsed p;
    p.reason = std::move(reason);
    return p;
}

std::optional<double> decimal(std::string_view text, double low, double high) {
    text = trim(text);
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars ignores the locale, and `ptr != end` refuses trailing characters such as
    // "42.36N". The range is written as a negated "inside" test so that "nan", which from_chars
    // accepts, fails too: every comparison with it is false.
    if (text.empty() || ec != std::errc() || ptr != end || !(value >= low && value <= high)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int64_t dayNumber(const Date& date) {
    // Howard Hinnant's days_from_civil.
    const int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    // Division truncates towards zero, so negative years are shifted first to round down and keep
    // yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (date.month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, mp 10 and doy 306; doe is then 135080, and 4 *
    // 146097 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// The inverse of dayNumber, by the same March years; dateOf depends on the two agreeing exactly.
Date dateOfDay(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // The terms take the leap days out of doe before dividing by 365. For day 0, doe 135080
    // becomes 134991 and yoe 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the calendar year they were moved out of.
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return Date{static_cast<int>(y), m, d};
}

int weekdayOf(const Date& date) {
    // 1970-01-01 was a Thursday (3).
    int64_t w = (dayNumber(date) + 3) % 7;
    // The remainder takes the sign of the dividend, so days before 1970 may need 7 added:
    // 1969-12-28 is day -4, w is -1, and the result 6, a Sunday.
    return static_cast<int>(w < 0 ? w + 7 : w);
}

std::string dateText(const Date& date) {
    char text[16];
    // The remainders bound each field's width, so the text fits the buffer whatever the date
    // holds.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year % 10000, date.month % 100,
                  date.day % 100);
    return text;
}

// `i` is the cursor through the tokens: each stage starts at the first one not yet taken and moves
// past what it uses. The stages depend on that order: units, command, level, "at" and time, days,
// security. The first failure ends the reading.
Parsed parseEvent(std::string_view text) {
    std::vector<Token> tokens;
    if (auto why = tokenize(text, tokens)) {
        return fail(*why);
    }
    Event e;
    e.text = std::string(text);

    size_t i = 0;
    // Quoted words are passed over, so a unit described as "on" is not taken for the command. The
    // first bare verb wins, and everything before it must be units or a house.
    while (i < tokens.size() && (tokens[i].quoted || !kVerbs.count(lower(tokens[i].text)))) {
        i++;
    }
    if (i == tokens.size()) {
        return fail(
            "no command (on, off, dim, fade, up, all-on, all-off, all-lamps-dim, all-lamps-fade)");
    }
    // Must be set before the first houseWide() call, which decides by this text.
    e.command = lower(tokens[i].text);
    if (i == 0) {
        return fail(e.houseWide() ? "no house before " + e.command : "no unit before " + e.command);
    }
    if (e.houseWide()) {
        auto house = i == 1 && !tokens[0].quoted ? houseOf(tokens[0].text) : std::nullopt;
        if (!house) {
            return fail(e.command + " takes one house, A to P");
        }
        e.house = *house;
    } else {
        for (size_t k = 0; k < i; k++) {
            if (tokens[k].quoted) {
                if (trim(tokens[k].text).empty()) {
                    return fail("an empty description");
                }
                Target t;
                t.given = std::string(tokens[k].text);
                t.description = true;
                e.units.push_back(t);
                continue;
            }
            std::string_view rest = tokens[k].text;
            while (true) {
                size_t comma = rest.find(',');
                std::string_view part = rest.substr(0, comma);
                // Empty parts are skipped, so "A1, A2", "A1,,A2" and the comma left before a
                // quoted description are accepted.
                if (!part.empty()) {
                    auto t = addressOf(part);
                    if (!t) {
                        return fail("\"" + std::string(part) +
                                    "\" is not a unit: A1 to P16, or a description in double "
                                    "quotes");
                    }
                    e.units.push_back(*t);
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
        }
        // Commas alone get this far with nothing added, as in ", on at 7:00 daily".
        if (e.units.empty()) {
            return fail("no unit before " + e.command);
        }
    }
    i++;

    if (e.command == "dim" || e.command == "all-lamps-dim") {
        auto level = i < tokens.size() ? number(tokens[i].text, 0, 15) : std::nullopt;
        // The order of the test matters: with no token left, level is empty and tokens[i] is not
        // read.
        if (!level || tokens[i].quoted) {
            return fail(e.command + " takes a level, 0 (brightest) to 15 (dimmest)");
        }
        e.level = static_cast<uint8_t>(*level);
        i++;
    }

    if (i == tokens.size() || lower(tokens[i].text) != "at") {
        return fail("no \"at\" and a time after the command");
    }
    i++;
    if (i == tokens.size()) {
        return fail("no time after \"at\": hh:mm, dawn or dusk");
    }
    {
        std::string word = lower(tokens[i].text);
        i++;
        // The clock form is tried first; "dawn" and "dusk" have no colon in the place it needs and
        // fall through.
        if (auto minute = clockOf(word)) {
            e.anchor = Event::Anchor::Clock;
            e.minute = *minute;
        } else if (word.rfind("dawn", 0) == 0 || word.rfind("dusk", 0) == 0) {
            // The second letter tells the two apart, as the test above has settled the rest.
            e.anchor = word[1] == 'a' ? Event::Anchor::Dawn : Event::Anchor::Dusk;
            // What follows the four letters is the offset: "dusk+15" leaves "+15" and stores 15,
            // "dawn-30" stores -30. If nothing is left, minute stays 0 unless the next word begins
            // with a sign. "dusk+ 15" fails, since a lone "+" is already a rest but no offset.
            std::string rest = word.substr(4);
            // The offset written on its own: "dusk +15".
            if (rest.empty() && i < tokens.size() && !tokens[i].text.empty() &&
                (tokens[i].text.front() == '+' || tokens[i].text.front() == '-')) {
                rest = std::string(tokens[i].text);
                i++;
            }
            if (!rest.empty()) {
                auto offset = offsetOf(rest);
                if (!offset) {
                    return fail("\"" + word + "\" is not dawn or dusk with an offset of at most " +
                                std::to_string(kMaxOffset) + " minutes, dusk+15 or dawn-30");
                }
                e.minute = *offset;
            }
        } else {
            // The cursor has already moved on, hence i - 1; the token is quoted as written, not in
            // lower case.
            return fail("\"" + std::string(tokens[i - 1].text) +
                        "\" is not a time: hh:mm, dawn or dusk");
        }
    }

    // The days: every word up to "security" or the end.
    size_t first = i;
    while (i < tokens.size() && lower(tokens[i].text) != "security") {
        i++;
    }
    if (first == i) {
        return fail("no days after the time: daily, Mon-Fri, today, tomorrow or on YYYY-MM-DD");
    }
    // Offsets into the text given here, the same as e.text, so withDate can replace these words
    // alone. In "P16 on at 17:00 today" they are 16 and 21.
    e.daysBegin = tokens[first].begin;
    e.daysEnd = tokens[i - 1].end;
    std::string days = lower(tokens[first].text);
    // These words count only when alone. "daily Mon" falls through to the list of days and fails
    // there, as "daily" is no day.
    if (i - first == 1 && days == "daily") {
        e.weekdays = 0x7F;
    } else if (i - first == 1 && days == "today") {
        e.days = Event::Days::Today;
    } else if (i - first == 1 && days == "tomorrow") {
        e.days = Event::Days::Tomorrow;
    } else if (days == "on") {
        // The count is checked before tokens[first + 1] is read, so "on" as the last word is
        // refused without reading past the end.
        auto date = i - first == 2 ? dateOf(tokens[first + 1].text) : std::nullopt;
        if (!date) {
            return fail("\"on\" takes one date, YYYY-MM-DD");
        }
        e.days = Event::Days::On;
        e.date = *date;
    } else {
        std::string list;
        for (size_t k = first; k < i; k++) {
            // Empty tokens are refused before list.back() is called, which needs at least one
            // character.
            if (tokens[k].quoted || tokens[k].text.empty()) {
                return fail("a day in double quotes");
            }
            // "Mon, Wed" gets no second comma, which would make an empty day. Spaces around a dash
            // do not join a range: "Mon - Fri" becomes "Mon,-,Fri" and is refused.
            list += tokens[k].text;
            // Words apart are items of the list: "Mon Wed" as "Mon,Wed".
            if (k + 1 < i && list.back() != ',' && !tokens[k + 1].text.empty() &&
                tokens[k + 1].text.front() != ',') {
                list += ',';
            }
        }
        std::string why;
        auto mask = weekdaysOf(list, why);
        if (!mask) {
            return fail(why);
        }
        // days keeps its default, Weekly, both here and for "daily".
        e.weekdays = *mask;
    }

    // The loop over the days stops early only at "security", so a token left here is that word.
    if (i < tokens.size()) {
        i++;  // "security"
        auto minutes = i < tokens.size() ? number(tokens[i].text, 1, kMaxSecurity) : std::nullopt;
        if (!minutes) {
            return fail("security takes the minutes of its window, 1 to " +
                        std::to_string(kMaxSecurity));
        }
        e.security = *minutes;
        i++;
    }
    // Words left over are an error, so a mistyped tail does not pass unnoticed.
    if (i < tokens.size()) {
        return fail("\"" + std::string(tokens[i].text) + "\" after the end of the event");
    }
    Parsed p;
    p.event = std::move(e);
    return p;
}

// A bad line adds a problem and the reading goes on, so one mistake does not cost the other
// events.
File parse(std::string_view text) {
    File file;
    // Lines before the first header belong to None and are ignored. A header seen again simply
    // resumes its section.
    enum class Section { None, Schedule, Place, Other } section = Section::None;
    std::optional<int> latitudeLine, longitudeLine;
    std::optional<double> latitude, longitude;
    int lineNumber = 0;
    // A byte order mark before the first line is not part of it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The newline goes with its line; a last line without one empties the text and ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before any `continue`, so blank lines, comments and ignored sections keep the
        // numbers true to the file.
        lineNumber++;
        // This also removes the carriage return of a CR LF line ending.
        line = trim(line);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        // "[]" is too short for a header and is read as an ordinary line of the current section.
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            std::string name = lower(trim(line.substr(1, line.size() - 2)));
            section = name == "schedule" ? Section::Schedule
                      : name == "place"  ? Section::Place
                                         : Section::Other;
            continue;
        }
        if (section == Section::None || section == Section::Other) {
            continue;
        }
        // The first equals sign divides the line; any later one stays in the value.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) {
            file.problems.push_back({lineNumber, section == Section::Schedule
                                                     ? "not an event: name = event"
                                                     : "not a setting: Name=value"});
            continue;
        }
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // As the INI store reads a value: matching double quotes come off.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            // The size test above keeps a lone quote from serving as both ends. As parseEvent gets
            // the stripped value, an event's offsets count from after the opening quote.
            value = value.substr(1, value.size() - 2);
        }
        if (section == Section::Place) {
            std::string name = lower(key);
            if (name == "latitude") {
                // A later Latitude replaces an earlier one, and an unreadable one clears it; the
                // line is recorded either way.
                latitude = decimal(value, -90, 90);
                latitudeLine = lineNumber;
                if (!latitude) {
                    file.problems.push_back(
                        {lineNumber, "Latitude is degrees north, -90 to 90 (south negative)"});
                }
            } else if (name == "longitude") {
                longitude = decimal(value, -180, 180);
                longitudeLine = lineNumber;
                if (!longitude) {
                    file.problems.push_back(
                        {lineNumber, "Longitude is degrees east, -180 to 180 (west negative)"});
                }
            } else {
                file.problems.push_back(
                    {lineNumber, "[Place] has Latitude and Longitude, not " + std::string(key)});
            }
            continue;
        }
        Parsed parsed = parseEvent(value);
        if (!parsed.event) {
            file.problems.push_back({lineNumber, parsed.reason});
            continue;
        }
        const Event* same = nullptr;
        // Names are compared without case, so "Hall" and "hall" clash and the first keeps the
        // name. A line that failed to parse is not in the list and reserves nothing. `same` points
        // into the vector, so it must not be used after the push_back below.
        for (const Event& e : file.events) {
            if (lower(e.name) == lower(key)) {
                same = &e;
            }
        }
        if (same) {
            file.problems.push_back({lineNumber, "the name \"" + std::string(key) +
                                                     "\" is taken by the event of line " +
                                                     std::to_string(same->line)});
            continue;
        }
        parsed.event->name = std::string(key);
        parsed.event->line = lineNumber;
        file.events.push_back(std::move(*parsed.event));
    }
    // Both are needed, in either order; an unreadable value counts as missing.
    if (latitude && longitude) {
        file.place = Place{*latitude, *longitude};
    } else if (latitude.has_value() != longitude.has_value()) {
        // One of the two alone is no place.
        int line = latitude ? *latitudeLine : *longitudeLine;
        file.problems.push_back({line, latitude ? "[Place] has no Longitude beside its Latitude"
                                                : "[Place] has no Latitude beside its Longitude"});
    }
    // Without a place the dawn and dusk events become problems and the clock events are kept in
    // file order. This comes after the name check, so an event removed here has still held its
    // name against later lines.
    if (!file.place) {
        std::vector<Event> kept;
        for (Event& e : file.events) {
            if (e.anchor != Event::Anchor::Clock) {
                file.problems.push_back(
                    {e.line,
                     "dawn and dusk need the house's place: [Place] Latitude and "
                     "Longitude"});
            } else {
                kept.push_back(std::move(e));
            }
        }
        file.events = std::move(kept);
    }
    // The place checks append problems for earlier lines, so the list is sorted at the end;
    // stable, so two problems of one line keep the order they were found in.
    std::stable_sort(file.problems.begin(), file.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    return file;
}

std::string withDate(const Event& event, const Date& date) {
    std::string text = event.text;
    // The test guards replace, which throws if the start lies past the end of the text. "P16 on at
    // 17:00 today" with 2026-12-25 becomes "P16 on at 17:00 on 2026-12-25". The event itself is
    // unchanged, and its daysEnd does not fit the new text, which must be parsed again for offsets
    // of its own.
    if (event.daysEnd <= text.size() && event.daysBegin <= event.daysEnd) {
        text.replace(event.daysBegin, event.daysEnd - event.daysBegin, "on " + dateText(date));
    }
    return text;
}

}  // namespace x10d::schedule
