// x10d's server: one sd-event loop over the port, the listening socket and
// every client, the exchange's deadline, the reopening of a line that has
// gone, the signals and the watchdog.
#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "exchange.h"
#include "log.h"
#include "options.h"
#include "port.h"
#include "profile.h"
#include "protocol.h"
#include "queue.h"
#include "sockets.h"
#include "state.h"
#include "virtual.h"
#include "virtual_port.h"
#include "window_output.h"

struct sd_event;
struct sd_event_source;
struct signalfd_siginfo;

namespace x10d {

struct ServerConfig {
    Profile profile;
    Paths paths;
    bool system = false;
    std::optional<gid_t> group;  // whose members may connect (the system's daemon)
};

// How the daemon ended its start, when it could not start.
struct StartFailure {
    int status = 1;
    std::string message;
};

class Server : private ExchangeOwner, private VirtualOwner {
  public:
    Server(ServerConfig config, Log& log);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loads the state, makes the socket and opens the port (a port that is
    // not there yet, or held by a program other than x10d, is a line down,
    // opened again every 2 s). The failure that ends the start: another
    // daemon answers on the socket or holds the port (3), the socket cannot
    // be made (3), anything else (1).
    std::optional<StartFailure> start();
    // Runs until SIGTERM or SIGINT has stopped the daemon; its exit status.
    int run();

    // A client's unsent output past this drops it: the line never waits
    // for a client.
    static constexpr size_t kMaxUnsent = size_t{256} * 1024;

    // A client inside the daemon (the MQTT bridge, the schedule). What it
    // asks goes into the one queue as a socket client's requests do, its
    // commands told to subscribers under `sourceName`; every line it would
    // read from the socket (its answers, its "queued" lines and, once it has
    // subscribed, the events) is handed to `sink` on the loop's thread, at
    // once and in order. The sink may submit further requests.
    using LineSink = std::function<void(const std::string& line)>;
    ClientId addLocalClient(std::string sourceName, LineSink sink);
    // A request of a local client, as a socket client's line would give it.
    void submit(ClientId client, protocol::Request request);
    // The client gone: its waiting requests are dropped unsent, the one
    // under way finishes; its sink is not called again.
    void removeLocalClient(ClientId client);

    // The answer line of a schedule request, made by the daemon's schedule;
    // without one such a request is answered with the error no-schedule.
    using ScheduleAnswer =
        std::function<std::string(const protocol::Id&, const protocol::ScheduleRequest&)>;
    void setScheduleAnswer(ScheduleAnswer answer) { scheduleAnswer_ = std::move(answer); }
    // The loop, for the event sources of the daemon's own clients.
    sd_event* loop() const { return event_; }
    const Profile& profile() const { return config_.profile; }
    const BelievedState& believed() const { return state_; }
    bool lineUp() const { return lineUp_; }
    // X10.INI read again (the window edits it without telling the daemon):
    // the units' descriptions and types from now on; what every address is
    // believed to be stays.
    void useProfile(Profile profile);
    // Called on the loop's thread each time the believed state has changed.
    void onStateChange(std::function<void()> listener) {
        stateListeners_.push_back(std::move(listener));
    }
    // Called on the loop's thread on SIGHUP, after the log file is opened again.
    void onHangup(std::function<void()> listener) {
        hangupListeners_.push_back(std::move(listener));
    }

  private:
    enum class Kind { Direct, Clock, Base, ClockSet, BaseSet };

    // The answer a client waits for, in the order its requests came.
    struct Pending {
        uint64_t seq = 0;
        protocol::Id id;
        std::string line;  // the answer once it is known
        Kind kind = Kind::Direct;
        std::vector<Ticket> tickets;  // its frames, in their order
        size_t done = 0;              // frames answered
        std::optional<size_t> shownAhead;
    };

    struct Client {
        Server* owner = nullptr;
        ClientId id = 0;
        int fd = -1;
        sd_event_source* source = nullptr;
        PeerCredentials peer;
        std::string source_name;
        LineSink sink;  // a local client's lines; a socket client's go to fd
        protocol::RequestReader reader;
        std::string out;  // written to the socket from `sent` on
        size_t sent = 0;
        bool subscribed = false;
        bool readEnded = false;
        bool dead = false;
        std::deque<Pending> pending;
    };

    // A frame queued: whose, for which answer, and what it does.
    struct Frame {
        ClientId client = 0;
        uint64_t seq = 0;
        Kind kind = Kind::Direct;
        int function = 0;
        int hc = 0;
        uint16_t mask = 0;
        std::optional<protocol::CommandEvent> event;  // what subscribers are told when it goes
        int level = 0;
    };

    // ExchangeOwner
    void write(const std::vector<uint8_t>& bytes) override;
    void answer(const Answer& answer) override;
    void report(const Report& report) override;

    // VirtualOwner
    void writeWindow(const std::vector<uint8_t>& bytes, WindowMessage kind) override;
    Ticket queue(Request request) override;

    // The window's virtual port.
    void openWindow();
    void windowEvent(uint32_t events);
    void watchWindow();
    void flushWindow();
    void afterWindow();

    // The port.
    void openLine(bool atStart, std::optional<StartFailure>* failure);
    void lineDown(const std::string& reason);
    void scheduleReopen();
    void portReadable(uint32_t events);
    void writePort();
    void afterExchange();

    // Clients.
    void acceptClients();
    void clientEvent(Client& client, uint32_t events);
    void handle(Client& client, protocol::Parsed&& parsed);
    void handleRequest(Client& client, protocol::Request&& request);
    void queueFrames(Client& client, Pending pending, std::vector<Request> requests,
                     std::vector<Frame> frames);
    void ready(Client& client, uint64_t seq, std::string line);
    void flushAnswers(Client& client);
    void send(Client& client, const std::string& text);
    void writeClient(Client& client);
    void updateClientEvents(Client& client);
    void drop(Client& client, const std::string& why);
    void forget(ClientId id);
    void reapClients();
    void showQueuePositions();
    Client* clientOf(ClientId id);

    // Events.
    void broadcast(const std::string& line);
    std::string now() const;
    std::vector<std::string> descriptionsOf(int hc, uint16_t mask) const;
    std::string describeUnit(int hc, int unit) const;

    // The state file and the stop.
    void markDirty();
    void saveState();
    void stop();
    void finishStop();
    void notifyStatus();

    static int onPort(sd_event_source*, int, uint32_t revents, void* self);
    static int onWindow(sd_event_source*, int, uint32_t revents, void* self);
    static int onWindowQuiet(sd_event_source*, uint64_t, void* self);
    static int onListen(sd_event_source*, int, uint32_t revents, void* self);
    static int onClient(sd_event_source*, int, uint32_t revents, void* self);
    static int onDeadline(sd_event_source*, uint64_t, void* self);
    static int onReopen(sd_event_source*, uint64_t, void* self);
    static int onSignal(sd_event_source*, const struct signalfd_siginfo* info, void* self);
    static int onSave(sd_event_source*, uint64_t, void* self);
    static int onReap(sd_event_source*, void* self);
    static int onFinish(sd_event_source*, void* self);

    ServerConfig config_;
    Log& log_;
    BelievedState state_;
    RequestQueue queue_;
    std::unique_ptr<Exchange> exchange_;

    sd_event* event_ = nullptr;
    sd_event_source* portSource_ = nullptr;
    sd_event_source* listenSource_ = nullptr;
    sd_event_source* deadlineSource_ = nullptr;
    sd_event_source* reopenSource_ = nullptr;
    sd_event_source* saveSource_ = nullptr;
    sd_event_source* reapSource_ = nullptr;
    sd_event_source* finishSource_ = nullptr;
    std::vector<sd_event_source*> signalSources_;

    OpenedPort port_;
    bool lineUp_ = false;
    std::string downReason_;
    bool busyNoted_ = false;        // the port held by another program, told once
    std::vector<uint8_t> portOut_;  // the rest of a frame the line did not take at once
    std::optional<std::string> writeFailure_;

    int listenFd_ = -1;
    bool listening_ = false;
    std::map<ClientId, std::unique_ptr<Client>> clients_;
    std::vector<ClientId> doomed_;
    ClientId lastClient_ = 0;
    uint64_t lastSeq_ = 0;
    std::unordered_map<Ticket, Frame> frames_;

    // The window's virtual port and the interface's side of it.
    std::unique_ptr<VirtualPort> windowPort_;
    std::unique_ptr<VirtualInterface> window_;
    ClientId windowId_ = 0;
    sd_event_source* windowSource_ = nullptr;
    sd_event_source* windowQuietSource_ = nullptr;
    WindowOutput windowOut_;        // what its port has not taken yet
    bool windowDropNoted_ = false;  // reports dropped for this window, told once

    ScheduleAnswer scheduleAnswer_;

    bool stopping_ = false;
    bool finished_ = false;

    std::vector<std::function<void()>> stateListeners_;
    std::vector<std::function<void()>> hangupListeners_;
};

}  // namespace x10d
