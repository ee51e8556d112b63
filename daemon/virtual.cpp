/*
 * Cuts the window's byte stream into frames, turns each good one into a request for the owner, and
 * writes answers and line reports back in an order the window can follow. The reader counts 0xFF,
 * takes a command byte, then collects that command's fixed number of bytes. The tickets of queued
 * requests govern the way out: while one is out, other messages are held, and they follow once the
 * last answer is in. No clock is read here; the time comes in with the calls.
 */
#include "virtual.h"

#include <algorithm>

#include "link/wire.h"

namespace x10d {

namespace {

// The frames' command bytes.
constexpr uint8_t kSetBase = 0x00;
constexpr uint8_t kDirect = 0x01;
constexpr uint8_t kSetClock = 0x02;
constexpr uint8_t kRequestClock = 0x04;

// The bytes after the command byte of each command; nullopt for a byte that
// is no command.
std::optional<size_t> dataLength(uint8_t command) {
    // The checksum is counted where there is one: a direct command has a function byte, a house
    // code byte, two mask bytes and the sum.
    switch (command) {
        case kSetBase:
            return 1;
        case kDirect:
            return 5;
        case kSetClock:
            return 4;
        case kRequestClock:
            return 0;
        default:
            return std::nullopt;
    }
}

std::vector<uint8_t> withSync(std::initializer_list<uint8_t> counted) {
    std::vector<uint8_t> bytes(SYNC_LENGTH, 0xFF);
    bytes.insert(bytes.end(), counted);
    return bytes;
}

// A direct command's function as the line tells it in a report: the line
// has no Fade (a fade goes out as a Dim), and Dim and Up are one lower than
// in the direct command.
int lineFunction(int function) {
    switch (function) {
        case FUNC_FADE:
        case FUNC_DIM:
            return REPORT_DIM;
        case FUNC_UP:
            return REPORT_UP;
        default:
            return function;
    }
}

}  // namespace

int windowDirectWait(int function, uint16_t mask) {
    // Only the full mask counts as all units; 0x8001, two units, waits as long as one unit does.
    const bool all = mask == 0xFFFF;
    switch (function) {
        case FUNC_ON:
        case FUNC_OFF:
            return all ? WAIT_SLOW : WAIT_QUICK;
        case FUNC_FADE:
        case FUNC_DIM:
            return all ? WAIT_LAMPS : WAIT_SLOW;
        case FUNC_UP:
            return WAIT_SLOW;
        default:
            return WAIT_QUICK;
    }
}

void VirtualInterface::feed(const uint8_t* bytes, size_t count, TimePoint now) {
    // Comes first, so that new bytes cannot complete a frame whose second of quiet has already
    // passed.
    poll(now);
    for (size_t i = 0; i < count; i++) {
        take(bytes[i], now);
    }
    // A call without bytes does not put the deadline off.
    if (count > 0) {
        lastInput_ = now;
    }
}

std::optional<TimePoint> VirtualInterface::deadline() const {
    // A run of 0xFF alone counts as something begun, so it expires as well.
    if (!command_ && ffRun_ == 0) {
        return std::nullopt;
    }
    return lastInput_ + kQuiet;
}

void VirtualInterface::poll(TimePoint now) {
    if (auto due = deadline(); due && now >= *due) {
        // The window stopped half-way: what it sent is no frame.
        command_.reset();
        data_.clear();
        ffRun_ = 0;
    }
}

void VirtualInterface::take(uint8_t byte, TimePoint now) {
    if (command_) {
        // Inside a frame 0xFF is data, so this branch must come before the count of the preamble.
        // command_ only ever holds a byte that dataLength() knows.
        data_.push_back(byte);
        if (data_.size() == *dataLength(*command_)) {
            whole(now);
        }
        return;
    }
    if (byte == 0xFF) {
        ffRun_++;
        return;
    }
    // Fifteen 0xFF and then 0x04 are dropped; sixteen or more and then 0x04 make a clock request.
    const bool preamble = ffRun_ >= FRAME_PREAMBLE;
    ffRun_ = 0;
    if (!preamble || !dataLength(byte)) {
        return;  // no frame: dropped
    }
    command_ = byte;
    data_.clear();
    // A command without data is whole already; waiting for the next byte would take that byte into
    // the frame.
    if (*dataLength(byte) == 0) {
        whole(now);
    }
}

void VirtualInterface::whole(TimePoint now) {
    const uint8_t command = *command_;
    const std::vector<uint8_t> data = std::move(data_);
    // Cleared before the line is checked, so a frame that goes unanswered still leaves the reader
    // ready for the next one.
    command_.reset();
    data_.clear();
    if (!lineUp_) {
        return;  // no interface to answer it
    }

    Request r;
    r.client = client_;
    r.frame.assign(FRAME_PREAMBLE, 0xFF);
    r.frame.push_back(command);
    r.frame.insert(r.frame.end(), data.begin(), data.end());
    if (command == kDirect || command == kSetClock) {
        uint8_t sum = 0;
        // The last byte is the sum of those before it, modulo 256: 0x62, 0x01, 0x80 and 0x50 add
        // up to 0x133, so 0x33 is expected.
        for (size_t i = 0; i + 1 < data.size(); i++) {
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        if (sum != data.back()) {
            // Not carried out: the interface says it heard something.
            toWindow(withSync({0x00}), WindowMessage::Reply);
            return;
        }
    }
    switch (command) {
        case kSetBase:
        case kSetClock:
            r.expect = Expect::Ack;
            r.waitMs = WAIT_ACK;
            break;
        case kRequestClock:
            r.expect = Expect::Clock;
            r.waitMs = WAIT_CLOCK;
            break;
        default:
            r.expect = Expect::Direct;
            r.function = data[0] & 0x0F;
            r.hc = housecode_unmap[data[1] >> 4];
            // The low byte comes first: 0x00 and then 0x80 give 0x8000, which is unit 1.
            r.mask = static_cast<uint16_t>(data[3] << 8 | data[2]);
            r.waitMs = windowDirectWait(r.function, r.mask);
            break;
    }
    r.answerBy = now + std::chrono::milliseconds(r.waitMs);
    // Answers are matched by this ticket, so one counts only if it comes after queue() has
    // returned.
    out_.push_back(owner_.queue(std::move(r)));
}

void VirtualInterface::answered(const Answer& answer) {
    // A ticket that is not found belongs to a request from before reset(), and its answer is
    // dropped.
    auto it = std::find(out_.begin(), out_.end(), answer.ticket);
    if (it == out_.end()) {
        return;
    }
    out_.erase(it);
    const std::vector<uint8_t>& reply = answer.reply;
    if (answer.outcome == Outcome::Done && !reply.empty()) {
        // The reply as the interface sent it: each message its
        // synchronisation and its counted bytes.
        std::vector<uint8_t> bytes(SYNC_LENGTH, 0xFF);
        // An acknowledgement and a report came joined, so the report gets a synchronisation run of
        // its own.
        if (reply.size() == ACK_COUNTED + EVENT_COUNTED) {
            bytes.push_back(reply[0]);
            bytes.insert(bytes.end(), SYNC_LENGTH, 0xFF);
            bytes.insert(bytes.end(), reply.begin() + 1, reply.end());
        } else {
            bytes.insert(bytes.end(), reply.begin(), reply.end());
        }
        owner_.writeWindow(bytes, WindowMessage::Reply);
    }
    if (out_.empty()) {
        // Moved out first, so the loop does not walk a list that a call back from the owner could
        // extend.
        std::vector<Held> held = std::move(held_);
        held_.clear();
        for (const Held& h : held) {
            owner_.writeWindow(h.bytes, h.kind);
        }
    }
}

void VirtualInterface::toWindow(std::vector<uint8_t> bytes, WindowMessage kind) {
    if (out_.empty()) {
        owner_.writeWindow(bytes, kind);
    } else {
        held_.push_back(Held{std::move(bytes), kind});
    }
}

void VirtualInterface::lineReport(const Report& report) {
    std::vector<uint8_t> bytes(SYNC_LENGTH, 0xFF);
    bytes.insert(bytes.end(), report.counted.begin(), report.counted.end());
    toWindow(std::move(bytes), WindowMessage::Report);
}

void VirtualInterface::command(int function, int hc, uint16_t mask, int level) {
    const uint8_t b7 = static_cast<uint8_t>(housecode_map[hc] | lineFunction(function));
    const uint8_t b8 = static_cast<uint8_t>(mask & 0xFF);
    const uint8_t b9 = static_cast<uint8_t>(mask >> 8);
    // The level takes the upper four bits: 5 becomes 0x50.
    const uint8_t b10 = static_cast<uint8_t>((level & 0x0F) << 4);
    const uint8_t sum = static_cast<uint8_t>(b7 + b8 + b9 + b10);
    toWindow(withSync({0x01, b7, b8, b9, b10, sum}), WindowMessage::Report);
}

// With out_ empty, late answers find no ticket. lineUp_ stays, as it tells of the line and not of
// the window.
void VirtualInterface::reset() {
    command_.reset();
    data_.clear();
    ffRun_ = 0;
    held_.clear();
    out_.clear();
}

}  // namespace x10d
