/*
 * Shares one port among many clients on a single sd-event loop. A request from a socket, a local
 * client or the window's virtual port becomes one or more frames in queue_; exchange_ sends them
 * through write(), and each outcome returns to answer(), which finds its origin by ticket in
 * frames_. A client's answers wait in its pending list and leave in the order asked. A failed port
 * write or a dropped client is only marked deep in a call and dealt with later, by afterExchange()
 * or the reap source, so nothing is destroyed under a caller still using it. start() must succeed
 * before run().
 */
#include "server.h"

#include <malloc.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "link/wire.h"

namespace x10d {

namespace {

using namespace std::chrono_literals;

// How often a line that has gone is looked for again.
constexpr uint64_t kReopenUsec = 2'000'000;
// A deadline is kept to the millisecond; the reopening to a tenth of a second.
constexpr uint64_t kDeadlineAccuracyUsec = 1000;
// The save timer is made with this accuracy too.
constexpr uint64_t kReopenAccuracyUsec = 100'000;
// How long after a change of the believed state the state file is written.
constexpr uint64_t kSaveDelayUsec = 1'000'000;
// Reads from one client before the others get their turn.
constexpr int kReadsPerTurn = 16;

// On Linux the steady clock is CLOCK_MONOTONIC, the clock of the timers this feeds, so the count
// can be handed over as it is. A time before the epoch becomes 0, which fires at once, where the
// cast would give one that never comes.
uint64_t usecOf(TimePoint at) {
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch());
    return usec.count() < 0 ? 0 : static_cast<uint64_t>(usec.count());
}

// There is no default case, so a compiler that checks switches names a verb added to the enum and
// forgotten here. The return at the end serves only a value outside the enum.
Command commandOf(protocol::UnitRequest::Verb verb) {
    switch (verb) {
        case protocol::UnitRequest::Verb::On:
            return Command::On;
        case protocol::UnitRequest::Verb::Off:
            return Command::Off;
        case protocol::UnitRequest::Verb::Dim:
            return Command::Dim;
        case protocol::UnitRequest::Verb::Fade:
            return Command::Fade;
        case protocol::UnitRequest::Verb::Up:
            return Command::Up;
    }
    return Command::On;
}

Command commandOf(protocol::HouseRequest::Verb verb) {
    switch (verb) {
        case protocol::HouseRequest::Verb::AllOn:
            return Command::AllOn;
        case protocol::HouseRequest::Verb::AllOff:
            return Command::AllOff;
        case protocol::HouseRequest::Verb::AllLampsDim:
            return Command::AllLampsDim;
        case protocol::HouseRequest::Verb::AllLampsFade:
            return Command::AllLampsFade;
    }
    return Command::AllOn;
}

// The interface's mask bit of a unit: unit 1 is the top bit.
uint16_t maskBit(int unit) {
    // Unit 1 gives 0x8000, unit 3 gives 0x2000 and unit 16 gives 0x0001. The unit must be 1 to 16:
    // 0 would shift by a negative count.
    return static_cast<uint16_t>(0x8000u >> (unit - 1));
}

}  // namespace

// state_ is built from the member config_, since the parameter has been moved from by then.
Server::Server(ServerConfig config, Log& log)
    : config_(std::move(config)), log_(log), state_(config_.profile.units) {}

// Event sources go before the descriptors they watch, and the loop goes last, after all its
// sources. A source never made is null, which the unref call accepts.
Server::~Server() {
    for (auto& [id, client] : clients_) {
        sd_event_source_disable_unref(client->source);
        ::close(client->fd);
    }
    clients_.clear();
    for (sd_event_source* s :
         {portSource_, listenSource_, deadlineSource_, reopenSource_, saveSource_, reapSource_,
          finishSource_, windowSource_, windowQuietSource_}) {
        sd_event_source_disable_unref(s);
    }
    for (sd_event_source* s : signalSources_) {
        sd_event_source_disable_unref(s);
    }
    closePort(port_);
    // Only a daemon that got as far as listening removes the socket. A start refused because
    // another daemon is live leaves that daemon's socket in place.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(config_.paths.socket.c_str());
    }
    sd_event_unref(event_);
}

// Makes the loop, then claims the port, then opens the socket, so a client that can connect finds
// the rest in place. A line that is down is no failure unless another daemon holds it: the daemon
// starts and keeps looking for it. On a failure the destructor clears up what was made so far.
std::optional<StartFailure> Server::start() {
    const Paths& paths = config_.paths;
    if (!config_.profile.problem.empty()) {
        log_.note(LOG_WARNING, config_.profile.problem);
    }
    // A state file that cannot be used is noted and the start goes on.
    if (auto why = state_.load(paths.state)) {
        log_.note(LOG_INFO, *why);
    }

    // sd-event returns a negative errno, hence the -rc for strerror.
    int rc = sd_event_default(&event_);
    if (rc < 0) {
        return StartFailure{1, std::string("cannot make the event loop: ") + std::strerror(-rc)};
    }
    // The signals come to the loop alone, as events.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&signals, sig);
    }
    // The signals must be blocked before sd_event_add_signal() takes them; unblocked, SIGTERM
    // would end the process by its default action with no state saved. SIGPIPE is ignored so that
    // a write to a peer that has gone returns an error.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sd_event_source* s = nullptr;
        if (sd_event_add_signal(event_, &s, sig, onSignal, this) >= 0) {
            signalSources_.push_back(s);
        }
    }

    // A daemon that answers on the socket already owns the port.
    SocketProbe probe = probeSocket(paths.socket);
    if (probe.found == SocketProbe::Found::Live) {
        std::string who = probe.pid > 0 ? "x10d pid " + std::to_string(probe.pid) : "another x10d";
        return StartFailure{
            3, paths.portName + " is served already by " + who + " on " + paths.socket.string()};
    }
    if (probe.found == SocketProbe::Found::Other) {
        return StartFailure{3, probe.problem};
    }
    if (probe.found == SocketProbe::Found::Stale) {
        log_.note(LOG_INFO,
                  "removed the socket " + paths.socket.string() + " of a daemon that has gone");
    }
    // A socket path with no directory part, such as "x.sock", has an empty parent; "." is prepared
    // then.
    std::filesystem::path dir = paths.socket.parent_path();
    if (auto why = prepareSocketDirectory(dir.empty() ? "." : dir, config_.system, config_.group)) {
        return StartFailure{3, *why};
    }

    std::optional<StartFailure> failure;
    // `failure` is set only when another daemon holds the port. Other trouble leaves the line down
    // with a retry scheduled.
    openLine(true, &failure);
    if (failure) {
        return failure;
    }

    // After openLine(), because the window is told lineUp_ when it is made.
    openWindow();

    std::string why;
    listenFd_ = listenAt(paths.socket, config_.system ? config_.group : std::nullopt, &why);
    if (listenFd_ < 0) {
        return StartFailure{3, why};
    }
    sd_event_add_io(event_, &listenSource_, listenFd_, EPOLLIN, onListen, this);
    listening_ = true;

    // A new time source is enabled, and time 0 is past, so each one is switched off at once;
    // otherwise it would fire in the first turn of the loop.
    sd_event_add_time(event_, &deadlineSource_, CLOCK_MONOTONIC, 0, kDeadlineAccuracyUsec,
                      onDeadline, this);
    sd_event_source_set_enabled(deadlineSource_, SD_EVENT_OFF);
    // When the port did not open, scheduleReopen() has made this timer already and it must stay
    // armed.
    if (reopenSource_ == nullptr) {
        sd_event_add_time(event_, &reopenSource_, CLOCK_MONOTONIC, 0, kReopenAccuracyUsec, onReopen,
                          this);
        sd_event_source_set_enabled(reopenSource_, SD_EVENT_OFF);
    }
    sd_event_add_time(event_, &saveSource_, CLOCK_MONOTONIC, 0, kReopenAccuracyUsec, onSave, this);
    sd_event_source_set_enabled(saveSource_, SD_EVENT_OFF);
    // A deferred source runs once, from the loop, after it is enabled. It lets drop() and
    // afterExchange() ask for work that must not happen inside the call they are in.
    sd_event_add_defer(event_, &reapSource_, onReap, this);
    sd_event_source_set_enabled(reapSource_, SD_EVENT_OFF);
    sd_event_add_defer(event_, &finishSource_, onFinish, this);
    sd_event_source_set_enabled(finishSource_, SD_EVENT_OFF);
    // Kept alive for systemd's watchdog when it asks for one (WATCHDOG_USEC).
    sd_event_set_watchdog(event_, 1);

    log_.note(LOG_INFO, "serving " + paths.port.label() + " on " + paths.socket.string());
    // Sent once the socket listens, so units that systemd starts after this one can connect.
    // Without systemd's notify socket the call does nothing.
    sd_notify(0, "READY=1");
    notifyStatus();
    return std::nullopt;
}

int Server::run() {
    // Returns the code given to sd_event_exit(), 0 after an orderly stop, or a negative errno,
    // which becomes 1.
    int rc = sd_event_loop(event_);
    return rc < 0 ? 1 : rc;
}

// ----- The port -----

void Server::openLine(bool atStart, std::optional<StartFailure>* failure) {
    // Tries the port once. On success a new Exchange takes over the same queue_; otherwise another
    // try is scheduled, except at a start that fails outright. `failure` is written only when
    // atStart is true, so onReopen() may pass null.
    const PortChoice& choice = config_.paths.port;
    OpenedPort opened = openPort(choice);
    if (opened.result == OpenedPort::Result::Open) {
        port_ = opened;
        lineUp_ = true;
        busyNoted_ = false;
        downReason_.clear();
        ExchangeOwner& owner = *this;
        // A pseudo-terminal has no baud rate, so a byte is given no time on the wire; a real port
        // is given kByteTime for each.
        exchange_ = std::make_unique<Exchange>(
            queue_, owner,
            port_.pseudoTerminal ? std::chrono::microseconds(0) : Exchange::kByteTime);
        sd_event_add_io(event_, &portSource_, port_.fd, EPOLLIN, onPort, this);
        // At the start window_ is still null, and openWindow() passes the line's state itself.
        if (window_) {
            window_->setLineUp(true);
        }
        // At the start nothing is told here, as start() logs and notifies when all is ready.
        if (!atStart) {
            protocol::LineEvent found{now(), true, choice.device, {}};
            broadcast(protocol::lineEventLine(found));
            log_.line(found);
            notifyStatus();
        }
        return;
    }
    const bool busy = opened.result == OpenedPort::Result::Busy;
    if (busy && atStart && opened.heldByDaemon) {
        // Two daemons on one port is a mistake of the one who started them.
        *failure = StartFailure{3, choice.label() + ": " + opened.why};
        return;
    }
    if (atStart) {
        // Held by another program, or left in exclusive mode by one that
        // was killed: the line is down until the port is let go.
        if (busy) {
            log_.note(LOG_WARNING, choice.label() + ": " + opened.why);
            busyNoted_ = true;
        }
        downReason_ = opened.why;
        protocol::LineEvent lost{now(), false, choice.device, opened.why};
        log_.line(lost);
    } else if (busy && !busyNoted_) {
        // Tries come every two seconds, so a busy port is noted once for the whole spell;
        // busyNoted_ is cleared when the port opens.
        log_.note(LOG_WARNING, choice.label() + ": " + opened.why);
        busyNoted_ = true;
    }
    scheduleReopen();
}

void Server::scheduleReopen() {
    // openLine() can fail before start() has made its timers, so this one is made on first need.
    // It is oneshot: each failed try schedules the next.
    if (reopenSource_ == nullptr) {
        sd_event_add_time_relative(event_, &reopenSource_, CLOCK_MONOTONIC, kReopenUsec,
                                   kReopenAccuracyUsec, onReopen, this);
    } else {
        sd_event_source_set_time_relative(reopenSource_, kReopenUsec);
    }
    sd_event_source_set_enabled(reopenSource_, SD_EVENT_ONESHOT);
}

void Server::lineDown(const std::string& reason) {
    // A second report of the same loss does nothing, so subscribers hear of it once.
    if (!lineUp_) {
        return;
    }
    // The source goes before the descriptor is closed. Bytes still in portOut_ are dropped with
    // it, or the tail of an old frame would be the first thing sent to a port opened later.
    portSource_ = sd_event_source_disable_unref(portSource_);
    closePort(port_);
    portOut_.clear();
    // Set, with downReason_, before exchange_->abandon() below: the answers that it brings quote
    // the reason, and a request made meanwhile is refused.
    lineUp_ = false;
    downReason_ = reason;
    if (window_) {
        window_->setLineUp(false);
    }
    const std::string& device = config_.paths.port.device;
    log_.note(LOG_WARNING, "the line to " + device + " is down: " + reason);
    protocol::LineEvent lost{now(), false, device, reason};
    broadcast(protocol::lineEventLine(lost));
    log_.line(lost);
    // Every request waiting is answered at once, the one under way too.
    exchange_->abandon();
    notifyStatus();
    // While stopping, no timer may be made again, since stop() has released it.
    if (!stopping_) {
        scheduleReopen();
    }
}

void Server::portReadable(uint32_t events) {
    // Input is read before a hangup is looked at, so the last bytes the interface sent still reach
    // the exchange.
    if (events & EPOLLIN) {
        uint8_t buffer[256];
        for (;;) {
            ssize_t n = ::read(port_.fd, buffer, sizeof buffer);
            if (n > 0) {
                exchange_->feed(buffer, static_cast<size_t>(n), SteadyClock::now());
                // feed() can lead to a write() that fails. The failure is only noted by then, so
                // reading stops here and afterExchange() takes the line down.
                if (writeFailure_ || !lineUp_) {
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // The port has nothing more for now; the loop calls again when it has.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            lineDown(n == 0 ? std::string("the line hung up") : std::strerror(errno));
            return;
        }
    }
    if (events & (EPOLLHUP | EPOLLERR)) {
        lineDown("the line hung up");
        return;
    }
    if (events & EPOLLOUT) {
        writePort();
    }
}

// Called by the exchange, so a failure is only kept in writeFailure_: taking the line down here
// would abandon the exchange in the middle of its own call. What the port does not take goes to
// portOut_: if 16 of 20 bytes go, the last 4 are kept and EPOLLOUT is asked for.
void Server::write(const std::vector<uint8_t>& bytes) {
    // The frame first: its first byte on the wire is what a client waits for.
    if (portOut_.empty()) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(port_.fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                // A write that returns 0 sets no errno, so EIO stands for it.
                writeFailure_ = std::strerror(n < 0 ? errno : EIO);
                break;
            }
        }
        portOut_.assign(bytes.begin() + static_cast<long>(done), bytes.end());
    } else {
        // Older bytes are still waiting; these go behind them to keep the order on the wire.
        portOut_.insert(portOut_.end(), bytes.begin(), bytes.end());
    }
    if (!portOut_.empty() && !writeFailure_) {
        sd_event_source_set_io_events(portSource_, EPOLLIN | EPOLLOUT);
    }
    // The command is told to subscribers now, when it is sent, with this moment as its time, and
    // not when it was queued. Frames that only read the clock or the base carry no event and are
    // not told.
    auto it = frames_.find(exchange_->current());
    if (it != frames_.end() && it->second.event) {
        protocol::CommandEvent event = *it->second.event;
        event.time = now();
        broadcast(protocol::commandEventLine(event));
        log_.command(event);
    }
}

void Server::writePort() {
    while (!portOut_.empty()) {
        ssize_t n = ::write(port_.fd, portOut_.data(), portOut_.size());
        if (n > 0) {
            portOut_.erase(portOut_.begin(), portOut_.begin() + n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            writeFailure_ = std::strerror(n < 0 ? errno : EIO);
            return;
        }
    }
    // With nothing left to write EPOLLOUT must be off, or a port ready for output would wake the
    // loop without end.
    sd_event_source_set_io_events(portSource_, EPOLLIN);
}

// Settles what a callback has set going: the port, window, client and deadline callbacks, among
// others, end with it. A failed write comes first, since lineDown() abandons the exchange and so
// changes the deadline and the queue that the later steps look at.
void Server::afterExchange() {
    if (writeFailure_) {
        std::string why = *writeFailure_;
        writeFailure_.reset();
        lineDown(why);
    }
    std::optional<TimePoint> deadline = exchange_ ? exchange_->deadline() : std::nullopt;
    if (deadline && deadlineSource_ != nullptr) {
        sd_event_source_set_time(deadlineSource_, usecOf(*deadline));
        sd_event_source_set_enabled(deadlineSource_, SD_EVENT_ONESHOT);
    } else if (deadlineSource_ != nullptr) {
        sd_event_source_set_enabled(deadlineSource_, SD_EVENT_OFF);
    }
    showQueuePositions();
    // The stop is finished only once no exchange is under way, so a frame already begun gets its
    // answer or runs out its wait.
    if (stopping_ && !(exchange_ && exchange_->busy()) && finishSource_ != nullptr) {
        sd_event_source_set_enabled(finishSource_, SD_EVENT_ONESHOT);
    }
}

void Server::answer(const Answer& answer) {
    // A ticket that is not in frames_ has been dropped and there is no one to tell.
    auto it = frames_.find(answer.ticket);
    if (it == frames_.end()) {
        return;
    }
    // Taken out before anything else is called, as the calls below can change frames_.
    Frame frame = std::move(it->second);
    frames_.erase(it);
    // The believed state follows every direct command that was carried out, also when the client
    // that asked has gone.
    if (answer.outcome == Outcome::Done && frame.kind == Kind::Direct) {
        state_.applyCommand(frame.function, frame.hc, frame.mask);
        markDirty();
    }
    // The window's own frames are answered through its virtual interface. They have no entry in
    // clients_.
    if (window_ && frame.client == windowId_) {
        window_->answered(answer);
        afterWindow();
        return;
    }
    if (window_ && answer.outcome == Outcome::Done && frame.kind == Kind::Direct) {
        // The window sees it as another controller's command on the line.
        window_->command(frame.function, frame.hc, frame.mask, frame.level);
        afterWindow();
    }
    Client* client = clientOf(frame.client);
    if (client == nullptr) {
        return;  // gone: its request finished all the same
    }
    // The request is found by its sequence number. One that has left the list, or whose line is
    // already set, was answered before, by the failure of another of its frames or by the stop.
    auto pending = std::find_if(client->pending.begin(), client->pending.end(),
                                [&frame](const Pending& p) { return p.seq == frame.seq; });
    if (pending == client->pending.end() || !pending->line.empty()) {
        return;
    }
    Pending& p = *pending;
    std::optional<protocol::Error> error;
    switch (answer.outcome) {
        case Outcome::Done:
            // Counts the frames carried out. A request for units in two house codes has two
            // tickets: the first makes done 1 and sets no line, the second makes it 2 and the
            // request is answered.
            p.done++;
            if (frame.kind == Kind::Clock || frame.kind == Kind::Base) {
                uint16_t hours = 0, minutes = 0, days = 0;
                int16_t hc = 0;
                // A reply that is too short is caught before decode_clock_reply() may read it.
                // Clock and base requests have one frame, so they need no count.
                if (answer.reply.size() < CLOCK_REPLY_COUNTED ||
                    decode_clock_reply(answer.reply.data(), CLOCK_REPLY_COUNTED, &hours, &minutes,
                                       &days, &hc) != 0) {
                    error = protocol::Error{p.id, "bad-reply", "the interface's reply was garbled"};
                } else if (frame.kind == Kind::Clock) {
                    p.line =
                        protocol::clockLine(p.id, days, hours, minutes, static_cast<uint8_t>(hc));
                } else {
                    p.line = protocol::baseLine(p.id, static_cast<uint8_t>(hc));
                }
            } else if (p.done == p.tickets.size()) {
                p.line = protocol::doneLine(p.id);
            }
            break;
        case Outcome::NoAnswer:
        case Outcome::Dropped:  // a socket's requests set no answerBy: never dropped
            error = protocol::Error{p.id, "no-answer", "the interface did not answer in time"};
            break;
        case Outcome::LineDown:
            error = protocol::Error{
                p.id, "line-down",
                "the line to " + config_.paths.port.device + " is down: " + downReason_};
            break;
    }
    if (error) {
        p.line = protocol::errorLine(*error);
        // The frames still to go of this request are not sent.
        for (Ticket t : p.tickets) {
            // drop() is true only for a frame still in the queue, so one already with the exchange
            // keeps its entry in frames_.
            if (queue_.drop(t)) {
                frames_.erase(t);
            }
        }
    }
    // The line leaves now only if no earlier request of this client is still open.
    flushAnswers(*client);
}

void Server::report(const Report& report) {
    const auto& b = report.counted;
    // Byte 1 holds the function in its low half and the interface's own code of the house in its
    // high half, which housecode_unmap turns into the daemon's number. The mask comes low byte
    // first: b[2] = 0x00 and b[3] = 0x80 make 0x8000, unit 1.
    int function = b[1] & 0x0F;
    int hc = housecode_unmap[b[1] >> 4];
    uint16_t mask = static_cast<uint16_t>(b[3] * 256 + b[2]);
    state_.applyReport(function, hc, mask);
    markDirty();
    if (window_) {
        window_->lineReport(report);
        afterWindow();
    }
    protocol::ReportEvent event{now(), b, descriptionsOf(hc, mask)};
    broadcast(protocol::reportEventLine(event));
    log_.report(event);
}

// ----- The window's virtual port -----

namespace {

// The command's name for subscribers, by x10ctl's names.
const char* windowCommandName(int function, uint16_t mask) {
    // A mask of all sixteen units is told as the house command, even when the units were picked
    // one by one. "up" has no such form.
    const bool all = mask == 0xFFFF;
    switch (function) {
        case FUNC_ON:
            return all ? "all-on" : "on";
        case FUNC_OFF:
            return all ? "all-off" : "off";
        case FUNC_FADE:
            return all ? "all-lamps-fade" : "fade";
        case FUNC_DIM:
            return all ? "all-lamps-dim" : "dim";
        case FUNC_UP:
            return "up";
        default:
            return "direct";
    }
}

}  // namespace

void Server::openWindow() {
    const Paths& paths = config_.paths;
    // Without a port name there is no window. Then, and when the port cannot be made, window_
    // stays null, the other methods test for that, and the daemon serves its clients all the same.
    if (paths.portName.empty()) {
        return;
    }
    std::filesystem::path link = paths.socket.parent_path() / paths.portName;
    try {
        windowPort_ =
            std::make_unique<VirtualPort>(link, config_.system ? config_.group : std::nullopt);
    } catch (const std::exception& e) {
        log_.note(LOG_WARNING, std::string("no virtual port for the window: ") + e.what());
        return;
    }
    // Drawn from the clients' counter, so it equals no client's id. It is not put in clients_, so
    // clientOf() finds nothing for it.
    windowId_ = ++lastClient_;
    VirtualOwner& owner = *this;
    window_ = std::make_unique<VirtualInterface>(windowId_, owner);
    window_->setLineUp(lineUp_);
    sd_event_add_time(event_, &windowQuietSource_, CLOCK_MONOTONIC, 0, kDeadlineAccuracyUsec,
                      onWindowQuiet, this);
    sd_event_source_set_enabled(windowQuietSource_, SD_EVENT_OFF);
    watchWindow();
    log_.note(LOG_INFO,
              "the window's virtual port " + link.string() + " is " + windowPort_->device());
}

void Server::watchWindow() {
    // The source is tied to one descriptor, so this is called again after renew(). It begins with
    // input only; flushWindow() adds output when something is kept.
    windowSource_ = sd_event_source_disable_unref(windowSource_);
    sd_event_add_io(event_, &windowSource_, windowPort_->fd(), EPOLLIN, onWindow, this);
}

void Server::windowEvent(uint32_t events) {
    // Read even when the window has hung up, so its last frames are still taken.
    std::vector<uint8_t> bytes = windowPort_->read();
    if (windowPort_->takeFlush()) {
        // The window has emptied its input queue: what is kept for it was
        // on its way there, and goes too (before the frames just read are
        // answered).
        windowOut_.clear();
    }
    if (!bytes.empty()) {
        window_->feed(bytes, SteadyClock::now());
        // feed() may have queued frames without starting them; an idle line takes the first one
        // now.
        if (exchange_) {
            exchange_->poll(SteadyClock::now());
        }
    }
    if (events & (EPOLLHUP | EPOLLERR)) {
        // The window has closed its port, or died: a fresh one for the next,
        // with nothing of the old one's left set. Its request under way ends
        // as it ends, answered to no one; what was kept for it goes.
        window_->reset();
        windowOut_.clear();
        windowDropNoted_ = false;
        windowSource_ = sd_event_source_disable_unref(windowSource_);
        try {
            // If this throws, windowSource_ stays null, so the window is no longer watched and
            // flushWindow() leaves the source alone.
            windowPort_->renew();
        } catch (const std::exception& e) {
            log_.note(LOG_WARNING, std::string("no fresh virtual port: ") + e.what());
            return;
        }
        watchWindow();
    } else {
        flushWindow();  // the port may take more, or nothing is kept any more
    }
    afterWindow();
}

void Server::afterWindow() {
    // Sets the quiet timer to the deadline window_ has now, or switches it off. It has to follow
    // each call that may change that deadline, such as command() or lineReport().
    if (windowQuietSource_ == nullptr || !window_) {
        return;
    }
    if (auto due = window_->deadline()) {
        sd_event_source_set_time(windowQuietSource_, usecOf(*due));
        sd_event_source_set_enabled(windowQuietSource_, SD_EVENT_ONESHOT);
    } else {
        sd_event_source_set_enabled(windowQuietSource_, SD_EVENT_OFF);
    }
}

void Server::writeWindow(const std::vector<uint8_t>& bytes, WindowMessage kind) {
    // Whole messages only: what the port does not take now is kept and
    // written when it can take more. The line never waits for the window.
    if (!windowPort_) {
        return;
    }
    // push() returns more than 0 when older messages had to go. That is noted once for each
    // window; windowDropNoted_ is cleared when the window closes.
    if (windowOut_.push(bytes, kind) > 0 && !windowDropNoted_) {
        windowDropNoted_ = true;
        log_.note(LOG_NOTICE,
                  "the window has stopped reading its port: its oldest reports are "
                  "dropped, to keep no more than " +
                      std::to_string(WindowOutput::kMaxKept / 1024) + " KiB for it");
    }
    flushWindow();
}

void Server::flushWindow() {
    windowOut_.flush(
        [this](const uint8_t* bytes, size_t count) { return windowPort_->write(bytes, count); });
    if (windowSource_ != nullptr) {
        // Output is watched only while something is kept, or a port ready to take more would wake
        // the loop constantly. The events are compared first, to spare a system call when nothing
        // changes.
        const uint32_t events = windowOut_.empty() ? static_cast<uint32_t>(EPOLLIN)
                                                   : static_cast<uint32_t>(EPOLLIN | EPOLLOUT);
        uint32_t now = 0;
        if (sd_event_source_get_io_events(windowSource_, &now) < 0 || now != events) {
            sd_event_source_set_io_events(windowSource_, events);
        }
    }
}

Ticket Server::queue(Request request) {
    // Builds the record for a frame of the window, with sequence number 0 as no pending request
    // belongs to it. The level is the high half of byte 17, so 0x53 gives 5; a shorter frame gives
    // 0.
    Frame frame{
        windowId_,    0,
        Kind::Direct, request.function,
        request.hc,   request.mask,
        std::nullopt, static_cast<int>(request.frame.size() > 17 ? request.frame[17] >> 4 : 0)};
    protocol::CommandEvent event;
    event.source = "window";
    const uint8_t command = request.frame.size() > 16 ? request.frame[16] : 0;
    if (request.expect == Expect::Direct) {
        event.command = windowCommandName(request.function, request.mask);
        event.hc = static_cast<uint8_t>(request.hc);
        event.mask = request.mask;
        event.descriptions = descriptionsOf(request.hc, request.mask);
        // The level is told for a dim alone, though the frame's record keeps it for the others as
        // well.
        if (request.function == FUNC_DIM) {
            event.level = static_cast<uint8_t>(frame.level);
        }
        frame.event = event;
    } else if (request.expect == Expect::Clock) {
        frame.kind = Kind::Clock;
    } else if (command == 0x02) {
        frame.kind = Kind::ClockSet;
        event.command = "clock-set";
        event.clock = protocol::ClockSetRequest::Setting{};
        event.clock->minutes = request.frame[17];
        event.clock->hours = request.frame[18];
        event.clock->days = request.frame[19];
        frame.event = event;
    } else {
        frame.kind = Kind::BaseSet;
        event.command = "base-set";
        event.base = housecode_unmap[request.frame[17] >> 4];
        frame.event = event;
    }
    // The frame's bytes were read above because push() takes the request away. The exchange is not
    // polled here: windowEvent() does so after feed(), when frames_ knows the ticket.
    Ticket ticket = queue_.push(std::move(request));
    frames_.emplace(ticket, std::move(frame));
    return ticket;
}

// ----- Clients -----

void Server::acceptClients() {
    for (;;) {
        // Takes every connection waiting, until accept4() reports EAGAIN. A client that left
        // before its turn (ECONNABORTED) is passed over.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                log_.note(LOG_WARNING,
                          std::string("cannot take a connection: ") + std::strerror(errno));
            }
            return;
        }
        std::optional<PeerCredentials> peer = peerOf(fd);
        // A peer whose credentials cannot be read is refused like one that is not admitted. The
        // group counts only for a system daemon.
        if (!peer || !admitted(*peer, ::geteuid(), config_.system ? config_.group : std::nullopt)) {
            log_.note(LOG_NOTICE, peer
                                      ? "refused a connection of uid " + std::to_string(peer->uid) +
                                            " pid " + std::to_string(peer->pid)
                                      : std::string("refused a connection of unknown credentials"));
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->id = ++lastClient_;
        client->fd = fd;
        client->peer = *peer;
        client->source_name = sourceOf(*peer);
        client->owner = this;
        // The callback is given a raw pointer. It stays valid because the Client is on the heap
        // and keeps its address when the map takes it, and forget() releases the source before
        // erasing it.
        if (sd_event_add_io(event_, &client->source, fd, EPOLLIN, onClient, client.get()) < 0) {
            ::close(fd);
            continue;
        }
        clients_.emplace(client->id, std::move(client));
    }
}

ClientId Server::addLocalClient(std::string sourceName, LineSink sink) {
    // A local client has no event source, and its negative fd tells it from a socket client. Its
    // lines go to the sink straight from send().
    auto client = std::make_unique<Client>();
    client->id = ++lastClient_;
    client->owner = this;
    client->source_name = std::move(sourceName);
    client->sink = std::move(sink);
    const ClientId id = client->id;
    clients_.emplace(id, std::move(client));
    return id;
}

void Server::submit(ClientId id, protocol::Request request) {
    // An unknown or dropped id is ignored without an answer. For a known one the sink may be
    // called before this returns.
    if (Client* client = clientOf(id)) {
        handleRequest(*client, std::move(request));
    }
}

void Server::removeLocalClient(ClientId id) {
    if (Client* client = clientOf(id)) {
        // The sink goes first, so no later line can call into an owner that is being destroyed.
        // The record itself is erased from the loop.
        client->sink = nullptr;
        drop(*client, {});
    }
}

Server::Client* Server::clientOf(ClientId id) {
    // A client marked dead counts as gone, though its record stays until it is reaped.
    auto it = clients_.find(id);
    return it == clients_.end() || it->second->dead ? nullptr : it->second.get();
}

void Server::clientEvent(Client& client, uint32_t events) {
    // forget() destroys the client, so nothing may touch it after that call. A peer that has only
    // finished sending shows as a recv() of 0 instead.
    if (events & (EPOLLHUP | EPOLLERR)) {
        // Gone both ways: nothing it asked can reach it any more.
        forget(client.id);
        return;
    }
    auto sink = [this, &client](protocol::Parsed&& parsed) {
        // One read can hold several requests, and answering the first can drop the client.
        if (!client.dead) {
            handle(client, std::move(parsed));
        }
    };
    if (events & EPOLLIN) {
        static char buffer[64 * 1024];
        // Up to 16 reads of 64 KiB, 1 MiB in a turn. What is left stays in the socket, and the
        // loop reports it again.
        for (int turn = 0; turn < kReadsPerTurn && !client.dead; turn++) {
            ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                client.reader.feed(std::string_view(buffer, static_cast<size_t>(n)), sink);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n < 0) {
                forget(client.id);
                return;
            }
            // The client has said all it will; it still gets its answers.
            client.reader.finish(sink);
            // Makes updateClientEvents() stop watching for input; the end of the stream would
            // otherwise be reported without end.
            client.readEnded = true;
            flushAnswers(client);
            break;
        }
    }
    if ((events & EPOLLOUT) && !client.dead) {
        writeClient(client);
    }
    if (!client.dead) {
        updateClientEvents(client);
    }
}

void Server::handle(Client& client, protocol::Parsed&& parsed) {
    // A line that cannot be parsed takes its place in the pending list too, so its error does not
    // overtake the answers to earlier requests.
    if (auto* error = std::get_if<protocol::Error>(&parsed)) {
        Pending p;
        p.seq = ++lastSeq_;
        p.id = error->id;
        p.line = protocol::errorLine(*error);
        client.pending.push_back(std::move(p));
        flushAnswers(client);
        return;
    }
    handleRequest(client, std::get<protocol::Request>(std::move(parsed)));
}

void Server::handleRequest(Client& client, protocol::Request&& request) {
    // Requests that need no line are answered first, so they work while the daemon is stopping or
    // the line is down. The rest are turned into frames in local lists and queued together at the
    // end: one unknown unit among five fails the request before anything is sent.
    Pending p;
    p.seq = ++lastSeq_;
    p.id = request.id;
    // Moves p into the list, so the request must be left at once after answerNow() or fail().
    auto answerNow = [&](std::string line) {
        p.line = std::move(line);
        client.pending.push_back(std::move(p));
        flushAnswers(client);
    };
    auto fail = [&](const char* code, const std::string& message) {
        answerNow(protocol::errorLine(protocol::Error{request.id, code, message}));
    };

    if (std::holds_alternative<protocol::StateRequest>(request.command)) {
        std::vector<protocol::UnitState> units;
        for (const ProfileUnit& u : config_.profile.units) {
            units.push_back({u.hc, u.unit, u.descr, u.type, state_.on(u.hc, u.unit) ? "on" : "off",
                             std::nullopt});
        }
        answerNow(protocol::stateLine(request.id, units));
        return;
    }
    if (std::holds_alternative<protocol::SubscribeRequest>(request.command)) {
        client.subscribed = true;
        answerNow(protocol::doneLine(request.id));
        return;
    }
    if (auto* schedule = std::get_if<protocol::ScheduleRequest>(&request.command)) {
        if (scheduleAnswer_) {
            answerNow(scheduleAnswer_(request.id, *schedule));
        } else {
            fail("no-schedule", "this daemon runs no schedule");
        }
        return;
    }
    if (stopping_) {
        fail("stopping", "the daemon is stopping");
        return;
    }
    // Past this point the line is up, so exchange_ exists and the poll at the end may use it.
    if (!lineUp_) {
        fail("line-down", "the line to " + config_.paths.port.device + " is down: " + downReason_);
        return;
    }

    const std::string name = protocol::commandName(request.command);
    std::vector<Request> requests;
    std::vector<Frame> frames;
    auto commandEvent = [&]() {
        protocol::CommandEvent event;
        event.source = client.source_name;
        event.command = name;
        return event;
    };
    auto direct = [&](Command command, uint8_t hc, uint16_t mask, uint8_t level, bool withLevel) {
        // The record and the event take the function and the mask from the finished request, so
        // the state and the subscribers get what is really sent.
        Request r = directRequest(client.id, command, hc, mask, level);
        protocol::CommandEvent event = commandEvent();
        event.hc = hc;
        event.mask = r.mask;
        event.descriptions = descriptionsOf(hc, r.mask);
        if (withLevel) {
            event.level = level;
        }
        frames.push_back(
            Frame{client.id, p.seq, Kind::Direct, r.function, hc, r.mask, event, level});
        requests.push_back(std::move(r));
    };

    if (auto* units = std::get_if<protocol::UnitRequest>(&request.command)) {
        // One frame for each house code, in the order the house codes first come.
        std::vector<std::pair<uint8_t, uint16_t>> masks;
        for (const protocol::UnitArg& arg : units->units) {
            UnitLookup found = findUnit(arg.given, config_.profile);
            if (found.result == UnitLookup::Result::Unknown) {
                fail("unknown-unit", found.message);
                return;
            }
            if (found.result == UnitLookup::Result::Ambiguous) {
                fail("ambiguous-unit", found.message);
                return;
            }
            // A1, C2 and A3 give two frames: house A with 0x8000 | 0x2000 = 0xA000, then house C
            // with 0x4000. A unit given twice sets the same bit and changes nothing.
            auto it = std::find_if(masks.begin(), masks.end(),
                                   [&found](const auto& m) { return m.first == found.unit.hc; });
            if (it == masks.end()) {
                masks.emplace_back(found.unit.hc, 0);
                it = masks.end() - 1;
            }
            it->second |= maskBit(found.unit.unit);
        }
        const bool dim = units->verb == protocol::UnitRequest::Verb::Dim;
        for (const auto& [hc, mask] : masks) {
            direct(commandOf(units->verb), hc, mask, units->level, dim);
        }
    } else if (auto* house = std::get_if<protocol::HouseRequest>(&request.command)) {
        const bool dim = house->verb == protocol::HouseRequest::Verb::AllLampsDim;
        direct(commandOf(house->verb), house->hc, 0xFFFF, house->level, dim);
    } else if (std::holds_alternative<protocol::ClockRequest>(request.command) ||
               std::holds_alternative<protocol::BaseRequest>(request.command)) {
        // The base house code comes with the clock.
        Kind kind = std::holds_alternative<protocol::ClockRequest>(request.command) ? Kind::Clock
                                                                                    : Kind::Base;
        // Clock and base send the same frame; the kind tells answer() which part of the reply to
        // give.
        frames.push_back(Frame{client.id, p.seq, kind, 0, 0, 0, std::nullopt});
        requests.push_back(clockRequest(client.id));
    } else if (auto* set = std::get_if<protocol::ClockSetRequest>(&request.command)) {
        protocol::ClockSetRequest::Setting at;
        if (set->at) {
            at = *set->at;
        } else {
            // The daemon's local time, the seconds dropped; Sunday is bit 6.
            std::time_t seconds = std::time(nullptr);
            std::tm t{};
            localtime_r(&seconds, &t);
            at.hours = static_cast<uint16_t>(t.tm_hour);
            at.minutes = static_cast<uint16_t>(t.tm_min);
            // tm_wday counts from Sunday as 0: Monday gives (1 + 6) % 7 = 0, so 0x01, and
            // Wednesday gives bit 2, so 0x04.
            at.days = static_cast<uint16_t>(1u << ((t.tm_wday + 6) % 7));
        }
        protocol::CommandEvent event = commandEvent();
        event.clock = at;
        frames.push_back(Frame{client.id, p.seq, Kind::ClockSet, 0, 0, 0, event});
        requests.push_back(clockSetRequest(client.id, at.hours, at.minutes, at.days));
    } else if (auto* base = std::get_if<protocol::BaseSetRequest>(&request.command)) {
        // As the window does: the profile first, then the frame.
        if (auto problem = writeBase(config_.profile.file, static_cast<char>('A' + base->hc))) {
            log_.note(LOG_WARNING,
                      "cannot save " + config_.profile.file.string() + ": " + *problem);
        }
        protocol::CommandEvent event = commandEvent();
        event.base = base->hc;
        frames.push_back(Frame{client.id, p.seq, Kind::BaseSet, 0, 0, 0, event});
        requests.push_back(baseRequest(client.id, base->hc));
    }
    p.kind = frames.front().kind;
    // frames and requests run side by side, one frame for each request. The tickets are kept in
    // the order of sending, which lets tickets[done] mean the next frame to go.
    for (size_t i = 0; i < requests.size(); i++) {
        Ticket t = queue_.push(std::move(requests[i]));
        p.tickets.push_back(t);
        frames_.emplace(t, std::move(frames[i]));
    }
    client.pending.push_back(std::move(p));
    // Polled only after the pending entry and the frames are stored, because the exchange may call
    // write() or answer() at once and both look there.
    exchange_->poll(SteadyClock::now());
}

void Server::showQueuePositions() {
    // Tells each waiting client how many frames come before its next one, counting the one under
    // way: two ahead in the queue and a busy line give 3. It is sent only when the number differs
    // from the last one shown, and never for 0. These lines do not wait their turn behind open
    // answers.
    const bool busy = exchange_ && exchange_->busy();
    const Ticket current = busy ? exchange_->current() : 0;
    for (auto& [id, client] : clients_) {
        if (client->dead) {
            continue;
        }
        for (Pending& p : client->pending) {
            if (!p.line.empty() || p.done >= p.tickets.size()) {
                continue;
            }
            Ticket next = p.tickets[p.done];
            if (next == current) {
                continue;  // under way
            }
            std::optional<size_t> ahead = queue_.ahead(next);
            if (!ahead) {
                continue;
            }
            size_t count = *ahead + (busy ? 1 : 0);
            if (count > 0 && p.shownAhead != count) {
                p.shownAhead = count;
                send(*client, protocol::queuedLine(p.id, count));
                // send() may have dropped the client. Its record is still there, as only the reap
                // erases it, so going on through clients_ is allowed.
                if (client->dead) {
                    break;
                }
            }
        }
    }
}

void Server::flushAnswers(Client& client) {
    // Stops at the first request with no line yet: a state request asked after a slow "on" is
    // answered after it. The line is taken out of the list before send(), which may drop the
    // client or, through a sink, bring a new request.
    while (!client.dead && !client.pending.empty() && !client.pending.front().line.empty()) {
        std::string line = std::move(client.pending.front().line);
        client.pending.pop_front();
        send(client, line);
    }
    // A subscriber is kept after it has finished sending, since events can still reach it.
    if (!client.dead && client.readEnded && client.pending.empty() && !client.subscribed &&
        client.sent == client.out.size()) {
        // It asked all it will and has every answer.
        client.dead = true;
        doomed_.push_back(client.id);
        sd_event_source_set_enabled(reapSource_, SD_EVENT_ONESHOT);
    }
}

void Server::send(Client& client, const std::string& text) {
    if (client.dead) {
        return;
    }
    if (client.sink) {
        client.sink(text);
        return;
    }
    // Written at once, and what the socket does not take stays in out. The limit applies to what
    // is left after that try, so a long answer to a client that reads is no reason to drop it.
    client.out += text;
    writeClient(client);
    if (!client.dead && client.out.size() - client.sent > kMaxUnsent) {
        drop(client, "it stopped reading and its unsent answers passed 256 KiB");
    }
}

void Server::writeClient(Client& client) {
    while (client.sent < client.out.size()) {
        ssize_t n = ::send(client.fd, client.out.data() + client.sent,
                           client.out.size() - client.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // sent is an offset into out, so a partial write needs no moving of bytes. The part
        // already sent is cut off when all has gone or when it has grown past kMaxUnsent.
        if (n > 0) {
            client.sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            drop(client, {});  // it has gone
            return;
        }
    }
    if (client.sent == client.out.size()) {
        client.out.clear();
        client.sent = 0;
    } else if (client.sent > kMaxUnsent) {
        client.out.erase(0, client.sent);
        client.sent = 0;
    }
    updateClientEvents(client);
}

void Server::updateClientEvents(Client& client) {
    // Input is watched until the client ends its side, output only while something is unsent. A
    // local client has no source to set.
    if (client.dead || client.source == nullptr) {
        return;
    }
    uint32_t events = (client.readEnded ? 0u : static_cast<uint32_t>(EPOLLIN)) |
                      (client.sent < client.out.size() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    uint32_t now = 0;
    if (sd_event_source_get_io_events(client.source, &now) >= 0 && now == events) {
        return;
    }
    sd_event_source_set_io_events(client.source, events);
}

void Server::drop(Client& client, const std::string& why) {
    if (client.dead) {
        return;
    }
    if (!why.empty()) {
        log_.note(LOG_NOTICE, "dropped the client " + client.source_name + ": " + why);
    }
    // Only marks the client. Callers may hold a reference to it or be walking through clients_, so
    // erasing is left to the reap source in a later turn.
    client.dead = true;
    sd_event_source_set_enabled(client.source, SD_EVENT_OFF);
    doomed_.push_back(client.id);
    sd_event_source_set_enabled(reapSource_, SD_EVENT_ONESHOT);
}

void Server::forget(ClientId id) {
    // Destroys the client at once, so no reference to it may be used afterwards. An id already
    // gone is accepted, which makes a second mention in doomed_ harmless.
    auto it = clients_.find(id);
    if (it == clients_.end()) {
        return;
    }
    Client& client = *it->second;
    // Its waiting requests go unsent; the one under way finishes undisturbed.
    queue_.forgetClient(id);
    const Ticket current = exchange_ ? exchange_->current() : 0;
    for (const Pending& p : client.pending) {
        for (Ticket t : p.tickets) {
            // The frame under way keeps its record, so that answer() can still apply it to the
            // believed state.
            if (t != current) {
                frames_.erase(t);
            }
        }
    }
    sd_event_source_disable_unref(client.source);
    if (client.fd >= 0) {
        ::close(client.fd);
    }
    const bool socketClient = client.fd >= 0;
    clients_.erase(it);
    // The daemon's own clients (the schedule, MQTT) stay for its life: the
    // last socket client gone is what counts.
    if (socketClient && std::none_of(clients_.begin(), clients_.end(),
                                     [](const auto& c) { return c.second->fd >= 0; })) {
        // The memory of many clients gone goes back to the system.
        ::malloc_trim(0);
    }
}

void Server::reapClients() {
    std::vector<ClientId> doomed;
    // The list is emptied first, so clients dropped by showQueuePositions() below are collected
    // for another turn. The positions are shown anew because the requests forgotten here may have
    // been ahead of others.
    doomed.swap(doomed_);
    for (ClientId id : doomed) {
        forget(id);
    }
    showQueuePositions();
}

// ----- Events -----

void Server::broadcast(const std::string& line) {
    for (auto& [id, client] : clients_) {
        // Dropping a subscriber in send() only marks it, so the walk stays valid.
        if (client->subscribed && !client->dead) {
            send(*client, line);
        }
    }
}

std::string Server::now() const {
    // The wall clock, for people and logs; deadlines are kept on SteadyClock, which does not jump.
    return protocol::eventTime(std::chrono::system_clock::now());
}

std::string Server::describeUnit(int hc, int unit) const {
    for (const ProfileUnit& u : config_.profile.units) {
        if (u.hc == hc && u.unit == unit) {
            return u.descr;
        }
    }
    return {};
}

std::vector<std::string> Server::descriptionsOf(int hc, uint16_t mask) const {
    std::vector<std::string> descriptions;
    for (int unit = 1; unit <= 16; unit++) {
        // One entry for each unit in the mask, from unit 1 up, so 0xA000 gives two, for units 1
        // and 3. A unit that the profile lacks gives an empty string, which keeps the list in step
        // with the mask.
        if (mask & maskBit(unit)) {
            descriptions.push_back(describeUnit(hc, unit));
        }
    }
    return descriptions;
}

// ----- The state file and the stop -----

void Server::useProfile(Profile profile) {
    // The believed state is built anew from the new profile's units, and the word of each of the
    // sixteen house codes is carried over, so a new profile does not forget what is on.
    BelievedState fresh(profile.units);
    for (int hc = 0; hc < 16; hc++) {
        fresh.setWord(hc, state_.word(hc));
    }
    state_ = std::move(fresh);
    profile.port = config_.profile.port;  // the line stays the one opened
    config_.profile = std::move(profile);
}

void Server::markDirty() {
    // Listeners hear of each change at once; only the file waits.
    for (const auto& listener : stateListeners_) {
        listener();
    }
    // The changes of a second go to the disk together: a flush to the disk
    // can take milliseconds, which the line does not wait for each time.
    int enabled = SD_EVENT_OFF;
    // A timer already running is not put off. Changes at 0, 0.3 and 0.9 s are saved together about
    // a second after the first, and a steady stream of them cannot hold the save back.
    if (saveSource_ != nullptr && sd_event_source_get_enabled(saveSource_, &enabled) >= 0 &&
        enabled == SD_EVENT_OFF) {
        sd_event_source_set_time_relative(saveSource_, kSaveDelayUsec);
        sd_event_source_set_enabled(saveSource_, SD_EVENT_ONESHOT);
    }
}

void Server::saveState() {
    const std::filesystem::path& file = config_.paths.state;
    std::error_code error;
    if (file.has_parent_path()) {
        // An error here is not looked at: if the directory is missing, save() fails and its reason
        // is logged.
        std::filesystem::create_directories(file.parent_path(), error);
    }
    if (auto why = state_.save(file)) {
        log_.note(LOG_WARNING, *why);
    }
}

void Server::stop() {
    // A second signal changes nothing. This only begins the stop: afterExchange() enables
    // finishSource_ once the exchange is no longer busy.
    if (stopping_) {
        return;
    }
    stopping_ = true;
    sd_notify(0, "STOPPING=1\nSTATUS=stopping");
    log_.note(LOG_INFO, "stopping");
    // No one new: the socket goes.
    listenSource_ = sd_event_source_disable_unref(listenSource_);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(config_.paths.socket.c_str());
    }
    reopenSource_ = sd_event_source_disable_unref(reopenSource_);
    // The waiting requests are not sent; the one under way ends within its wait.
    while (auto next = queue_.pop()) {
        auto it = frames_.find(next->ticket);
        if (it == frames_.end()) {
            continue;
        }
        // A frame from the window has no client and is skipped below. A request with several
        // frames gets one error, since after the first its line is set or it has left the list.
        Frame frame = std::move(it->second);
        frames_.erase(it);
        Client* client = clientOf(frame.client);
        if (client == nullptr) {
            continue;
        }
        for (Pending& p : client->pending) {
            if (p.seq == frame.seq && p.line.empty()) {
                p.line = protocol::errorLine(
                    protocol::Error{p.id, "stopping", "the daemon is stopping"});
            }
        }
        flushAnswers(*client);
    }
}

void Server::finishStop() {
    // Runs from the loop with no exchange under way, so the port can be closed here.
    if (finished_) {
        return;
    }
    finished_ = true;
    portSource_ = sd_event_source_disable_unref(portSource_);
    // A pseudo-terminal has no wire to wait for, and with the line already down there is no
    // descriptor.
    if (port_.fd >= 0 && !port_.pseudoTerminal) {
        // Let the last frame leave before the line closes.
        ::tcdrain(port_.fd);
    }
    closePort(port_);
    lineUp_ = false;
    // Saved now, because a save timer still running would not fire after the loop ends.
    saveState();
    for (auto& [id, client] : clients_) {
        if (!client->dead) {
            // One last try for each client, without waiting; what the socket does not take now is
            // lost with the process.
            writeClient(*client);
        }
    }
    log_.note(LOG_INFO, "stopped");
    // Ends sd_event_loop(), so run() returns 0.
    sd_event_exit(event_, 0);
}

void Server::notifyStatus() {
    const Paths& paths = config_.paths;
    std::string status = lineUp_ ? "serving " + paths.port.label() + " on " + paths.socket.string()
                                 : "the line to " + paths.port.device + " is down: " + downReason_;
    sd_notify(0, ("STATUS=" + status).c_str());
}

// ----- The loop's callbacks -----

int Server::onPort(sd_event_source*, int, uint32_t revents, void* self) {
    // The callbacks return 0 throughout, as sd-event disables a source whose handler returns a
    // negative value.
    auto* server = static_cast<Server*>(self);
    server->portReadable(revents);
    server->afterExchange();
    return 0;
}

int Server::onWindow(sd_event_source*, int, uint32_t revents, void* self) {
    auto* server = static_cast<Server*>(self);
    server->windowEvent(revents);
    server->afterExchange();
    return 0;
}

int Server::onWindowQuiet(sd_event_source*, uint64_t, void* self) {
    auto* server = static_cast<Server*>(self);
    // The quiet timer is made after window_, so the window exists whenever this fires.
    server->window_->poll(SteadyClock::now());
    server->afterWindow();
    return 0;
}

int Server::onListen(sd_event_source*, int, uint32_t, void* self) {
    static_cast<Server*>(self)->acceptClients();
    return 0;
}

int Server::onClient(sd_event_source*, int, uint32_t revents, void* self) {
    auto* client = static_cast<Client*>(self);
    // Read before clientEvent(), after which the client may no longer exist.
    Server* server = client->owner;
    server->clientEvent(*client, revents);  // may forget the client
    server->afterExchange();
    return 0;
}

int Server::onDeadline(sd_event_source*, uint64_t, void* self) {
    auto* server = static_cast<Server*>(self);
    // Null until the port has opened for the first time.
    if (server->exchange_) {
        server->exchange_->poll(SteadyClock::now());
    }
    server->afterExchange();
    return 0;
}

int Server::onReopen(sd_event_source*, uint64_t, void* self) {
    auto* server = static_cast<Server*>(self);
    if (!server->lineUp_ && !server->stopping_) {
        server->openLine(false, nullptr);
        // The window may have queued frames that still wait; the poll starts them on the new line.
        // If the port did not open, openLine() has set the next try.
        if (server->lineUp_) {
            server->exchange_->poll(SteadyClock::now());
        }
    }
    server->afterExchange();
    return 0;
}

int Server::onSignal(sd_event_source*, const struct signalfd_siginfo* info, void* self) {
    auto* server = static_cast<Server*>(self);
    if (info->ssi_signo == SIGHUP) {
        // The log file is opened again before the listeners run, so what they note goes to the new
        // one.
        if (auto why = server->log_.reopen()) {
            server->log_.note(LOG_WARNING, "cannot open the log file again: " + *why);
        }
        for (const auto& listener : server->hangupListeners_) {
            listener();
        }
        server->afterExchange();
        return 0;
    }
    // SIGTERM and SIGINT both come here. With an idle line, afterExchange() asks for the finish at
    // once.
    server->stop();
    server->afterExchange();
    return 0;
}

int Server::onSave(sd_event_source*, uint64_t, void* self) {
    static_cast<Server*>(self)->saveState();
    return 0;
}

int Server::onReap(sd_event_source*, void* self) {
    auto* server = static_cast<Server*>(self);
    // Runs in its own turn of the loop, when no caller still holds a client that is about to be
    // erased.
    server->reapClients();
    server->afterExchange();
    return 0;
}

int Server::onFinish(sd_event_source*, void* self) {
    static_cast<Server*>(self)->finishStop();
    return 0;
}

}  // namespace x10d
