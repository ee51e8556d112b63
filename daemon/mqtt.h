// x10d's MQTT client: the units of X10.INI on an MQTT broker, their states
// published and their commands taken, and Home Assistant's discovery
// configs (docs/mqtt.md).
//
// libmosquitto runs on a network thread of its own: its connect and name
// look-up block, and its reading, writing and keeping alive run there. Its
// callbacks hand every connect, disconnect and message to the daemon's
// loop through a queue under a mutex and an eventfd that the loop watches;
// the line, the request queue and the believed state stay on the loop's
// thread. The thread ends with the connection, whatever ended it (the
// broker gone, a refusal, a certificate refused, a name not found); the
// loop then starts a new one after a pause of 1 s, 2 s, 4 s ... at most
// 30 s, on a timer of its own. The client is one of the
// daemon's own clients (source "mqtt"): its commands go into the one queue
// as a socket client's do, and it subscribes to the events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "mqtt_discovery.h"
#include "mqtt_settings.h"
#include "profile.h"

struct mosquitto;
struct mosquitto_message;
struct sd_event_source;
struct inotify_event;

namespace x10d {

class Log;
class Server;

class MqttBridge {
  public:
    // `portLabel` names the interface's port in the discovery's device.
    MqttBridge(Server& server, Log& log, MqttSettings settings, std::optional<std::string> password,
               std::string portLabel);
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Starts connecting (in the background: a broker not there yet is
    // tried again and again) and watches X10.INI; the reason when the
    // client cannot be made (a TLS file that cannot be read, ...).
    std::optional<std::string> start();
    // X10.INI read again: discovery configs for units added or changed, an
    // empty retained config for a unit deleted.
    void reloadProfile();
    // Publishes "offline" on the status topic, waits (at most 2 s) for the
    // broker to have it, and disconnects.
    void stop();

  private:
    // What the network thread hands the loop.
    struct Inbound {
        enum class Kind { Connected, Disconnected, Message, Error, Ended } kind = Kind::Message;
        int rc = 0;
        std::string topic;
        std::string payload;  // a disconnect's: why, in words
        bool retained = false;
    };

    // On the network thread.
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    void hand(Inbound inbound);
    void network();  // the network thread: one connection, from connect to its end

    // On the loop's thread.
    static int onRetry(sd_event_source*, uint64_t usec, void* self);
    void startNetwork();
    void ended(const std::string& why);

    static int onWake(sd_event_source*, int fd, uint32_t revents, void* self);
    static int onProfileDirectory(sd_event_source*, const struct inotify_event* event, void* self);
    void drain();
    void connected(int rc);
    void disconnected(int rc, const std::string& why);
    void message(const Inbound& inbound);
    void line(const std::string& text);  // a line of the daemon, as a socket client reads it
    void publish(const std::string& topic, const std::string& payload, bool retain);
    void publishStatus();
    void publishStates(bool all);
    void publishDiscovery(bool all);
    void refuse(const std::string& topic, const std::string& payload, const std::string& reason);
    const ProfileUnit* unitAt(uint8_t hc, uint16_t unit) const;
    mqtt::DiscoveryContext discoveryContext() const;
    std::string brokerName() const;

    Server& server_;
    Log& log_;
    MqttSettings settings_;
    std::string portLabel_;
    std::optional<std::string> password_;  // until it is handed to libmosquitto
    mosquitto* mosq_ = nullptr;
    std::thread network_;                     // the network thread of the connection now, if any
    bool stopped_ = true;                     // stop() called or start() not yet: no new connection
    sd_event_source* retrySource_ = nullptr;  // the pause before the next connection
    unsigned failures_ = 0;                   // connections failed since the last one made
    std::atomic<bool> stopping_{false};       // read by the network thread between its steps
    bool attemptSaid_ = false;  // this connection's failure told already (a refusal, TLS)

    int wakeFd_ = -1;
    sd_event_source* wakeSource_ = nullptr;
    sd_event_source* inotifySource_ = nullptr;
    std::mutex mutex_;
    std::deque<Inbound> inbound_;
    std::condition_variable published_;
    // While the stop waits for its offline message: the ids the broker has
    // acknowledged (QoS 0 ones when written).
    bool keepAcknowledged_ = false;
    std::set<int> acknowledged_;

    uint64_t client_ = 0;
    bool connected_ = false;
    bool lineUp_ = false;
    std::optional<int> lastRefusal_;          // the broker's last refusal, logged once
    std::optional<std::string> lastFailure_;  // the last failure to connect, logged once
    Profile profile_;
    std::map<std::string, bool> states_;            // the state last published, by address
    std::map<std::string, std::string> discovery_;  // the configs last published, by topic
    uint64_t lastId_ = 0;
    std::map<std::string, std::pair<std::string, std::string>> asked_;  // id: topic, payload
};

}  // namespace x10d
