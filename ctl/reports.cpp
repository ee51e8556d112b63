/*
 * Turns the counted bytes of an event report into a line of text or JSON, and collects a command's
 * reply byte by byte. Both line forms split byte 1 into house code and function and join bytes 2
 * and 3 into the unit mask.
 */
#include "reports.h"

#include <cstdio>

namespace x10ctl {

bool MessageReader::take(uint8_t byte) {
    bool whole = message_take(&reader_, byte) != 0;
    // Copied at every byte, so counted() may hold a partial message until this returns true.
    bytes_.assign(reader_.bytes, reader_.bytes + reader_.have);
    return whole;
}

namespace {

std::string isoTime(std::time_t at) {
    std::tm t{};
    localtime_r(&at, &t);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &t);
    // +hhmm to +hh:mm, the offset in the form of the rest.
    std::string s = text;
    // "+0100" becomes "+01:00".
    if (s.size() >= 5) {
        s.insert(s.size() - 2, ":");
    }
    return s;
}

}  // namespace

// Call it only once report.take() has returned true: the bytes are indexed unchecked.
std::string jsonLine(uint16_t number, const ReportReader& report) {
    const std::vector<uint8_t>& b = report.bytes();
    int16_t function = static_cast<int16_t>(b[1] & 0x0F);
    uint8_t hc = housecode_unmap[b[1] >> 4];
    uint16_t mask = static_cast<uint16_t>(b[3] * 256 + b[2]);
    std::string units;
    for (int j = 1; j <= 16; j++) {
        // Unit 1 is the top bit: b[3] = 0xC0 with b[2] = 0 gives units 1 and 2.
        if (mask & (0x8000 >> (j - 1))) {
            units += (units.empty() ? "" : ",") + std::to_string(j);
        }
    }
    char word[EVENT_NAME_SIZE];
    event_function_name(function, word);
    char raw[EVENT_RAW_SIZE];
    event_raw_text(b.data(), raw);
    // Nothing is escaped here, so word and raw must not contain quotes or backslashes.
    return "{\"time\":\"" + isoTime(report.at()) + "\",\"number\":" + std::to_string(number) +
           ",\"house\":\"" + std::string(1, static_cast<char>('A' + hc)) + "\",\"units\":[" +
           units + "],\"all_units\":" + (mask == 0xFFFF ? "true" : "false") + ",\"function\":\"" +
           std::string(word) + "\",\"code\":" + std::to_string(function) + ",\"raw\":\"" + raw +
           "\"}";
}

std::string textLine(uint16_t number, const ReportReader& report, bool date, bool time) {
    return textLine(number, report.bytes().data(), report.at(), date, time);
}

// The other textLine ends here too, so both print alike.
std::string textLine(uint16_t number, const uint8_t* b, std::time_t at, bool date, bool time) {
    std::tm t{};
    localtime_r(&at, &t);
    char line[EVENT_WIDTH];
    int16_t len = 0;
    line[0] = '\0';
    event_line_begin(line, &len, number, &t, date, time, housecode_unmap[b[1] >> 4]);
    event_line_end(line, &len, static_cast<uint16_t>(b[3] * 256 + b[2]),
                   static_cast<int16_t>(b[1] & 0x0F));
    return line;
}

}  // namespace x10ctl
