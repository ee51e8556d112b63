// The interface's wire format: frames, house codes, the clock reply and the
// monitor line of an event report.
#include "link/wire.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The two tables must stay inverses: housecode_unmap[housecode_map[i] >> 4] is i for each i from 0
// to 15. For A, index 0 gives 0x60, whose high nibble 6 leads back to 0.
const uint8_t housecode_map[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0,
                                   0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};

const uint8_t housecode_unmap[16] = {12, 4, 2, 10, 14, 6, 0, 8, 13, 5, 3, 11, 15, 7, 1, 9};

// Frame command bytes.
#define CMD_SETHOUSECODE 0x00
#define CMD_DIRECT 0x01
#define CMD_SETCLOCK 0x02
#define CMD_REQUESTCLOCK 0x04

static int put_preamble(uint8_t* frame) {
    std::memset(frame, 0xFF, FRAME_PREAMBLE);
    return FRAME_PREAMBLE;
}

// The table lookup is unchecked, so hc must be 0 to 15. On for unit 1 of house A (function 2, hc
// 0, mask 0x8000, level 0) gives the bytes 02 60 00 80 and the checksum E2, filling all FRAME_MAX
// bytes.
int frame_direct(uint8_t* frame, int function, int hc, uint16_t mask, int level) {
    uint8_t b1 = (uint8_t)((level * 16 + function) & 0xFF);
    uint8_t b2 = housecode_map[hc];
    uint8_t b3 = (uint8_t)(mask & 0xFF);  // units 9-16
    uint8_t b4 = (uint8_t)(mask >> 8);    // units 1-8
    int n = put_preamble(frame);
    frame[n++] = CMD_DIRECT;
    frame[n++] = b1;
    frame[n++] = b2;
    frame[n++] = b3;
    frame[n++] = b4;
    // The checksum covers only the four bytes after the command byte, not the command or the
    // preamble.
    frame[n++] = (uint8_t)((b1 + b2 + b3 + b4) & 0xFF);
    return n;
}

int frame_set_housecode(uint8_t* frame, int hc) {
    int n = put_preamble(frame);
    frame[n++] = CMD_SETHOUSECODE;
    frame[n++] = housecode_map[hc];
    return n;
}

// Minutes go out before hours. The sum is taken on the 16-bit arguments, but its low byte equals
// that of the truncated bytes: 07:54 with days 4 gives 65, sent as 0x41.
int frame_set_time(uint8_t* frame, uint16_t hours, uint16_t minutes, uint16_t days) {
    int n = put_preamble(frame);
    frame[n++] = CMD_SETCLOCK;
    frame[n++] = (uint8_t)minutes;
    frame[n++] = (uint8_t)hours;
    frame[n++] = (uint8_t)days;
    frame[n++] = (uint8_t)((minutes + hours + days) & 0xFF);
    return n;
}

int frame_request_time(uint8_t* frame) {
    int n = put_preamble(frame);
    frame[n++] = CMD_REQUESTCLOCK;
    return n;
}

int decode_clock_reply(const uint8_t* counted, int count, uint16_t* hours, uint16_t* minutes,
                       uint16_t* days, int16_t* hc) {
    // counted[0] is the status, not interpreted.
    if (count > 1) {
        *minutes = counted[1];
    }
    if (count > 2) {
        *hours = counted[2];
    }
    if (count > 3) {
        *days = counted[3];
    }
    if (count > 4) {
        *hc = housecode_unmap[counted[4] >> 4];
    }
    // This must come before the sum, which reads all six bytes. The outputs are already stored
    // here, so a caller learns only from the result whether to believe them.
    if (count < CLOCK_REPLY_COUNTED) {
        return -1;
    }
    int sum = counted[1] + counted[2] + counted[3] + counted[4];
    return (counted[5] == (sum & 0xFF)) ? 0 : -1;
}

void message_start(message_reader* reader, int16_t counted) {
    reader->counted = counted < MESSAGE_COUNTED_MAX ? counted : MESSAGE_COUNTED_MAX;
    reader->syncs = 0;
    reader->have = 0;
}

int message_take(message_reader* reader, uint8_t byte) {
    // Any other byte restarts the count, so the six must be consecutive. Once they are found this
    // branch is closed, and a seventh 0xFF is taken as the first counted byte.
    if (reader->syncs < SYNC_LENGTH) {
        reader->syncs = (int16_t)((byte == 0xFF) ? reader->syncs + 1 : 0);
        // With nothing to count, the sixth 0xFF itself completes the message.
        return reader->counted == 0 && reader->syncs == SYNC_LENGTH;
    }
    if (reader->have < reader->counted) {
        reader->bytes[reader->have++] = byte;
    }
    // A finished reader keeps returning non-zero and drops further bytes until message_start
    // resets it.
    return reader->have >= reader->counted;
}

int clock_reply_valid(const uint8_t* counted) {
    uint16_t hours = 0, minutes = 0, days = 0;
    int16_t hc = 0;
    if (decode_clock_reply(counted, CLOCK_REPLY_COUNTED, &hours, &minutes, &days, &hc) != 0) {
        return 0;
    }
    // One bit of the seven weekdays: a power of two below 0x80.
    int one_day = days != 0 && days < 0x80 && (days & (days - 1)) == 0;
    // The low nibble is tested on the raw byte because decoding shifts it away. The weekday test
    // passes 0x04 (4 & 3 is 0) and refuses 0x06 (6 & 5 is 4).
    return minutes <= 59 && hours <= 23 && one_day && (counted[4] & 0x0F) == 0;
}

// The numbers are compared untranslated: a direct Fade and a reported Dim are both 4. The status
// and the last two bytes play no part.
int report_answers_direct(const uint8_t* counted, int function, int hc, uint16_t mask) {
    uint8_t house_function = (uint8_t)(housecode_map[hc] | (function & 0x0F));
    return counted[1] == house_function && counted[2] == (mask & 0xFF) && counted[3] == (mask >> 8);
}

// Prints one piece at the end of the line. A piece that would not fit is
// cut at the end of the line's room: nothing is ever written past it.
static void Append(char* line, int16_t* len, const char* format, ...) {
    // The room includes the terminator, so at length 90 it is 1 and nothing more can be added.
    int room = EVENT_WIDTH - *len;
    if (room <= 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + *len, (size_t)room, format, args);
    va_end(args);
    // vsnprintf returns the length the whole piece would have had, not what it wrote. With room 5
    // and a piece of 9, four characters were stored and the length grows by 4.
    if (n > 0) {
        *len += (int16_t)(n < room ? n : room - 1);
    }
}

// Appends the first `count` characters of `text`, which has at least that many.
static void AppendCopy(char* line, int16_t* len, const char* text, int count) {
    // At length 85, a count of 11 is cut to 5, which ends the text at 90 and leaves the last byte
    // for the terminator.
    if (*len + count >= EVENT_WIDTH) {
        count = EVENT_WIDTH - 1 - *len;
    }
    std::memcpy(line + *len, text, (size_t)count);
    *len += (int16_t)count;
    line[*len] = '\0';
}

static const char* const day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void event_line_begin(char* line, int16_t* len, uint16_t number, const std::tm* now,
                      int16_t date_stamp, int16_t time_stamp, int16_t hc) {
    Append(line, len, "%03u ", (unsigned)number);

    // Weekday, month, day, time and year, 24 characters; the date stamp is
    // its first 11, the time stamp the 9 after them.
    char stamp[40];
    // The double remainder keeps the name indexes in range even for negative fields: -1 as weekday
    // becomes 6.
    std::snprintf(stamp, sizeof stamp, "%s %s %02d %02d:%02d:%02d %04d",
                  day_names[(now->tm_wday % 7 + 7) % 7], month_names[(now->tm_mon % 12 + 12) % 12],
                  now->tm_mday, now->tm_hour, now->tm_min, now->tm_sec, now->tm_year + 1900);
    if (date_stamp) {
        AppendCopy(line, len, stamp, 11);
    }
    if (time_stamp) {
        AppendCopy(line, len, stamp + 11, 9);
    }
    Append(line, len, "House %c, ", 'A' + hc);
}

// A report numbers its functions as the power line does (4 Dim, 5 Up),
// not as a direct command asks for them.
void event_function_name(int16_t function, char* name) {
    const char* word = event_function_word(function);
    if (word == NULL) {
        // The longest case, "Function -32768", is 15 characters and fills EVENT_NAME_SIZE exactly
        // with its terminator.
        std::snprintf(name, EVENT_NAME_SIZE, "Function %d", function);
        return;
    }
    int n = 0;
    while (word[n] != '\0' && word[n] != ' ') {
        name[n] = word[n];
        n++;
    }
    name[n] = '\0';
}

void event_raw_text(const uint8_t* counted, char* text) {
    std::snprintf(text, EVENT_RAW_SIZE, "%02X %02X %02X %02X %02X %02X", counted[0], counted[1],
                  counted[2], counted[3], counted[4], counted[5]);
}

int16_t house_from_letter(const char* text) {
    if (text == NULL || text[0] == '\0' || text[1] != '\0') {
        return -1;
    }
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // signed char can hold.
    char c = (char)std::toupper((unsigned char)text[0]);
    if (c < 'A' || c > 'P') {
        return -1;
    }
    return (int16_t)(c - 'A');
}

const char* event_function_word(int16_t function) {
    switch (function) {
        case 2:
            return "On ";
        case 3:
            return "Off";
        case 4:
            return "Dim";
        case 5:
            return "Up ";
    }
    return NULL;
}

// With both stamps, a five-digit number, fifteen units and a two-digit function, the line can
// reach 90 characters, just what EVENT_WIDTH holds with the terminator. Longer wording would be
// cut.
void event_line_end(char* line, int16_t* len, uint16_t mask, int16_t function) {
    if (mask == 0xFFFF) {
        Append(line, len, "AllUnits, ");
    } else {
        Append(line, len, "Unit(");
        int printed = 0;
        for (int j = 1; j <= 16; j++) {
            // Unit 1 tests 0x8000 and unit 16 tests 0x0001, so mask 0xA000 prints "Unit(1,3), ".
            // An empty mask prints "Unit(), ".
            if (mask & (0x8000 >> (j - 1))) {
                Append(line, len, printed ? ",%d" : "%d", j);
                printed++;
            }
        }
        Append(line, len, "), ");
    }
    const char* word = event_function_word(function);
    if (word != NULL) {
        Append(line, len, "%s", word);
    } else {
        Append(line, len, "Function %d", function);
    }
}
