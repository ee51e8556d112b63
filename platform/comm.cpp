// The communications driver: COM1 to COM4 on terminal devices.
//
// OpenComm opens and locks the device and leaves its line as it finds it;
// SetCommState sets the line up from a DCB (a raw 8-bit line with the DCB's
// speed, framing and flow control) and discards whatever the device held
// from before; CloseComm puts the line back as OpenComm found it and ends
// its exclusive mode. The DCB a port was last set to outlives CloseComm, as the
// Windows driver keeps it, so a port opened again still strips NUL bytes if
// it did before; its line fields and flow control are always read back from
// the device itself.
//
// Each open port has an input queue that is filled in the background, by a
// socket notifier that reads whatever has arrived whenever Qt's event loop
// runs, and also on demand by ReadComm and GetCommError, so that a byte that
// has arrived is counted at once. Bytes that find the input queue full are
// read and dropped (CE_RXOVER). Output goes to the device at once as far as
// it takes it; the rest waits in an output queue that a second notifier
// flushes. A device that goes away (an adapter pulled out, the far side of a
// pseudo-terminal closed) marks the port dead: its notifiers stop, what was
// received can still be read, writes fail, and CloseComm still works. The
// device's own line error counts (overrun, framing, parity, break) are looked
// at whenever input is, and each that has grown is reported once.
#include "comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commline.h"
#include "portlock.h"
#include "settings.h"
#include "win16.h"

namespace {

using platform::comm::DeviceCalls;
using platform::comm::LineErrorCounts;

constexpr int kPortCount = 4;

// How long CloseComm lets queued output leave before it discards the rest: a
// full output queue of 128 bytes takes a little over 2 seconds at 600 baud.
constexpr std::chrono::seconds kDrainTime{3};

DeviceCalls& deviceCalls() {
    static DeviceCalls calls;
    return calls;
}

int lockDevice(int fd) {
    const DeviceCalls& calls = deviceCalls();
    return calls.lock ? calls.lock(fd, LOCK_EX | LOCK_NB) : flock(fd, LOCK_EX | LOCK_NB);
}

int makeExclusive(int fd) {
    const DeviceCalls& calls = deviceCalls();
    return calls.exclusive ? calls.exclusive(fd) : ioctl(fd, TIOCEXCL);
}

int setLine(int fd, const termios& t) {
    const DeviceCalls& calls = deviceCalls();
    return calls.setLine ? calls.setLine(fd, TCSANOW, &t) : tcsetattr(fd, TCSANOW, &t);
}

int flushDevice(int fd, int queues) {
    const DeviceCalls& calls = deviceCalls();
    return calls.flush ? calls.flush(fd, queues) : tcflush(fd, queues);
}

// The device's line error counts; none when it keeps none (a pseudo-terminal).
std::optional<LineErrorCounts> lineErrorCounts(int fd) {
    LineErrorCounts counts;
    const DeviceCalls& calls = deviceCalls();
    if (calls.errorCounts) {
        if (calls.errorCounts(fd, &counts) != 0) {
            return std::nullopt;
        }
        return counts;
    }
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0) {
        return std::nullopt;
    }
    counts.overrun = static_cast<uint32_t>(icount.overrun);
    counts.frame = static_cast<uint32_t>(icount.frame);
    counts.parity = static_cast<uint32_t>(icount.parity);
    counts.brk = static_cast<uint32_t>(icount.brk);
    counts.bufOverrun = static_cast<uint32_t>(icount.buf_overrun);
    return counts;
}

// The error bits for the counts that have grown since `was`.
WORD lineErrorsBetween(const LineErrorCounts& was, const LineErrorCounts& now) {
    WORD errors = 0;
    if (now.overrun > was.overrun) {
        errors |= CE_OVERRUN;
    }
    if (now.frame > was.frame) {
        errors |= CE_FRAME;
    }
    if (now.parity > was.parity) {
        errors |= CE_RXPARITY;
    }
    if (now.brk > was.brk) {
        errors |= CE_BREAK;
    }
    if (now.bufOverrun > was.bufOverrun) {
        errors |= CE_RXOVER;  // lost for want of room, as in a full input queue
    }
    return errors;
}

// What a port that was never set up starts from.
std::array<DCB, kPortCount> defaultDcbs() {
    std::array<DCB, kPortCount> dcbs{};
    for (int id = 0; id < kPortCount; id++) {
        DCB& dcb = dcbs[static_cast<size_t>(id)];
        dcb.Id = static_cast<BYTE>(id);
        dcb.BaudRate = 600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = 1;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    return dcbs;
}

// The DCB each port was last set to, kept across close and open.
std::array<DCB, kPortCount>& savedDcbs() {
    static std::array<DCB, kPortCount> table = defaultDcbs();
    return table;
}

class Port {
  public:
    Port(int id, int fd, const termios& line, size_t inSize, size_t outSize)
        : fd_(fd),
          line_(line),
          inSize_(inSize),
          outSize_(outSize),
          saved_(savedDcbs()[static_cast<size_t>(id)]),
          dropNul_(saved_.fNull != 0),
          counts_(lineErrorCounts(fd)) {
        // Without Qt's application object there is no event loop to watch the
        // device; the queue is then filled on demand only.
        if (QCoreApplication::instance() != nullptr) {
            reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
            QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] { receive(); });
            writer_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
            writer_->setEnabled(false);
            QObject::connect(writer_.get(), &QSocketNotifier::activated, [this] { transmit(); });
        }
    }
    ~Port() {
        reader_.reset();
        writer_.reset();
        // The line as it was found, exclusive mode ended, the lock released.
        platform::comm::closeExclusive(fd_, line_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Moves what the device has received into the input queue, and notes the
    // line errors it has counted meanwhile.
    void receive() {
        readInput();
        if (dead_) {
            return;
        }
        if (auto now = lineErrorCounts(fd_)) {
            if (counts_) {
                errors_ |= lineErrorsBetween(*counts_, *now);
            }
            counts_ = now;
        }
    }

    void readInput() {
        unsigned char buffer[512];
        // Bounded, so that a device that never stops sending cannot hold the caller.
        for (int round = 0; round < 64 && !dead_; round++) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (n <= 0) {
                die();  // end of file: hung up; an error: the device is gone
                return;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (dropNul_ && buffer[i] == 0) {
                    continue;
                }
                if (in_.size() < inSize_) {
                    in_.push_back(buffer[i]);
                } else {
                    errors_ |= CE_RXOVER;
                }
            }
        }
    }

    // Hands the output queue to the device as far as it takes it.
    void transmit() {
        while (!dead_ && !out_.empty()) {
            unsigned char chunk[512];
            size_t n = std::min(out_.size(), sizeof chunk);
            std::copy_n(out_.begin(), n, chunk);
            ssize_t written = writeNow(chunk, n);
            if (written <= 0) {
                break;
            }
            out_.erase(out_.begin(), out_.begin() + written);
        }
        if (writer_) {
            writer_->setEnabled(!dead_ && !out_.empty());
        }
    }

    int read(void* buffer, int size) {
        receive();
        size_t n = std::min(in_.size(), static_cast<size_t>(size));
        std::copy_n(in_.begin(), n, static_cast<unsigned char*>(buffer));
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
        return errors_ != 0 ? -static_cast<int>(n) : static_cast<int>(n);
    }

    int write(const void* buffer, int size) {
        transmit();  // what waits goes first
        if (dead_) {
            return -1;
        }
        auto bytes = static_cast<const unsigned char*>(buffer);
        size_t total = static_cast<size_t>(size);
        size_t accepted = 0;
        if (out_.empty()) {
            ssize_t n = writeNow(bytes, total);
            if (n < 0) {
                return -1;
            }
            accepted = static_cast<size_t>(n);
        }
        size_t queued = std::min(total - accepted, outSize_ - std::min(outSize_, out_.size()));
        out_.insert(out_.end(), bytes + accepted, bytes + accepted + queued);
        accepted += queued;
        if (writer_) {
            writer_->setEnabled(!out_.empty());
        }
        if (accepted < total) {
            errors_ |= CE_TXFULL;
            return -static_cast<int>(accepted);  // the queue is full: negated, as an error
        }
        return static_cast<int>(accepted);
    }

    WORD takeErrors(COMSTAT* stat) {
        receive();
        transmit();
        if (stat != nullptr) {
            stat->status = 0;
            stat->cbInQue = static_cast<WORD>(in_.size());
            stat->cbOutQue = static_cast<WORD>(out_.size());
        }
        WORD errors = errors_;
        errors_ = 0;
        return errors;
    }

    // Gives queued output a while to leave, the driver's queue and what the
    // device itself holds, then discards what is left, so that a line that
    // cannot send (a far end that never reads, a line held by XOFF or by
    // hardware flow control) holds neither CloseComm nor the close of the
    // device, which would otherwise wait for that output. False when the
    // device would not discard it.
    bool finishOutput() {
        auto deadline = std::chrono::steady_clock::now() + kDrainTime;
        for (;;) {
            transmit();
            if (dead_) {
                return true;
            }
            int inDevice = 0;
            if (ioctl(fd_, TIOCOUTQ, &inDevice) != 0) {
                inDevice = 0;
            }
            if (out_.empty() && inDevice <= 0) {
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            if (!out_.empty()) {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, static_cast<int>(left.count()));
            } else {
                // The device is sending what it holds; nothing tells when it is done.
                poll(nullptr, 0, static_cast<int>(std::min<long>(left.count(), 10)));
            }
        }
        out_.clear();
        return flushDevice(fd_, TCOFLUSH) == 0;
    }

    // Empties the transmit queue (0) or the receive queue (1): the driver's
    // own and the device's.
    int flush(int queue) {
        if (queue == 0) {
            out_.clear();
            if (writer_) {
                writer_->setEnabled(false);
            }
            return dead_ || flushDevice(fd_, TCOFLUSH) == 0 ? 0 : -1;
        }
        in_.clear();
        return dead_ || flushDevice(fd_, TCIFLUSH) == 0 ? 0 : -1;
    }

    int getState(DCB* dcb) const {
        termios t{};
        if (dead_ || tcgetattr(fd_, &t) != 0) {
            return -1;
        }
        DCB d = saved_;
        platform::comm::fromTermios(t, d);
        *dcb = d;
        return 0;
    }

    int setState(const DCB& dcb) {
        termios t{};
        if (dead_ || tcgetattr(fd_, &t) != 0) {
            return IE_HARDWARE;
        }
        if (!platform::comm::makeRawLine(t)) {
            return IE_BAUDRATE;
        }
        if (int error = platform::comm::toTermios(dcb, t); error != 0) {
            return error;
        }
        if (setLine(fd_, t) != 0) {
            return IE_HARDWARE;
        }
        BYTE id = saved_.Id;
        saved_ = dcb;
        saved_.Id = id;
        dropNul_ = dcb.fNull != 0;
        // What the device received or was to send under its old settings
        // goes; a device that cannot discard it has a line that cannot be
        // trusted to start afresh.
        if (flushDevice(fd_, TCIOFLUSH) != 0) {
            return IE_HARDWARE;
        }
        return 0;
    }

  private:
    // One write to the device: bytes taken, 0 when it takes none now, -1
    // when it is gone.
    ssize_t writeNow(const unsigned char* bytes, size_t size) {
        for (;;) {
            ssize_t n = ::write(fd_, bytes, size);
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return 0;
            }
            die();
            return -1;
        }
    }

    void die() {
        dead_ = true;
        errors_ |= CE_IOE;
        out_.clear();
        if (reader_) {
            reader_->setEnabled(false);
        }
        if (writer_) {
            writer_->setEnabled(false);
        }
    }

    int fd_;
    termios line_;  // the line as the port found it, put back at the close
    size_t inSize_;
    size_t outSize_;
    std::deque<unsigned char> in_;
    std::deque<unsigned char> out_;
    DCB& saved_;
    bool dropNul_;
    std::optional<LineErrorCounts> counts_;  // as last seen; none when the device keeps none
    WORD errors_ = 0;
    bool dead_ = false;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
};

std::array<std::unique_ptr<Port>, kPortCount>& ports() {
    static std::array<std::unique_ptr<Port>, kPortCount> table;
    return table;
}

Port* find(int cid) {
    if (cid < 0 || cid >= kPortCount) {
        return nullptr;
    }
    return ports()[static_cast<size_t>(cid)].get();
}

// "COM1" to "COM4", with or without a colon, in any case: 0 to 3; else -1.
int portIndex(LPCSTR name) {
    if (name == nullptr) {
        return -1;
    }
    std::string_view s(name);
    if (!s.empty() && s.back() == ':') {
        s.remove_suffix(1);
    }
    if (s.size() != 4 || std::toupper(static_cast<unsigned char>(s[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(s[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(s[2])) != 'M' || s[3] < '1' || s[3] > '4') {
        return -1;
    }
    return s[3] - '1';
}

void explain(int index, const std::string& device, const std::string& why) {
    std::fprintf(stderr, "%s: COM%d (%s): %s\n", program_invocation_short_name, index + 1,
                 device.c_str(), why.c_str());
}

}  // namespace

int OpenComm(LPCSTR deviceName, UINT inQueueSize, UINT outQueueSize) {
    int index = portIndex(deviceName);
    if (index < 0) {
        return IE_BADID;
    }
    auto& slot = ports()[static_cast<size_t>(index)];
    if (slot) {
        return IE_OPEN;
    }
    std::string device = platform::settings::windowComDevice(index + 1);
    platform::comm::OpenedDevice opened =
        platform::comm::openExclusive(device, lockDevice, makeExclusive);
    if (opened.fd < 0) {
        explain(index, device, opened.why);
        return opened.error == platform::comm::OpenedDevice::Error::Busy ? IE_OPEN : IE_HARDWARE;
    }
    int fd = opened.fd;
    auto queueSize = [](UINT size) {
        return static_cast<size_t>(std::clamp<UINT>(size, 1, 0xFFFF));
    };
    slot = std::make_unique<Port>(index, fd, opened.line, queueSize(inQueueSize),
                                  queueSize(outQueueSize));
    return index;
}

int CloseComm(int cid) {
    Port* port = find(cid);
    if (port == nullptr) {
        return IE_NOPEN;
    }
    bool discarded = port->finishOutput();
    ports()[static_cast<size_t>(cid)].reset();
    return discarded ? 0 : -1;
}

int FlushComm(int cid, int queue) {
    Port* port = find(cid);
    if (port == nullptr || (queue != 0 && queue != 1)) {
        return -1;
    }
    return port->flush(queue);
}

int GetCommState(int cid, DCB* dcb) {
    Port* port = find(cid);
    if (port == nullptr || dcb == nullptr) {
        return -1;
    }
    return port->getState(dcb);
}

int SetCommState(const DCB* dcb) {
    if (dcb == nullptr) {
        return -1;
    }
    Port* port = find(dcb->Id);
    if (port == nullptr) {
        return IE_NOPEN;
    }
    return port->setState(*dcb);
}

int ReadComm(int cid, void* buffer, int size) {
    Port* port = find(cid);
    if (port == nullptr || size < 0 || (size > 0 && buffer == nullptr)) {
        return -1;
    }
    return port->read(buffer, size);
}

int WriteComm(int cid, const void* buffer, int size) {
    Port* port = find(cid);
    if (port == nullptr || size < 0 || (size > 0 && buffer == nullptr)) {
        return -1;
    }
    return port->write(buffer, size);
}

int GetCommError(int cid, COMSTAT* stat) {
    Port* port = find(cid);
    if (port == nullptr) {
        if (stat != nullptr) {
            *stat = COMSTAT{};
        }
        return CE_MODE;
    }
    return port->takeErrors(stat);
}

void platform::comm::setDeviceCalls(DeviceCalls calls) {
    deviceCalls() = std::move(calls);
}

void platform::comm::closeAll() {
    for (int cid = 0; cid < kPortCount; cid++) {
        CloseComm(cid);
    }
    savedDcbs() = defaultDcbs();
}
