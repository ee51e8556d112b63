// What the interface sends x10ctl, read a byte at a time as it comes: the
// replies to its commands and the event reports of the power line, and the
// lines that monitor prints for a report.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "link/wire.h"

namespace x10ctl {

// One message of the interface as a command's reply: six 0xFF in a row,
// then `counted` bytes, whatever their values (the wire library's reader).
class MessageReader {
  public:
    explicit MessageReader(int counted) { message_start(&reader_, static_cast<int16_t>(counted)); }
    // True once the message is whole.
    bool take(uint8_t byte);
    const std::vector<uint8_t>& counted() const { return bytes_; }

  private:
    message_reader reader_{};
    std::vector<uint8_t> bytes_;
};

// One event report as the window's monitor reads it: FF bytes before its
// first counted byte are synchronisation, and six counted bytes follow.
class ReportReader {
  public:
    bool take(uint8_t byte) {
        if (bytes_.empty() && byte == 0xFF) {
            return false;
        }
        bytes_.push_back(byte);
        if (bytes_.size() == 2) {
            at_ = std::time(nullptr);  // the window takes its stamp at the house code
        }
        return bytes_.size() == EVENT_COUNTED;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::time_t at() const { return at_; }
    void clear() { bytes_.clear(); }

  private:
    std::vector<uint8_t> bytes_;
    std::time_t at_ = 0;
};

// The window's monitor line of a report (the date and time stamps of its
// arrival when asked), without a line end.
std::string textLine(uint16_t number, const ReportReader& report, bool date, bool time);
// The same for a report's six counted bytes that arrived at `at`.
std::string textLine(uint16_t number, const uint8_t* counted, std::time_t at, bool date, bool time);

// The report as one JSON object: the time of its arrival (ISO 8601), its
// number, house, units, whether it names all units, its function's word
// and code, and its six counted bytes in hex.
std::string jsonLine(uint16_t number, const ReportReader& report);

}  // namespace x10ctl
