// Mode strings ("COM1:600,n,8,1") into the line fields of a DCB.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win16.h"

namespace {

// Parses a mode string by cutting it at the first colon, then at the commas, and checking the
// fields from left to right. The baud rate is required and the three fields after it may be left
// off. BuildCommDCB fills a copy of the caller's DCB and assigns it back as its last step, so a
// string that fails at any field returns -1 and changes nothing. The pieces are views into the
// caller's string, with white space around each ignored.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    // The length test must come first, as the comparison reads prefix.size() characters from s.
    // The casts matter because toupper is undefined for negative char values.
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The baud rate of a mode string: a number of bits per second, or the
// two-digit short forms of the MODE command (96 for 9600 ...).
std::optional<WORD> parseBaud(std::string_view s) {
    // Five digits are enough for the largest WORD, 65535, and keep stoul from throwing on a number
    // that is too long.
    if (!allDigits(s) || s.size() > 5) {
        return std::nullopt;
    }
    unsigned long value = std::stoul(std::string(s));
    static constexpr std::pair<unsigned long, WORD> kShort[] = {
        {11, 110},  {15, 150},  {30, 300},  {60, 600},  {12, 1200},
        {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
    // The length of the text decides, not its value: "96" gives 9600 while "096" is taken as 96. A
    // two-digit number outside the table, such as "50", stands for itself.
    if (s.size() == 2) {
        for (auto [abbreviation, rate] : kShort) {
            if (abbreviation == value) {
                return rate;
            }
        }
    }
    if (value == 0 || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<WORD>(value);
}

}  // namespace

// "COMn:baud,parity,data,stop", the device part optional, trailing fields
// optional (they keep their value). Sets only the four line fields.
int BuildCommDCB(LPCSTR definition, DCB* dcb) {
    if (definition == nullptr || dcb == nullptr) {
        return -1;
    }
    std::string_view s = trimmed(definition);
    if (auto colon = s.find(':'); colon != std::string_view::npos) {
        std::string_view device = trimmed(s.substr(0, colon));
        // The prefix test guarantees three characters, which substr(3) needs. "COM:" fails because
        // allDigits refuses an empty string.
        if (!startsWithNoCase(device, "COM") || !allDigits(device.substr(3))) {
            return -1;
        }
        s = s.substr(colon + 1);
    }
    std::vector<std::string_view> fields;
    for (;;) {
        size_t comma = s.find(',');
        // At least one field is always pushed, so fields[0] exists even for an empty string.
        // Without a comma, substr takes the rest. "600," gives a second, empty field, which the
        // parity check refuses: a field may be left off but not left blank.
        fields.push_back(trimmed(s.substr(0, comma)));
        if (comma == std::string_view::npos) {
            break;
        }
        s = s.substr(comma + 1);
    }
    if (fields.size() > 4) {
        return -1;
    }
    DCB result = *dcb;
    auto baud = parseBaud(fields[0]);
    if (!baud) {
        return -1;
    }
    result.BaudRate = *baud;
    if (fields.size() > 1) {
        static constexpr std::pair<char, BYTE> kParity[] = {{'N', NOPARITY},
                                                            {'O', ODDPARITY},
                                                            {'E', EVENPARITY},
                                                            {'M', MARKPARITY},
                                                            {'S', SPACEPARITY}};
        if (fields[1].size() != 1) {
            return -1;
        }
        auto it = std::find_if(std::begin(kParity), std::end(kParity), [&](auto p) {
            return p.first == std::toupper(static_cast<unsigned char>(fields[1][0]));
        });
        if (it == std::end(kParity)) {
            return -1;
        }
        result.Parity = it->second;
    }
    if (fields.size() > 2) {
        // One digit from 4 to 8; the character test also makes the subtraction below give exactly
        // that number.
        if (fields[2].size() != 1 || fields[2][0] < '4' || fields[2][0] > '8') {
            return -1;
        }
        result.ByteSize = static_cast<BYTE>(fields[2][0] - '0');
    }
    if (fields.size() > 3) {
        // Compared as text, so "1.0" is refused although it equals 1.
        if (fields[3] == "1") {
            result.StopBits = ONESTOPBIT;
        } else if (fields[3] == "1.5") {
            result.StopBits = ONE5STOPBITS;
        } else if (fields[3] == "2") {
            result.StopBits = TWOSTOPBITS;
        } else {
            return -1;
        }
    }
    *dcb = result;
    return 0;
}
