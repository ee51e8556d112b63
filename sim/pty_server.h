// Serves the simulated interface on a pseudo-terminal from a background
// thread: reads what the computer writes to the slave side, feeds the model,
// and writes the answers back paced as a 600 baud line (8N1, ten bits a byte:
// one byte every 1/60 s) unless told to go fast. Every call is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cp290.h"
#include "pty_device.h"

namespace cp290sim {

using SteadyTime = std::chrono::steady_clock::time_point;

struct ReceivedByte {
    uint8_t byte;
    SteadyTime at;  // when the server read it
};

class PtyServer {
  public:
    using LineHandler = std::function<void(const std::string&)>;

    struct Options {
        std::string linkPath;  // no link when empty
        bool fast = false;     // write answers at once instead of at 600 baud
        Knobs knobs;
        Model::Options model;
        // How long the computer must stay quiet before a frame it left
        // half-way is refused.
        std::chrono::milliseconds quietTime{1000};
        // Called for every change of the house or the interface's settings,
        // and for every refused frame or run of stray bytes: on the serving
        // thread, or on the thread that calls sendReport(); never two at once.
        LineHandler onChange;
        LineHandler onRejection;
        // Called likewise with every run of bytes read from the computer
        // ("received FF FF ... 04") and every message written to it in full
        // ("sent FF FF ..."), as hex pairs, in the order they happened.
        LineHandler onTrace;
        // Whether the constructor starts serving; otherwise call start().
        bool startNow = true;
        // Whether exclusive mode that a client left behind is ended. A
        // client that is killed cannot end it, and on a pseudo-terminal it
        // then outlives the client for as long as the device stays open (as
        // this server keeps it), so every later open by an ordinary user
        // would fail as busy. With this set, the server looks a few times a
        // second: a line in exclusive mode whose lock (flock, which every
        // program of the X10 family holds while it has the line) nobody
        // holds has been left behind, and exclusive mode is ended.
        bool reclaimLine = false;
    };

    PtyServer();
    explicit PtyServer(Options options);
    // Stops serving, removes the link and closes the pseudo-terminal.
    ~PtyServer();

    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    void start();
    void stop();

    const std::string& slavePath() const { return device_.slavePath(); }
    const std::string& linkPath() const { return device_.linkPath(); }

    // Misbehaviour, settable at any time.
    Knobs knobs() const;
    void setKnobs(const Knobs& knobs);
    void setSilent(bool on);
    void setLate(std::chrono::milliseconds delay);
    void setTruncate(int bytes);
    void setNoise(bool on);
    void setBadChecksum(bool on);
    void setTraffic(bool on);
    void setTrafficInterval(std::chrono::milliseconds min, std::chrono::milliseconds max);
    void setFast(bool on);
    // Answers that setLate() is holding back go out now (paced as usual);
    // answers to frames read later are held as the knob says.
    void releaseLate();

    // A command seen on the power line, its function a LineFunction (4 Dim,
    // 5 Up), reported now (as the knobs allow) and carried out in the house.
    // Traffic from setTraffic() is the same, except that its reports are
    // dropped while more than a few of them wait unread (no client has the
    // device open).
    void sendReport(int housecodeIndex, int function, uint16_t unitMask, int level = 0);
    // Bytes written to the computer as they are, paced like any answer.
    void sendRaw(const Bytes& bytes);
    // Drops answers not yet written and bytes written that the computer has
    // not read yet.
    void discardPending();

    // Everything the computer has written, with the time each byte was read.
    std::vector<ReceivedByte> received() const;
    Bytes receivedBytes() const;
    void clearReceived();
    // Waits until at least `count` bytes have been received since the last
    // clearReceived(); false on time-out.
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;

    // Everything written to the computer so far.
    Bytes sentBytes() const;
    bool waitForSent(size_t count, std::chrono::milliseconds timeout) const;
    // When the last byte of the last message was written; empty before the
    // first.
    std::optional<SteadyTime> lastReplyWritten() const;

    // Lines passed to onChange and onRejection so far.
    std::vector<std::string> changes() const;
    std::vector<std::string> rejections() const;
    bool waitForChanges(size_t count, std::chrono::milliseconds timeout) const;
    bool waitForRejections(size_t count, std::chrono::milliseconds timeout) const;

    House house() const;
    Module module(int housecodeIndex, int unit) const;
    int baseHouse() const;
    ClockTime clock() const;

  private:
    struct Pending {
        Bytes bytes;
        size_t written = 0;
        SteadyTime due;
    };

    void serve();
    void readInput(SteadyTime now, std::vector<std::string>& changes,
                   std::vector<std::string>& rejections);  // under lock
    void writeOutput(SteadyTime now);                      // under lock
    std::optional<SteadyTime> nextWake() const;            // under lock
    void takeOutput(Output&& out, SteadyTime due, std::vector<std::string>& changes,
                    std::vector<std::string>& rejections);  // under lock
    void report(const std::vector<std::string>& changes, const std::vector<std::string>& rejections,
                const std::vector<std::string>& traces = {});
    void scheduleTraffic(SteadyTime from);  // under lock
    void reclaimLine();
    void updateKnobs(const std::function<void(Knobs&)>& change);
    int unreadBytes() const;  // written to the slave side and not read yet
    void wake();
    template <typename Pred>
    bool waitUntil(std::chrono::milliseconds timeout, Pred pred) const;

    Options options_;
    PtyDevice device_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    std::mutex handlerMutex_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Model model_;
    bool fast_;
    bool stopping_ = false;
    std::deque<Pending> queue_;
    SteadyTime lineFreeAt_{};
    SteadyTime lastInput_{};
    std::optional<SteadyTime> nextTraffic_;
    std::optional<SteadyTime> lastReplyWritten_;
    std::vector<ReceivedByte> received_;
    Bytes sent_;
    std::vector<std::string> changes_;
    std::vector<std::string> rejections_;
    std::vector<std::string> traces_;  // not yet passed to onTrace
    std::mt19937 random_;
    bool outputBlocked_ = false;

    std::thread thread_;
};

}  // namespace cp290sim
