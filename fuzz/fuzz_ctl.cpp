// x10ctl's readers of the line and its monitor lines (ctl/reports.cpp), over
// any byte stream: what a command waits for and what monitor prints.
//
// The input: one byte of flags (bit 0 the date stamp, bit 1 the time stamp),
// two bytes of the first report number (low first), and the stream.
//
// Checked:
// - a command's reply readers take nothing before six 0xFF in a row, and
//   hold exactly their counted bytes when whole;
// - every report monitor reads has six counted bytes, the first not 0xFF;
// - its text line fits the window's slot, begins with its number and names
//   a house A-P; its JSON line is one object ending in the report's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "check.h"
#include "ctl/reports.h"

namespace {

// Feeds the stream to a reader of `counted` bytes from `from`; where it
// stopped (the size when it never completed).
size_t readMessage(const uint8_t* data, size_t size, size_t from, int counted) {
    x10ctl::MessageReader reader(counted);
    int run = 0;  // 0xFF in a row so far, as the reader should count them
    for (size_t i = from; i < size; i++) {
        bool synced = run >= 6;
        run = (!synced && data[i] == 0xFF) ? run + 1 : (synced ? run : 0);
        if (reader.take(data[i])) {
            FUZZ_CHECK(synced || (counted == 0 && run == 6));
            FUZZ_CHECK(reader.counted().size() == static_cast<size_t>(counted));
            return i + 1;
        }
        FUZZ_CHECK(reader.counted().size() < static_cast<size_t>(counted));
    }
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const bool date = data[0] & 1;
    const bool time = data[0] & 2;
    uint16_t number = static_cast<uint16_t>(data[1] | data[2] << 8);
    data += 3;
    size -= 3;

    // A direct command's reply: the acknowledgement, then the report.
    size_t at = readMessage(data, size, 0, 1);
    readMessage(data, size, at, 6);

    // Monitor.
    x10ctl::ReportReader report;
    for (size_t i = 0; i < size; i++) {
        if (!report.take(data[i])) {
            continue;
        }
        const auto& b = report.bytes();
        FUZZ_CHECK(b.size() == 6 && b[0] != 0xFF);
        number++;
        std::string text = x10ctl::textLine(number, report, date, time);
        FUZZ_CHECK(text.size() < EVENT_WIDTH);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03u ", static_cast<unsigned>(number));
        FUZZ_CHECK(text.rfind(digits, 0) == 0);
        size_t house = text.find("House ");
        FUZZ_CHECK(house != std::string::npos && house + 6 < text.size() &&
                   text[house + 6] >= 'A' && text[house + 6] <= 'P');
        std::string json = x10ctl::jsonLine(number, report);
        char raw[32];
        std::snprintf(raw, sizeof raw, "\"raw\":\"%02X %02X %02X %02X %02X %02X\"}", b[0], b[1],
                      b[2], b[3], b[4], b[5]);
        FUZZ_CHECK(json.front() == '{' && json.size() > std::string(raw).size() &&
                   json.compare(json.size() - std::string(raw).size(), std::string::npos, raw) ==
                       0);
        FUZZ_CHECK(json.find('\n') == std::string::npos);
        report.clear();
    }
    return 0;
}
