#include "mqtt.h"

#include <mosquitto.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <syslog.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "log.h"
#include "mqtt_payload.h"
#include "server.h"

// libmosquitto's threads: "libmosquitto provides thread safe operation, with
// the exception of mosquitto_lib_init which is not thread safe" (mosquitto.h,
// Threads). The daemon relies on that for mosquitto_publish and
// mosquitto_subscribe called on its loop's thread while its network thread
// runs mosquitto_loop: each queues its packet under the client's own locks
// and wakes the network thread, which writes it (mosquitto_threaded_set
// tells libmosquitto that another thread runs its loop, so that the loop's
// thread never writes the socket itself). mosquitto_lib_init is called once,
// before any thread starts.
//
// The network thread is the daemon's own and not mosquitto_loop_start's:
// that one ends for good after some failures (a certificate refused, a
// protocol error), with nothing to tell the daemon, and its pauses are not
// the daemon's. Here the thread ends with every connection, whatever ended
// it, and says so; the loop starts the next one after its pause.

namespace x10d {

namespace {

constexpr int kKeepalive = 30;  // seconds
constexpr unsigned kReconnectFirst = 1, kReconnectMost = 30;

std::string trimmedLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

}  // namespace

MqttBridge::MqttBridge(Server& server, Log& log, MqttSettings settings,
                       std::optional<std::string> password, std::string portLabel)
    : server_(server),
      log_(log),
      settings_(std::move(settings)),
      portLabel_(std::move(portLabel)),
      password_(std::move(password)),
      profile_(server.profile()) {}

MqttBridge::~MqttBridge() {
    stop();
    if (network_.joinable()) {
        network_.join();
    }
    sd_event_source_disable_unref(retrySource_);
    if (mosq_ != nullptr) {
        mosquitto_destroy(mosq_);
        mosquitto_lib_cleanup();
    }
    if (client_ != 0) {
        server_.removeLocalClient(client_);
    }
    sd_event_source_disable_unref(inotifySource_);
    sd_event_source_disable_unref(wakeSource_);
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

std::string MqttBridge::brokerName() const {
    return settings_.host + ":" + std::to_string(settings_.port);
}

std::optional<std::string> MqttBridge::start() {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
        return "cannot make the MQTT client: " + std::string(std::strerror(errno));
    }
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_callback_set(mosq_, onConnect);
    mosquitto_disconnect_callback_set(mosq_, onDisconnect);
    mosquitto_message_callback_set(mosq_, onMessage);
    mosquitto_publish_callback_set(mosq_, onPublish);
    mosquitto_log_callback_set(mosq_, onLog);
    // A crash is seen too: the broker publishes the will when x10d is gone
    // without a word.
    const std::string status = settings_.prefix + "/status";
    int rc = mosquitto_will_set(mosq_, status.c_str(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        return "cannot set the MQTT last will: " + std::string(mosquitto_strerror(rc));
    }
    if (!settings_.user.empty()) {
        rc = mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                                       password_ ? password_->c_str() : nullptr);
        // libmosquitto keeps its own copy; ours goes.
        if (password_) {
            std::fill(password_->begin(), password_->end(), '\0');
            password_.reset();
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            return "cannot set the MQTT user: " + std::string(mosquitto_strerror(rc));
        }
    }
    if (!settings_.cafile.empty()) {
        auto text = [](const std::filesystem::path& p) { return p.empty() ? nullptr : p.c_str(); };
        rc = mosquitto_tls_set(mosq_, settings_.cafile.c_str(), nullptr, text(settings_.certfile),
                               text(settings_.keyfile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            return "cannot use the MQTT TLS files (CA " + settings_.cafile.string() +
                   (settings_.certfile.empty() ? ""
                                               : ", certificate " + settings_.certfile.string() +
                                                     ", key " + settings_.keyfile.string()) +
                   "): " + mosquitto_strerror(rc);
        }
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        return "cannot make the MQTT client's eventfd: " + std::string(std::strerror(errno));
    }
    rc = sd_event_add_io(server_.loop(), &wakeSource_, wakeFd_, EPOLLIN, onWake, this);
    if (rc < 0) {
        return "cannot watch the MQTT client's eventfd: " + std::string(std::strerror(-rc));
    }
    // The window replaces X10.INI by renaming a new file over it: the
    // directory is watched, not the file.
    const std::filesystem::path dir = profile_.file.parent_path();
    rc = sd_event_add_inotify(server_.loop(), &inotifySource_, dir.c_str(),
                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE,
                              onProfileDirectory, this);
    if (rc < 0) {
        log_.note(LOG_WARNING, "cannot watch " + dir.string() + " for changes of " +
                                   profile_.file.filename().string() + ": " + std::strerror(-rc) +
                                   " (SIGHUP reads it again)");
    }

    lineUp_ = server_.lineUp();
    client_ = server_.addLocalClient("mqtt", [this](const std::string& text) { line(text); });
    server_.submit(client_,
                   protocol::Request{protocol::Id{"\"subscribe\""}, protocol::SubscribeRequest{}});
    server_.onStateChange([this] { publishStates(false); });
    server_.onHangup([this] { reloadProfile(); });

    log_.note(LOG_INFO, "connecting to the MQTT broker " + brokerName() + " as " +
                            settings_.clientId +
                            (settings_.user.empty() ? "" : " user " + settings_.user) +
                            ", topics under " + settings_.prefix);
    stopped_ = false;
    startNetwork();
    return std::nullopt;
}

void MqttBridge::startNetwork() {
    attemptSaid_ = false;
    stopping_ = false;
    if (network_.joinable()) {
        network_.join();  // the last one has said it ended: it is gone or going
    }
    network_ = std::thread([this] { network(); });
}

int MqttBridge::onRetry(sd_event_source* source, uint64_t, void* self) {
    auto* bridge = static_cast<MqttBridge*>(self);
    sd_event_source_disable_unref(source);
    bridge->retrySource_ = nullptr;
    if (!bridge->stopped_) {
        bridge->startNetwork();
    }
    return 0;
}

void MqttBridge::stop() {
    if (mosq_ == nullptr || stopped_) {
        return;
    }
    stopped_ = true;
    retrySource_ = sd_event_source_disable_unref(retrySource_);
    const bool was = connected_;
    if (connected_) {
        // No lock of ours is held across a call of libmosquitto: its
        // callbacks take ours under its own (onLog under its log's). The
        // acknowledgements are kept from before the publish on, so that one
        // that comes before the id is known is not lost.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            acknowledged_.clear();
            keepAcknowledged_ = true;
        }
        int mid = 0;
        if (mosquitto_publish(mosq_, &mid, (settings_.prefix + "/status").c_str(), 7, "offline", 1,
                              true) == MOSQ_ERR_SUCCESS) {
            std::unique_lock<std::mutex> lock(mutex_);
            published_.wait_for(lock, std::chrono::seconds(2),
                                [&] { return acknowledged_.count(mid) != 0; });
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            keepAcknowledged_ = false;
            acknowledged_.clear();
        }
        connected_ = false;
    }
    // The network thread sees the flag between its steps; the disconnect
    // wakes it where it waits on the socket.
    stopping_ = true;
    mosquitto_disconnect(mosq_);
    if (network_.joinable()) {
        network_.join();
    }
    if (was) {
        log_.note(LOG_INFO, "disconnected from the MQTT broker " + brokerName());
    }
}

// ----- The network thread -----

void MqttBridge::hand(Inbound inbound) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inbound_.push_back(std::move(inbound));
    }
    uint64_t one = 1;
    // The eventfd's count only grows: a write cannot fail but by overflow.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void MqttBridge::network() {
    // Looks the broker's name up (which may block: here, not on the loop)
    // and starts connecting; mosquitto_loop does the rest and keeps the
    // connection alive, waking when a ping is due or the loop has queued a
    // packet.
    int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, kKeepalive);
    while (rc == MOSQ_ERR_SUCCESS && !stopping_) {
        rc = mosquitto_loop(mosq_, kKeepalive * 1000, 1);
    }
    Inbound in;
    in.kind = Inbound::Kind::Ended;
    in.rc = rc;
    in.payload = mosquitto_strerror(rc);  // here, where errno is the failure's
    hand(std::move(in));
}

void MqttBridge::onConnect(mosquitto*, void* self, int rc) {
    Inbound in;
    in.kind = Inbound::Kind::Connected;
    in.rc = rc;
    static_cast<MqttBridge*>(self)->hand(std::move(in));
}

void MqttBridge::onDisconnect(mosquitto*, void* self, int rc) {
    Inbound in;
    in.kind = Inbound::Kind::Disconnected;
    in.rc = rc;
    in.payload = mosquitto_strerror(rc);  // on this thread, where errno is the failure's
    static_cast<MqttBridge*>(self)->hand(std::move(in));
}

void MqttBridge::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    Inbound in;
    in.kind = Inbound::Kind::Message;
    in.topic = message->topic != nullptr ? message->topic : "";
    if (message->payload != nullptr && message->payloadlen > 0) {
        in.payload.assign(static_cast<const char*>(message->payload),
                          static_cast<size_t>(message->payloadlen));
    }
    in.retained = message->retain;
    static_cast<MqttBridge*>(self)->hand(std::move(in));
}

void MqttBridge::onPublish(mosquitto*, void* self, int mid) {
    auto* bridge = static_cast<MqttBridge*>(self);
    std::lock_guard<std::mutex> lock(bridge->mutex_);
    if (bridge->keepAcknowledged_) {
        bridge->acknowledged_.insert(mid);
        bridge->published_.notify_all();
    }
}

void MqttBridge::onLog(mosquitto*, void* self, int level, const char* text) {
    // libmosquitto's own errors (a certificate refused, ...), which no other
    // callback tells.
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        Inbound in;
        in.kind = Inbound::Kind::Error;
        in.payload = text;
        static_cast<MqttBridge*>(self)->hand(std::move(in));
    }
}

// ----- The loop's thread -----

int MqttBridge::onWake(sd_event_source*, int fd, uint32_t, void* self) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
    static_cast<MqttBridge*>(self)->drain();
    return 0;
}

void MqttBridge::drain() {
    std::deque<Inbound> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(inbound_);
    }
    for (const Inbound& in : taken) {
        switch (in.kind) {
            case Inbound::Kind::Connected:
                connected(in.rc);
                break;
            case Inbound::Kind::Disconnected:
                disconnected(in.rc, in.payload);
                break;
            case Inbound::Kind::Message:
                message(in);
                break;
            case Inbound::Kind::Ended:
                ended(in.payload);
                break;
            case Inbound::Kind::Error:
                attemptSaid_ = true;
                if (lastFailure_ != in.payload) {
                    log_.note(LOG_WARNING, "cannot connect to the MQTT broker " + brokerName() +
                                               ": " + in.payload);
                    lastFailure_ = in.payload;
                }
                break;
        }
    }
}

void MqttBridge::connected(int rc) {
    if (rc != 0) {
        attemptSaid_ = true;
        if (lastRefusal_ != rc) {
            std::string why = mosquitto_connack_string(rc);
            if (rc == 4 || rc == 5) {
                why += " (check the MQTT user and its password file)";
            }
            log_.note(LOG_ERR,
                      "the MQTT broker " + brokerName() + " refused the connection: " + why);
            lastRefusal_ = rc;
        }
        return;
    }
    lastRefusal_.reset();
    lastFailure_.reset();
    failures_ = 0;
    attemptSaid_ = true;  // its end is said as a loss
    connected_ = true;
    log_.note(LOG_INFO, "connected to the MQTT broker " + brokerName());
    for (const std::string& topic :
         {settings_.prefix + "/+/set", settings_.prefix + "/+/brightness/set",
          settings_.prefix + "/+/all/set", settings_.discoveryPrefix + "/status"}) {
        mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 0);
    }
    publishStatus();
    publishDiscovery(true);
    publishStates(true);
}

void MqttBridge::disconnected(int rc, const std::string& why) {
    const bool was = connected_;
    connected_ = false;
    if (rc == 0) {
        return;  // our own disconnect
    }
    if (was) {
        log_.note(LOG_WARNING, "lost the MQTT broker " + brokerName() + ": " + why +
                                   "; connecting again, with pauses of up to 30 s");
        lastFailure_.reset();
    }
}

void MqttBridge::ended(const std::string& why) {
    // The thread's last act was to say so: it is ending, if not gone.
    if (network_.joinable()) {
        network_.join();
    }
    connected_ = false;
    if (stopped_) {
        return;
    }
    // 1 s, 2 s, 4 s ... at most 30 s since the last connection made.
    const unsigned pause = std::min(kReconnectFirst << std::min(failures_, 5U), kReconnectMost);
    failures_++;
    if (!attemptSaid_ && lastFailure_ != why) {
        // Said once, not at every attempt.
        log_.note(LOG_WARNING, "cannot connect to the MQTT broker " + brokerName() + ": " + why +
                                   "; trying again, with pauses of up to 30 s");
        lastFailure_ = why;
    }
    int rc = sd_event_add_time_relative(server_.loop(), &retrySource_, CLOCK_MONOTONIC,
                                        uint64_t{pause} * 1000000, 0, onRetry, this);
    if (rc < 0) {
        log_.note(LOG_ERR, "cannot wait to connect to the MQTT broker again: " +
                               std::string(std::strerror(-rc)));
    }
}

const ProfileUnit* MqttBridge::unitAt(uint8_t hc, uint16_t unit) const {
    for (const ProfileUnit& u : profile_.units) {
        if (u.hc == hc && u.unit == unit) {
            return &u;
        }
    }
    return nullptr;
}

void MqttBridge::message(const Inbound& in) {
    if (in.topic == settings_.discoveryPrefix + "/status") {
        // Home Assistant started again: it has forgotten what is not retained.
        if (in.payload == "online") {
            publishDiscovery(true);
        }
        return;
    }
    if (in.retained) {
        refuse(in.topic, in.payload, "a retained command is not carried out");
        return;
    }
    mqtt::Parsed parsed = mqtt::parseMessage(settings_.prefix, in.topic, in.payload);
    if (auto* refused = std::get_if<mqtt::Refused>(&parsed)) {
        refuse(in.topic, in.payload, refused->reason);
        return;
    }
    protocol::Command command;
    if (auto* u = std::get_if<mqtt::UnitCommand>(&parsed)) {
        if (unitAt(u->hc, u->unit) == nullptr) {
            refuse(in.topic, in.payload,
                   "there is no unit " + mqtt::addressOf(u->hc, u->unit) + " in " +
                       profile_.file.string());
            return;
        }
        protocol::UnitRequest r;
        r.verb = u->verb == mqtt::UnitCommand::Verb::On    ? protocol::UnitRequest::Verb::On
                 : u->verb == mqtt::UnitCommand::Verb::Off ? protocol::UnitRequest::Verb::Off
                                                           : protocol::UnitRequest::Verb::Dim;
        r.level = u->level;
        r.units.push_back(protocol::UnitArg{mqtt::addressOf(u->hc, u->unit), u->hc, u->unit});
        command = r;
    } else {
        const auto& h = std::get<mqtt::HouseAllCommand>(parsed);
        using V = mqtt::HouseCommand::Verb;
        protocol::HouseRequest r;
        r.hc = h.hc;
        r.level = h.command.level;
        r.verb = h.command.verb == V::AllOn          ? protocol::HouseRequest::Verb::AllOn
                 : h.command.verb == V::AllOff       ? protocol::HouseRequest::Verb::AllOff
                 : h.command.verb == V::AllLampsFade ? protocol::HouseRequest::Verb::AllLampsFade
                                                     : protocol::HouseRequest::Verb::AllLampsDim;
        command = r;
    }
    if (!lineUp_) {
        // Not queued for later: a light switched on hours after the tap
        // surprises more than a refusal.
        refuse(in.topic, in.payload,
               "the line to the interface is down: the command is not sent and not kept");
        return;
    }
    const std::string id = std::to_string(++lastId_);
    asked_[id] = {in.topic, in.payload};
    server_.submit(client_, protocol::Request{protocol::Id{id}, std::move(command)});
}

void MqttBridge::line(const std::string& text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) {
        return;
    }
    if (auto event = j.find("event"); event != j.end() && event->is_string()) {
        if (*event == "line") {
            lineUp_ = j.value("state", "") == "found";
            publishStatus();
        } else {
            publish(settings_.prefix + "/events", trimmedLine(text), false);
        }
        return;
    }
    auto ok = j.find("ok");
    auto id = j.find("id");
    if (ok == j.end() || id == j.end()) {
        return;  // a "queued" line
    }
    const std::string key = id->dump();
    auto asked = asked_.find(key);
    if (asked == asked_.end()) {
        return;
    }
    auto [topic, payload] = asked->second;
    asked_.erase(asked);
    if (*ok == false) {
        std::string why = "the command failed";
        if (auto e = j.find("error"); e != j.end() && e->is_object()) {
            why = e->value("message", why);
        }
        refuse(topic, payload, why);
    }
}

void MqttBridge::publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_) {
        return;  // everything retained is published again on the next connect
    }
    int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), 0, retain);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        log_.note(LOG_WARNING, "cannot publish on " + topic + ": " + mosquitto_strerror(rc));
    }
}

void MqttBridge::publishStatus() {
    publish(settings_.prefix + "/status", lineUp_ ? "online" : "offline", true);
}

void MqttBridge::publishStates(bool all) {
    if (!connected_) {
        return;
    }
    if (all) {
        states_.clear();
    }
    const BelievedState& believed = server_.believed();
    std::map<std::string, bool> now;
    for (const ProfileUnit& u : profile_.units) {
        now[u.address()] = believed.on(u.hc, u.unit);
    }
    for (const auto& [address, on] : now) {
        auto it = states_.find(address);
        if (it == states_.end() || it->second != on) {
            publish(settings_.prefix + "/" + address + "/state", on ? "ON" : "OFF", true);
        }
    }
    // A unit gone from the profile has no state any more.
    for (const auto& [address, on] : states_) {
        if (now.find(address) == now.end()) {
            publish(settings_.prefix + "/" + address + "/state", "", true);
        }
    }
    states_ = std::move(now);
}

mqtt::DiscoveryContext MqttBridge::discoveryContext() const {
    return {settings_.node, settings_.prefix, settings_.discoveryPrefix, portLabel_};
}

void MqttBridge::publishDiscovery(bool all) {
    if (!connected_) {
        return;
    }
    std::map<std::string, std::string> now =
        mqtt::discoveryConfigs(profile_.units, discoveryContext());
    for (const auto& [topic, payload] : now) {
        auto it = discovery_.find(topic);
        if (all || it == discovery_.end() || it->second != payload) {
            publish(topic, payload, true);
        }
    }
    for (const auto& [topic, payload] : discovery_) {
        if (now.find(topic) == now.end()) {
            publish(topic, "", true);  // the unit deleted: Home Assistant removes it
        }
    }
    discovery_ = std::move(now);
}

void MqttBridge::reloadProfile() {
    Profile fresh = loadProfile(profile_.file);
    if (!fresh.problem.empty()) {
        log_.note(LOG_WARNING, "cannot read " + profile_.file.string() +
                                   " again: " + fresh.problem + "; its units stay as they were");
        return;
    }
    profile_ = fresh;
    server_.useProfile(std::move(fresh));
    publishDiscovery(false);
    publishStates(false);
}

int MqttBridge::onProfileDirectory(sd_event_source*, const struct inotify_event* event,
                                   void* self) {
    auto* bridge = static_cast<MqttBridge*>(self);
    if (event->len > 0 && bridge->profile_.file.filename() == event->name) {
        bridge->reloadProfile();
    }
    return 0;
}

void MqttBridge::refuse(const std::string& topic, const std::string& payload,
                        const std::string& reason) {
    nlohmann::ordered_json j;
    j["topic"] = topic;
    j["payload"] = nlohmann::json::string_t(payload);
    j["error"] = reason;
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    log_.note(LOG_WARNING, "MQTT command refused: " + text);
    publish(settings_.prefix + "/error", text, false);
}

}  // namespace x10d
