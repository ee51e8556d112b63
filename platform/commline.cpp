// DCB line settings to and from termios.
#include "commline.h"

#include <optional>

namespace platform::comm {

namespace {

struct Baud {
    WORD rate;
    speed_t speed;
};
// The table serves both directions. A rate missing here makes toTermios return IE_BAUDRATE; a line
// speed missing here makes fromTermios leave the DCB's BaudRate as it was.
constexpr Baud kBauds[] = {{50, B50},     {75, B75},       {110, B110},     {134, B134},
                           {150, B150},   {200, B200},     {300, B300},     {600, B600},
                           {1200, B1200}, {1800, B1800},   {2400, B2400},   {4800, B4800},
                           {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}};

std::optional<speed_t> speedOf(WORD rate) {
    for (const Baud& b : kBauds) {
        if (b.rate == rate) {
            return b.speed;
        }
    }
    return std::nullopt;
}

std::optional<WORD> rateOf(speed_t speed) {
    for (const Baud& b : kBauds) {
        if (b.speed == speed) {
            return b.rate;
        }
    }
    return std::nullopt;
}

}  // namespace

bool makeRawLine(termios& t) {
    cfmakeraw(&t);
    // cfmakeraw leaves IXOFF, IXANY, INPCK, the stop bits and hardware flow control as they were,
    // so whatever the device was set to before has to be cleared here.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL has the modem status lines ignored, so a cable without carrier detect does not count
    // as a hang-up. CREAD switches the receiver on.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN 1, a non-blocking read that finds nothing fails with EAGAIN. With VMIN 0 it would
    // return 0, which Port::readInput takes for a hang-up and answers by marking the port dead.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return cfsetispeed(&t, B600) == 0 && cfsetospeed(&t, B600) == 0;
}

int toTermios(const DCB& dcb, termios& t) {
    auto speed = speedOf(dcb.BaudRate);
    if (!speed) {
        return IE_BAUDRATE;
    }
    tcflag_t size;
    switch (dcb.ByteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return IE_BYTESIZE;
    }
    tcflag_t parity;
    switch (dcb.Parity) {
        case NOPARITY:
            parity = 0;
            break;
        case ODDPARITY:
            parity = PARENB | PARODD;
            break;
        case EVENPARITY:
            parity = PARENB;
            break;
        case MARKPARITY:
            // CMSPAR fixes the parity bit instead of computing it: 1 with PARODD (mark), 0 without
            // it (space).
            parity = PARENB | CMSPAR | PARODD;
            break;
        case SPACEPARITY:
            parity = PARENB | CMSPAR;
            break;
        default:
            return IE_DEFAULT;
    }
    tcflag_t stop;
    switch (dcb.StopBits) {
        case ONESTOPBIT:
            stop = 0;
            break;
        // A line sends 1.5 stop bits for "two" with 5 data bits, and only then.
        case ONE5STOPBITS:
            if (dcb.ByteSize != 5) {
                return IE_DEFAULT;
            }
            stop = CSTOPB;
            break;
        case TWOSTOPBITS:
            stop = CSTOPB;
            break;
        default:
            return IE_DEFAULT;
    }
    // The changes go into a copy, so a refused speed leaves the caller's t untouched.
    termios line = t;
    if (cfsetispeed(&line, *speed) != 0 || cfsetospeed(&line, *speed) != 0) {
        return IE_BAUDRATE;
    }
    // The size field must be cleared before the new size goes in: CS5 is 0 on Linux, so OR alone
    // would leave an earlier CS8 standing.
    line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    line.c_cflag |= size | parity | stop | CLOCAL | CREAD;
    // CRTSCTS covers both directions at once, so either flag turns on both, and fromTermios then
    // reports both as 1.
    if (dcb.fOutxCtsFlow || dcb.fRtsflow) {
        line.c_cflag |= CRTSCTS;
    }
    line.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.fOutX) {
        line.c_iflag |= IXON;
    }
    if (dcb.fInX) {
        line.c_iflag |= IXOFF;
    }
    // A zero XonChar or XoffChar keeps the character t already holds.
    if (dcb.XonChar != 0) {
        line.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    }
    if (dcb.XoffChar != 0) {
        line.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    }
    t = line;
    return 0;
}

void fromTermios(const termios& t, DCB& dcb) {
    if (auto rate = rateOf(cfgetospeed(&t))) {
        dcb.BaudRate = *rate;
    }
    // Taken before StopBits is overwritten below. The line has one bit, CSTOPB, for both 1.5 and 2
    // stop bits, so only the DCB's earlier value can tell them apart.
    bool askedOneAndHalf = dcb.StopBits == ONE5STOPBITS;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.ByteSize = 5;
            break;
        case CS6:
            dcb.ByteSize = 6;
            break;
        case CS7:
            dcb.ByteSize = 7;
            break;
        default:
            dcb.ByteSize = 8;
            break;
    }
    if (!(t.c_cflag & PARENB)) {
        dcb.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    if (!(t.c_cflag & CSTOPB)) {
        dcb.StopBits = ONESTOPBIT;
    } else {
        dcb.StopBits = (dcb.ByteSize == 5 && askedOneAndHalf) ? ONE5STOPBITS : TWOSTOPBITS;
    }
    dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    dcb.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    dcb.fRtsflow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

}  // namespace platform::comm
