// The interface's wire format as the computer speaks it: the house code
// tables, the frames sent, the clock reply and the line an event report
// makes. The window program and x10ctl both build and read the wire through
// these routines; they touch no port and no global state.
#pragma once

#include <cstdint>
#include <ctime>

// House code index (0-15 for A-P) to its wire byte, the 4-bit code in the
// high nibble, and the 4-bit wire code to its index.
extern const uint8_t housecode_map[16];
extern const uint8_t housecode_unmap[16];

// Direct-command functions.
#define FUNC_ON 2
#define FUNC_OFF 3
#define FUNC_FADE 4
#define FUNC_DIM 5
#define FUNC_UP 6

// Every frame opens with sixteen 0xFF; the longest, a direct command, is
// 22 bytes in all.
#define FRAME_PREAMBLE 16
#define FRAME_MAX 22

// Each builds one whole frame in `frame` (FRAME_MAX bytes of room) and
// returns its length.
int frame_direct(uint8_t* frame, int function, int hc, uint16_t mask, int level);
int frame_set_housecode(uint8_t* frame, int hc);
int frame_set_time(uint8_t* frame, uint16_t hours, uint16_t minutes, uint16_t days);
int frame_request_time(uint8_t* frame);

// Every message of the interface opens with six 0xFF in a row. Its replies
// are an acknowledgement (the six and a status byte, 7 in all), the clock
// reply (12) and an event report (12); a direct command is answered by an
// acknowledgement and then the report of what went out on the line (19).
#define SYNC_LENGTH 6
#define ACK_LENGTH 7
#define ACK_COUNTED 1  // the status byte after the synchronisation
#define CLOCK_REPLY_LENGTH 12
#define DIRECT_REPLY_LENGTH 19

// An event report: its synchronisation and six counted bytes (status; the
// house code in the high nibble and the function in the low; the unit mask,
// low byte then high; two bytes not interpreted), 12 in all.
#define EVENT_LENGTH 12
#define EVENT_COUNTED 6

// The function codes of a report, its second counted byte's low nibble.
// They are not those of a direct command: a report tells Dim where the
// direct command sent Fade, and Up where it sent Dim. The other codes are
// shown by number.
#define REPORT_ON 2
#define REPORT_OFF 3
#define REPORT_DIM 4
#define REPORT_UP 5

// How long the computer waits for each reply, in milliseconds: an
// acknowledgement, the clock reply, and the reply to a direct command, which
// takes the longer the more the interface has to send on the power line:
// On and Off of one unit; Fade, Up and Dim of one unit, and all units of a
// house code on or off; all lamps of a house code faded or dimmed.
#define WAIT_ACK 2000
#define WAIT_CLOCK 2000
#define WAIT_QUICK 2000
#define WAIT_SLOW 10000
#define WAIT_LAMPS 20000

// The clock reply after its synchronisation: status, minutes, hours, days,
// the base house code in the high nibble, and the checksum of the four
// before it. Stores each field whose byte is among the first `count`, so a
// reply cut short leaves what it carried; 0 when all six came and the
// checksum matches, -1 otherwise.
#define CLOCK_REPLY_COUNTED 6
int decode_clock_reply(const uint8_t* counted, int count, uint16_t* hours, uint16_t* minutes,
                       uint16_t* days, int16_t* hc);

// One message of the interface read a byte at a time: six 0xFF in a row,
// then `counted` bytes (0 to 6) whatever their values, 0xFF among them.
// Bytes before the six are skipped, so a reader started at any point of
// the stream finds the next message.
#define MESSAGE_COUNTED_MAX 6
struct message_reader {
    int16_t counted;  // bytes after the synchronisation
    int16_t syncs;    // 0xFF in a row so far, until there are six
    int16_t have;     // counted bytes taken
    uint8_t bytes[MESSAGE_COUNTED_MAX];
};
void message_start(message_reader* reader, int16_t counted);
// Non-zero once the message is whole; bytes after that are not taken.
int message_take(message_reader* reader, uint8_t byte);

// Whether the six counted bytes of a 12-byte message make a clock reply: a
// time (minutes 0-59, hours 0-23), exactly one weekday bit of the seven, a
// house code byte with nothing in its low nibble, and a checksum that holds.
// A report of the line has the same length and synchronisation, and its
// status byte does not tell it apart; what passes all of these is taken as
// the clock.
int clock_reply_valid(const uint8_t* counted);

// Whether the six counted bytes of a report name the house code, units and
// function of a direct command: the report that answers it.
int report_answers_direct(const uint8_t* counted, int function, int hc, uint16_t mask);

// The monitor's line for an event report, built in two steps as its bytes
// come:
//   "001 Tue Dec 22 07:54:55 House A, Unit(1,3), On "
// event_line_begin writes the running number (at least three digits), the
// date stamp ("Tue Dec 22 ") and the time stamp ("07:54:55 ") of `now` when
// asked, and the house of the report's second counted byte (its high
// nibble). event_line_end appends the units of the mask ("AllUnits, " for
// all sixteen, else "Unit(...), " in the order 1 to 16, unit 1 the top bit)
// and the function: "On ", "Off", "Dim", "Up " or "Function n". `len` is the
// line's length so far; nothing is written past EVENT_WIDTH bytes with the
// terminator.
#define EVENT_WIDTH 91
void event_line_begin(char* line, int16_t* len, uint16_t number, const std::tm* now,
                      int16_t date_stamp, int16_t time_stamp, int16_t hc);
void event_line_end(char* line, int16_t* len, uint16_t mask, int16_t function);
// The function's word in a line, or null for one shown as "Function n".
const char* event_function_word(int16_t function);

// The report's function as a name, for machine-read lines: "On", "Off",
// "Dim", "Up" (the line's word without its padding), else "Function n".
#define EVENT_NAME_SIZE 16
void event_function_name(int16_t function, char* name);
// The report's six counted bytes as hexadecimal pairs ("02 2A 00 80 00 AC").
#define EVENT_RAW_SIZE 18
void event_raw_text(const uint8_t* counted, char* text);

// A house code letter A-P, in either case, alone in `text`: its index 0-15,
// else -1.
int16_t house_from_letter(const char* text);
