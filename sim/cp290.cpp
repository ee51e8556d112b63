/*
 * Reads the computer's byte stream into frames, carries them out on a simulated clock, base house
 * code and house, and builds the answers. feed() hands each byte to take(), which waits for a
 * preamble, lets startFrame() judge the command byte and collects a fixed number of data bytes for
 * finishFrame(). The reader's state stays in members between calls, so a frame left half-way
 * swallows later bytes as its data until lineQuiet() drops it. Replies and unprompted reports both
 * pass through answer() and shape(), where the knobs distort the bytes but not the state.
 */
#include "cp290.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>

namespace cp290sim {

namespace {

// Stray bytes are refused in batches of at most this many.
constexpr size_t kStrayLimit = 64;

// dataLength counts the bytes after the command, including the checksum: a direct command has four
// values and a checksum, so 5.
struct FrameKind {
    const char* name;
    size_t dataLength;
    bool checksummed;
};

// Gives nothing for an unknown byte. startFrame() tests for that before it sets command_, so the
// other callers dereference the result directly. A new command needs a case here and in
// finishFrame().
std::optional<FrameKind> frameKind(uint8_t command) {
    switch (static_cast<Command>(command)) {
        case Command::SetBaseHouse:
            return FrameKind{"set base house code", 1, false};
        case Command::Direct:
            return FrameKind{"direct command", 5, true};
        case Command::SetClock:
            return FrameKind{"set clock", 4, true};
        case Command::RequestClock:
            return FrameKind{"clock request", 0, false};
    }
    return std::nullopt;
}

std::string hex2(uint8_t byte) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", byte);
    return buf;
}

std::string twoDigits(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

}  // namespace

void Output::append(Output&& other) {
    std::move(other.answers.begin(), other.answers.end(), std::back_inserter(answers));
    std::move(other.changes.begin(), other.changes.end(), std::back_inserter(changes));
    std::move(other.rejections.begin(), other.rejections.end(), std::back_inserter(rejections));
}

Model::Model() : Model(Options{}) {}

Model::Model(Options options)
    : clock_(options.startTime.value_or(hostLocalTime()), std::move(options.steadyNow)),
      baseHouse_(options.baseHouse),
      random_(options.seed.value_or(std::random_device{}())) {}

// A frame may be split over several calls, and one call may complete several frames, whose answers
// then stand in order.
Output Model::feed(std::span<const uint8_t> bytes) {
    Output out;
    for (uint8_t byte : bytes) {
        take(byte, out);
    }
    return out;
}

// data_ needs no test, as it holds bytes only while command_ is set.
bool Model::holdingBytes() const {
    return command_ || ffRun_ > 0 || !stray_.empty();
}

Output Model::lineQuiet() {
    Output out;
    if (command_) {
        // The preamble's bytes were counted and not stored, so the message shows one of standard
        // length.
        Bytes frame(kPreambleLength, 0xFF);
        frame.push_back(*command_);
        frame.insert(frame.end(), data_.begin(), data_.end());
        out.rejections.push_back("incomplete " + std::string(frameKind(*command_)->name) + ": " +
                                 hexBytes(frame));
        command_.reset();
        data_.clear();
    }
    // An unfinished preamble counts as stray bytes too.
    stray_.insert(stray_.end(), ffRun_, 0xFF);
    ffRun_ = 0;
    refuseHeldBytes(out);
    return out;
}

void Model::take(uint8_t byte, Output& out) {
    if (command_) {
        data_.push_back(byte);
        // Inside a frame only the count decides, so 0xFF is plain data here.
        if (data_.size() == frameKind(*command_)->dataLength) {
            finishFrame(out);
        }
        return;
    }
    if (byte == 0xFF) {
        ffRun_++;
        return;
    }
    // A longer run of 0xFF also counts as a preamble. Stray bytes from before it are refused
    // first: after 41, a preamble and 04, the byte 41 is reported and then the clock request is
    // answered.
    if (ffRun_ >= kPreambleLength) {
        ffRun_ = 0;
        refuseHeldBytes(out);
        startFrame(byte, out);
        return;
    }
    // Too few 0xFF for a preamble: they and this byte belong to no frame.
    stray_.insert(stray_.end(), ffRun_, 0xFF);
    stray_.push_back(byte);
    ffRun_ = 0;
    // Without this, input that never contains a preamble would make stray_ grow until the line
    // falls quiet.
    if (stray_.size() >= kStrayLimit) {
        refuseHeldBytes(out);
    }
}

void Model::refuseHeldBytes(Output& out) {
    if (stray_.empty()) {
        return;
    }
    std::string text = "ignored " + std::to_string(stray_.size()) +
                       (stray_.size() == 1 ? " byte" : " bytes") +
                       " outside a frame: " + hexBytes(stray_);
    // One 0xFF among the bytes may mean a preamble that was too short, so the hint is added once.
    for (uint8_t byte : stray_) {
        if (byte == 0xFF) {
            text += " (a preamble is " + std::to_string(kPreambleLength) + " bytes FF)";
            break;
        }
    }
    out.rejections.push_back(std::move(text));
    stray_.clear();
}

void Model::startFrame(uint8_t command, Output& out) {
    const std::optional<FrameKind> kind = frameKind(command);
    if (!kind) {
        out.rejections.push_back("unknown command byte " + hex2(command) + " after a preamble");
        return;
    }
    command_ = command;
    data_.clear();
    // A frame without data must finish now, because take() tests the length only after adding a
    // data byte.
    if (kind->dataLength == 0) {
        finishFrame(out);
    }
}

void Model::finishFrame(Output& out) {
    const uint8_t command = *command_;
    const Bytes data = std::move(data_);
    // The reader is reset before the frame is judged, so every way out leaves it ready for the
    // next preamble.
    command_.reset();
    data_.clear();

    const FrameKind kind = *frameKind(command);
    if (kind.checksummed) {
        // The checksum covers the data without the command byte: in 02 1E 08 01 27, 1E + 08 + 01 =
        // 27.
        const std::span<const uint8_t> covered(data.data(), data.size() - 1);
        const uint8_t expected = checksum(covered);
        if (data.back() != expected) {
            Bytes frame{command};
            frame.insert(frame.end(), data.begin(), data.end());
            out.rejections.push_back(std::string(kind.name) + " " + hexBytes(frame) +
                                     ": checksum " + hex2(data.back()) + ", expected " +
                                     hex2(expected) + "; not carried out");
            answer({makeAck(kStatusFailed)}, out);
            return;
        }
    }

    switch (static_cast<Command>(command)) {
        case Command::SetBaseHouse:
            baseHouse_ = housecodeFromWire(data[0]);
            out.changes.push_back("base house code " + std::string(1, houseLetter(baseHouse_)));
            answer({makeAck(kStatusOk)}, out);
            break;
        case Command::Direct: {
            // One byte carries both values: 0x53 is function 3 at level 5.
            const int function = data[0] & 0x0F;
            const int level = data[0] >> 4;
            const int house = housecodeFromWire(data[1]);
            const uint16_t mask = maskFromWire(data[2], data[3]);
            house_.apply(house, function, mask, level);
            out.changes.push_back(describeCommand(house, function, mask, level));
            answer({makeAck(kStatusOk), makeReport(house, function, mask, level)}, out);
            break;
        }
        case Command::SetClock:
            // The frame sends minutes before hours, so the first two bytes are swapped here.
            clock_.set(data[1], data[0], data[2]);
            out.changes.push_back("clock set to " + twoDigits(data[1]) + ":" + twoDigits(data[0]) +
                                  " " + weekdayNames(data[2]));
            answer({makeAck(kStatusOk)}, out);
            break;
        case Command::RequestClock: {
            const ClockTime now = clock_.read();
            answer({makeClockReply(kStatusOk, now.minutes, now.hours, now.weekdays, baseHouse_)},
                   out);
            break;
        }
    }
}

// The function is in the line's numbering (LineFunction), not the direct
// command's: the report carries it as it is, and the house and the printed
// line read it the same way, so that all three agree with the monitor's log.
Output Model::lineCommand(int house, int function, uint16_t mask, int level) {
    Output out;
    house_.applyLine(house, function, mask, level);
    out.changes.push_back(describeLineCommand(house, function, mask, level) + " (traffic)");
    answer({makeReport(house, function, mask, level)}, out);
    return out;
}

Output Model::randomTraffic() {
    static constexpr int kFunctions[] = {kLineOn, kLineOff, kLineDim, kLineUp};
    // Houses count from 0 but units from 1; unitBit() turns the unit into a mask.
    const int house = std::uniform_int_distribution<int>(0, kHouses - 1)(random_);
    const int unit = std::uniform_int_distribution<int>(1, kUnitsPerHouse)(random_);
    const int function =
        kFunctions[std::uniform_int_distribution<size_t>(0, std::size(kFunctions) - 1)(random_)];
    const int level = function == kLineDim
                          ? std::uniform_int_distribution<int>(kBrightest, kDimmest)(random_)
                          : 0;
    return lineCommand(house, function, unitBit(unit), level);
}

// All messages for one frame are joined into one entry, so an acknowledgement and its report are
// sent together. No entry is made when truncation leaves nothing.
void Model::answer(std::vector<Bytes> messages, Output& out) {
    if (knobs_.silent) {
        return;
    }
    Bytes bytes;
    for (Bytes& message : messages) {
        const Bytes shaped = shape(std::move(message));
        bytes.insert(bytes.end(), shaped.begin(), shaped.end());
    }
    if (!bytes.empty()) {
        out.answers.push_back(std::move(bytes));
    }
}

Bytes Model::shape(Bytes message) {
    // Acknowledgements have no checksum; clock replies and reports end in one.
    if (knobs_.badChecksum && message.size() > static_cast<size_t>(kAckLength)) {
        // The cast wraps FF to 00. This comes before the cut, so truncation can remove the altered
        // byte again.
        message.back() = static_cast<uint8_t>(message.back() + 1);
    }
    const size_t cut = static_cast<size_t>(knobs_.truncate > 0 ? knobs_.truncate : 0);
    // A cut longer than the message empties it, and a negative one counts as 0.
    message.erase(message.end() - static_cast<std::ptrdiff_t>(std::min(cut, message.size())),
                  message.end());
    if (knobs_.noise && !message.empty()) {
        const int count = std::uniform_int_distribution<int>(1, 4)(random_);
        // The range stops at 0xFE so that noise cannot pass for the 0xFF bytes that start a
        // message.
        std::uniform_int_distribution<int> noiseByte(0x00, 0xFE);
        Bytes noisy;
        for (int i = 0; i < count; i++) {
            noisy.push_back(static_cast<uint8_t>(noiseByte(random_)));
        }
        noisy.insert(noisy.end(), message.begin(), message.end());
        return noisy;
    }
    return message;
}

}  // namespace cp290sim
