// The line settings of a serial port as a DCB states them and as the
// terminal interface holds them, converted both ways.
#pragma once

#include <termios.h>

#include "win16.h"

namespace platform::comm {

// A raw 8-bit line at 600 baud, 8 data bits, no parity, 1 stop bit, no flow
// control of any kind: every byte passes untouched both ways. False (errno
// set) when the speed cannot be set.
bool makeRawLine(termios& t);

// Puts the DCB's baud rate, data bits, parity, stop bits and flow control
// into t. Returns 0, or the IE_ code of the first value the line cannot
// take (IE_BAUDRATE also for a speed the terminal interface refuses), and
// then leaves t as it was.
int toTermios(const DCB& dcb, termios& t);

// Reads the same fields back from t into dcb; the other fields keep their
// values. Only 5 data bits know 1.5 stop bits; a DCB that asked for them
// with 5 data bits reads them back.
void fromTermios(const termios& t, DCB& dcb);

}  // namespace platform::comm
