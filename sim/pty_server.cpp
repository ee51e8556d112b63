/*
 * Runs a simulated serial interface on a pseudo-terminal: one background thread reads what the
 * client writes, feeds it to the model, queues the answers and writes them back at line speed or
 * at once. Callers on other threads change the model, the knobs or the queue under mutex_, then
 * write a byte to a pipe, so that the serving thread leaves poll() and works out its next deadline
 * anew. Change, rejection and trace lines are collected under mutex_ but handed to the handlers
 * after it is released. Tests wait on changed_, which is notified as the histories grow. Once
 * stopped, a server cannot be started again.
 */
#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cp290sim {

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// 600 baud, ten bits a byte with start and stop bit.
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000 / 60);
// A writer that fell further behind its schedule than this starts afresh
// rather than sending a burst to catch up.
constexpr auto kCatchUpLimit = 50ms;
// With more than this many bytes written and not read, nobody has the device
// open: traffic reports are not sent then, as they would be lost on a real
// line, so a program that opens the device later is not met by a backlog.
constexpr int kUnreadLimit = 4 * kReportLength;
// How often a line left in exclusive mode is looked for.
constexpr auto kReclaimInterval = 200ms;

// Every byte as an upper-case hex pair, separated by spaces.
std::string traceLine(const char* what, const uint8_t* bytes, size_t count) {
    std::string line = what;
    char pair[4];
    for (size_t i = 0; i < count; i++) {
        // Four bytes hold exactly the space, two digits and the terminator: {0xFF, 0x04} after
        // "sent" gives "sent FF 04".
        std::snprintf(pair, sizeof pair, " %02X", bytes[i]);
        line += pair;
    }
    return line;
}

std::mt19937 seededRandom(const std::optional<uint32_t>& seed) {
    // Not the model's own sequence: traffic intervals must not mirror its draws.
    return std::mt19937(seed ? *seed ^ 0x5EEDu : std::random_device{}());
}

}  // namespace

PtyServer::PtyServer() : PtyServer(Options{}) {}

// The initialisers read options_, not the parameter, which has been moved from by then; options_
// must therefore stay the first member declared.
PtyServer::PtyServer(Options options)
    : options_(std::move(options)),
      device_(options_.linkPath),
      model_(options_.model),
      fast_(options_.fast),
      random_(seededRandom(options_.model.seed)) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // Neither end may block: serve() empties the pipe by reading until a read fails, and wake()
    // must not hang when the pipe is full.
    for (int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Needs the pipe, since it ends in wake(). Going through updateKnobs() also draws the first
    // traffic time if the options switch traffic on.
    setKnobs(options_.knobs);
    if (options_.startNow) {
        start();
    }
}

PtyServer::~PtyServer() {
    // The thread must have ended before the pipe is closed, because it polls and reads one end of
    // it.
    stop();
    close(wakeRead_);
    close(wakeWrite_);
}

// Does nothing while a thread exists or once stop() has been called, as stopping_ is never
// cleared.
void PtyServer::start() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable() && !stopping_) {
        thread_ = std::thread(&PtyServer::serve, this);
    }
}

void PtyServer::stop() {
    {
        // The lock is given up before the join: serve() needs mutex_ to see the flag and leave its
        // loop.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    // A handler running on the serving thread may call stop(), and a thread cannot join itself.
    // The loop then ends after the handler returns, and a later call from another thread, such as
    // the destructor's, does the join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void PtyServer::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost when this fails.
    [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
}

// ---- knobs

Knobs PtyServer::knobs() const {
    std::lock_guard lock(mutex_);
    return model_.knobs();
}

void PtyServer::setKnobs(const Knobs& knobs) {
    updateKnobs([&knobs](Knobs& k) { k = knobs; });
}

// Reads, changes and stores the knobs under one lock, so that two setters at once do not undo each
// other. The change runs with mutex_ held and must not call back into the server.
void PtyServer::updateKnobs(const std::function<void(Knobs&)>& change) {
    {
        std::lock_guard lock(mutex_);
        const Knobs before = model_.knobs();
        Knobs knobs = before;
        change(knobs);
        model_.setKnobs(knobs);
        // A new traffic time is drawn only when traffic is switched on or its bounds move; turning
        // another knob leaves the report already scheduled where it was.
        if (!knobs.traffic) {
            nextTraffic_.reset();
        } else if (!nextTraffic_ || !before.traffic || before.trafficMinMs != knobs.trafficMinMs ||
                   before.trafficMaxMs != knobs.trafficMaxMs) {
            scheduleTraffic(steady_clock::now());
        }
    }
    wake();
}

void PtyServer::setSilent(bool on) {
    updateKnobs([on](Knobs& k) { k.silent = on; });
}

// Holds back answers to input read from now on; those already queued keep the due time readInput()
// gave them.
void PtyServer::setLate(std::chrono::milliseconds delay) {
    updateKnobs([delay](Knobs& k) { k.lateMs = static_cast<int>(delay.count()); });
}

void PtyServer::setTruncate(int bytes) {
    updateKnobs([bytes](Knobs& k) { k.truncate = bytes; });
}

void PtyServer::setNoise(bool on) {
    updateKnobs([on](Knobs& k) { k.noise = on; });
}

void PtyServer::setBadChecksum(bool on) {
    updateKnobs([on](Knobs& k) { k.badChecksum = on; });
}

void PtyServer::setTraffic(bool on) {
    updateKnobs([on](Knobs& k) { k.traffic = on; });
}

void PtyServer::setTrafficInterval(std::chrono::milliseconds min, std::chrono::milliseconds max) {
    updateKnobs([min, max](Knobs& k) {
        k.trafficMinMs = static_cast<int>(min.count());
        // A maximum below the minimum is raised to it: 500 and 200 give a fixed interval of 500
        // ms.
        k.trafficMaxMs = static_cast<int>(std::max(min, max).count());
    });
}

// Takes effect even within a message: Pending::written marks where the next write goes on, be it
// one byte or all the rest.
void PtyServer::setFast(bool on) {
    {
        std::lock_guard lock(mutex_);
        fast_ = on;
    }
    wake();
}

void PtyServer::releaseLate() {
    {
        std::lock_guard lock(mutex_);
        const SteadyTime now = steady_clock::now();
        for (Pending& p : queue_) {
            p.due = std::min(p.due, now);
        }
    }
    wake();
}

void PtyServer::scheduleTraffic(SteadyTime from) {
    const Knobs& k = model_.knobs();
    // The distribution requires min <= max, so negative knobs count as 0 and the maximum is raised
    // to the minimum.
    const int min = std::max(0, k.trafficMinMs);
    const int max = std::max(min, k.trafficMaxMs);
    nextTraffic_ =
        from + std::chrono::milliseconds(std::uniform_int_distribution<int>(min, max)(random_));
}

// ---- injection

void PtyServer::sendReport(int housecodeIndex, int function, uint16_t unitMask, int level) {
    std::vector<std::string> changes;
    std::vector<std::string> rejections;
    {
        std::lock_guard lock(mutex_);
        // Due at once: the late knob delays only answers to input from the client.
        takeOutput(model_.lineCommand(housecodeIndex, function, unitMask, level),
                   steady_clock::now(), changes, rejections);
    }
    wake();
    // Runs without mutex_, so a handler may call the observers. It must not call sendReport(),
    // which would wait for handlerMutex_, held by its own thread.
    report(changes, rejections);
}

void PtyServer::sendRaw(const Bytes& bytes) {
    {
        std::lock_guard lock(mutex_);
        // Bypasses the model, so no knob alters these bytes, but they still wait behind what is
        // already queued.
        queue_.push_back(Pending{bytes, 0, steady_clock::now()});
    }
    wake();
}

void PtyServer::discardPending() {
    std::lock_guard lock(mutex_);
    // A message partly written loses its remainder. What was already written stays in sent_, even
    // if the flush below takes it from the client.
    queue_.clear();
    tcflush(device_.slave(), TCIFLUSH);
}

// ---- observation

std::vector<ReceivedByte> PtyServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

Bytes PtyServer::receivedBytes() const {
    std::lock_guard lock(mutex_);
    Bytes bytes;
    bytes.reserve(received_.size());
    for (const ReceivedByte& r : received_) {
        bytes.push_back(r.byte);
    }
    return bytes;
}

void PtyServer::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

// The predicate runs with mutex_ held and is tested before the first wait, so a condition already
// met returns at once. Code that makes such a condition true must notify changed_.
template <typename Pred>
bool PtyServer::waitUntil(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, pred);
}

bool PtyServer::waitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return received_.size() >= count; });
}

Bytes PtyServer::sentBytes() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

bool PtyServer::waitForSent(size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return sent_.size() >= count; });
}

std::optional<SteadyTime> PtyServer::lastReplyWritten() const {
    std::lock_guard lock(mutex_);
    return lastReplyWritten_;
}

std::vector<std::string> PtyServer::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

std::vector<std::string> PtyServer::rejections() const {
    std::lock_guard lock(mutex_);
    return rejections_;
}

bool PtyServer::waitForChanges(size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return changes_.size() >= count; });
}

bool PtyServer::waitForRejections(size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return rejections_.size() >= count; });
}

House PtyServer::house() const {
    std::lock_guard lock(mutex_);
    return model_.house();
}

Module PtyServer::module(int housecodeIndex, int unit) const {
    std::lock_guard lock(mutex_);
    return model_.house().module(housecodeIndex, unit);
}

int PtyServer::baseHouse() const {
    std::lock_guard lock(mutex_);
    return model_.baseHouse();
}

ClockTime PtyServer::clock() const {
    std::lock_guard lock(mutex_);
    return model_.clock();
}

// ---- serving

void PtyServer::takeOutput(Output&& out, SteadyTime due, std::vector<std::string>& changes,
                           std::vector<std::string>& rejections) {
    for (Bytes& answer : out.answers) {
        queue_.push_back(Pending{std::move(answer), 0, due});
    }
    // The members keep the whole history for the observers; the parameters collect only what
    // report() has still to pass on once the lock is released.
    changes_.insert(changes_.end(), out.changes.begin(), out.changes.end());
    rejections_.insert(rejections_.end(), out.rejections.begin(), out.rejections.end());
    changes.insert(changes.end(), out.changes.begin(), out.changes.end());
    rejections.insert(rejections.end(), out.rejections.begin(), out.rejections.end());
    // Notifies even when the output is empty: readInput() relies on this to wake waitForReceived()
    // after bytes that completed nothing.
    changed_.notify_all();
}

void PtyServer::report(const std::vector<std::string>& changes,
                       const std::vector<std::string>& rejections,
                       const std::vector<std::string>& traces) {
    // serve() calls this on every pass, mostly with nothing to tell; returning here keeps it from
    // waiting for a handler busy on another thread.
    if (changes.empty() && rejections.empty() && traces.empty()) {
        return;
    }
    // Lines from the serving thread and from sendReport() come out one at a time.
    std::lock_guard lock(handlerMutex_);
    if (options_.onChange) {
        for (const std::string& line : changes) {
            options_.onChange(line);
        }
    }
    if (options_.onRejection) {
        for (const std::string& line : rejections) {
            options_.onRejection(line);
        }
    }
    if (options_.onTrace) {
        for (const std::string& line : traces) {
            options_.onTrace(line);
        }
    }
}

// Each pass does the work that has come due, works out how long to sleep, and gives up mutex_ for
// the handlers and poll(). A change made in that gap is not missed: its wake-up byte stays in the
// pipe and makes poll() return at once.
void PtyServer::serve() {
    std::vector<std::string> changes;
    std::vector<std::string> rejections;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const SteadyTime now = steady_clock::now();
        if (model_.holdingBytes() && now - lastInput_ >= options_.quietTime) {
            takeOutput(model_.lineQuiet(), now, changes, rejections);
        }
        if (nextTraffic_ && now >= *nextTraffic_) {
            Output traffic = model_.randomTraffic();
            // Only the report is dropped; the changes the traffic made in the house are still
            // recorded and passed on.
            if (unreadBytes() > kUnreadLimit) {
                traffic.answers.clear();  // nobody listens: the report is lost
            }
            takeOutput(std::move(traffic), now, changes, rejections);
            // Counted from now, not from the missed time, so a delayed pass makes one report and
            // not a series.
            scheduleTraffic(now);
        }
        writeOutput(now);

        int timeout = -1;
        if (const std::optional<SteadyTime> at = nextWake()) {
            // Rounded up, because rounding down would wake the loop before the deadline and have
            // it spin with a time-out of 0 until then.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - now);
            timeout = static_cast<int>(std::max<long long>(0, wait.count()));
        }
        if (options_.reclaimLine) {
            // The -1 for no deadline needs a case of its own, as std::min would keep it and poll()
            // would sleep without end.
            const int interval = static_cast<int>(kReclaimInterval.count());
            timeout = timeout < 0 ? interval : std::min(timeout, interval);
        }
        // POLLOUT is asked for only after a write found no room; a line with room would otherwise
        // end every poll() at once.
        const short masterEvents = outputBlocked_ ? POLLIN | POLLOUT : POLLIN;
        std::vector<std::string> traces;
        traces.swap(traces_);
        lock.unlock();

        report(changes, rejections, traces);
        changes.clear();
        rejections.clear();

        pollfd fds[2] = {{device_.master(), masterEvents, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char buf[64];
            while (read(wakeRead_, buf, sizeof buf) > 0) {
            }
        }
        if (options_.reclaimLine) {
            reclaimLine();
        }
        lock.lock();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // Takes the time afresh, since poll() may have slept long after this pass read its
            // clock.
            readInput(steady_clock::now(), changes, rejections);
        }
    }
}

void PtyServer::reclaimLine() {
    int exclusive = 0;
    if (ioctl(device_.slave(), TIOCGEXCL, &exclusive) != 0 || exclusive == 0) {
        return;
    }
    // The lock is held by whoever has the line now; then the line is theirs.
    if (flock(device_.slave(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    // Done while holding the lock, so that a program which locks the line before claiming it
    // cannot have its own exclusive mode ended here.
    ioctl(device_.slave(), TIOCNXCL);
    flock(device_.slave(), LOCK_UN);
}

int PtyServer::unreadBytes() const {
    int count = 0;
    // A failed query counts as nothing unread, so the traffic report is sent.
    return ioctl(device_.slave(), FIONREAD, &count) == 0 ? count : 0;
}

void PtyServer::readInput(SteadyTime now, std::vector<std::string>& changes,
                          std::vector<std::string>& rejections) {
    uint8_t buf[256];
    ssize_t n;
    while ((n = read(device_.master(), buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; i++) {
            received_.push_back(ReceivedByte{buf[i], now});
        }
        if (options_.onTrace) {
            traces_.push_back(traceLine("received", buf, static_cast<size_t>(n)));
        }
        lastInput_ = now;
        // The delay runs from the time of reading, and a negative knob counts as none.
        const SteadyTime due = now + std::chrono::milliseconds(std::max(0, model_.knobs().lateMs));
        takeOutput(model_.feed(std::span(buf, static_cast<size_t>(n))), due, changes, rejections);
    }
}

std::optional<SteadyTime> PtyServer::nextWake() const {
    std::optional<SteadyTime> at;
    auto consider = [&at](SteadyTime t) {
        if (!at || t < *at) {
            at = t;
        }
    };
    // Only the front counts, as messages leave in order: one due in 100 ms behind one due in 500
    // ms waits for it. Blocked output is left out because its past due time would make the loop
    // spin; POLLOUT wakes it instead.
    if (!queue_.empty() && !outputBlocked_) {
        consider(fast_ ? queue_.front().due : std::max(queue_.front().due, lineFreeAt_));
    }
    if (model_.holdingBytes()) {
        consider(lastInput_ + options_.quietTime);
    }
    if (nextTraffic_) {
        consider(*nextTraffic_);
    }
    return at;
}

void PtyServer::writeOutput(SteadyTime now) {
    while (!queue_.empty()) {
        Pending& p = queue_.front();
        if (p.due > now) {
            return;
        }
        ssize_t n;
        SteadyTime slot{};
        if (fast_) {
            n = write(device_.master(), p.bytes.data() + p.written, p.bytes.size() - p.written);
        } else {
            // After a pause the message's due time sets the slot; within a run of bytes, the end
            // of the previous byte does.
            slot = std::max(p.due, lineFreeAt_);
            if (slot > now) {
                return;
            }
            // With a lag of 40 ms the slots lie 40, 23.3 and 6.7 ms back, so three bytes go out in
            // this call and the schedule is kept. With 60 ms the slot moves to now and one byte
            // goes.
            if (now - slot > kCatchUpLimit) {
                slot = now;
            }
            n = write(device_.master(), p.bytes.data() + p.written, 1);
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // The line is broken for this message; drop it rather than retry
            // it for ever.
            queue_.pop_front();
            continue;
        }
        // After an interrupted write the output is not marked blocked, so nextWake() still counts
        // it and the next pass tries again.
        if (n <= 0) {
            // The computer's side is full; poll() says when it drains.
            outputBlocked_ = n == 0 || errno != EINTR;
            return;
        }
        outputBlocked_ = false;
        if (!fast_) {
            // Counted from the slot, not from the time of writing, so that poll()'s whole
            // milliseconds do not add up: slots stay at 0, 16.7 and 33.3 ms though the writes come
            // at about 0, 17 and 34.
            lineFreeAt_ = slot + kByteTime;
        }
        sent_.insert(sent_.end(), p.bytes.begin() + static_cast<long>(p.written),
                     p.bytes.begin() + static_cast<long>(p.written) + n);
        p.written += static_cast<size_t>(n);
        if (p.written == p.bytes.size()) {
            if (options_.onTrace) {
                traces_.push_back(traceLine("sent", p.bytes.data(), p.bytes.size()));
            }
            // Set under the same lock as sent_, so a caller whose waitForSent() saw the message
            // complete also finds its time here.
            lastReplyWritten_ = steady_clock::now();
            queue_.pop_front();
        }
        changed_.notify_all();
    }
}

}  // namespace cp290sim
