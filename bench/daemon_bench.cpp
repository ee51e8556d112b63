// Figures of x10d, the daemon that owns the line, measured on the real
// program with the simulated interface served in this process on a
// pseudo-terminal, so that every byte on the line has the time it crossed:
//   - idle, no client and a quiet line, with the watchdog on as the service
//     runs it: wake-ups a second, share of a core, private memory (RssAnon);
//   - a request written to the socket to its frame's first byte on the line;
//   - a report's last byte on the line to its event at each of 100
//     subscribed clients;
//   - 20 requests queued at once by 20 clients at 600 baud: answered in the
//     order they came, and the share of the time the line was busy until the
//     last answer, with the longest gap between one exchange's end and the
//     next frame's first byte;
//   - 1,000 clients connected at once and gone again: the daemon's
//     descriptors and memory, idle, with them, and after.
// With --table it prints these as rows of the table of scripts/bench.sh.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "pty_server.h"
#include "support/socket_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

using bench::cpuOf;
using bench::statusField;
using bench::switchesOf;

long descriptorsOf(pid_t pid) {
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        n++;
    }
    return n;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

using Client = testsupport::SocketClient;

// x10d on the simulated interface's device, with a profile, socket and state
// of its own in `dir`, and the watchdog of a service (30 s: a ping every
// 7.5 s or so) on a notify socket of ours that nobody reads.
class Daemon {
  public:
    Daemon(const std::string& device, const std::string& dir) : socket_(dir + "/COM1.sock") {
        notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string notifyPath = dir + "/notify";
        notifyPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
        bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::vector<std::string> env = {"X10_PROFILE_DIR=" + dir, "XDG_RUNTIME_DIR=" + dir,
                                        "NOTIFY_SOCKET=" + notifyPath, "WATCHDOG_USEC=30000000"};
        for (char** e = environ; *e; e++) {
            std::string v = *e;
            if (v.rfind("X10_", 0) != 0 && v.rfind("NOTIFY_SOCKET=", 0) != 0 &&
                v.rfind("WATCHDOG_", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
                env.push_back(v);
            }
        }
        // The watchdog is the daemon's only when WATCHDOG_PID names it: a
        // shell that knows its own pid before it becomes x10d.
        std::string script = "WATCHDOG_PID=$$ exec \"$0\" \"$@\"";
        std::vector<std::string> args = {"/bin/sh", "-c",          script,     X10D_BINARY,
                                         "--port",  device,        "--socket", socket_,
                                         "--state", dir + "/state"};
        std::vector<char*> argv, envp;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
    }
    ~Daemon() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (notify_ >= 0) {
            ::close(notify_);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& socket() const { return socket_; }

    // Waits until the daemon answers on its socket.
    bool ready() const {
        return waitFor(
            [this] {
                Client c(socket_);
                return c.connected();
            },
            20s);
    }

  private:
    std::string socket_;
    pid_t pid_ = -1;
    int notify_ = -1;
};

// Raises this process's descriptor limit to its hard limit (the daemon,
// started afterwards, inherits it), for a thousand clients at once.
void raiseDescriptorLimit() {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

struct Figures {
    double idleWakeups = -1, idleCpuPercent = -1;
    long idleRssAnonKb = -1;
    double requestP50 = -1, requestP99 = -1;
    double ptyP50 = -1, ptyP99 = -1;
    double eventP50 = -1, eventP99 = -1;
    double windowP50 = -1, windowP99 = -1;
    double windowExtraP50 = -1, windowExtraP99 = -1;
    bool queueInOrder = false;
    double busyPercent = -1, longestGapMs = -1;
    long fdIdle = -1, fdWith = -1, fdAfter = -1;
    long rssIdle = -1, rssWith = -1, rssAfter = -1;
};

void measureIdle(const Daemon& daemon, Figures& f) {
    std::this_thread::sleep_for(1s);  // let start-up settle
    const double seconds = 10;
    long switches = switchesOf(daemon.pid());
    double cpu = cpuOf(daemon.pid());
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    f.idleWakeups = static_cast<double>(switchesOf(daemon.pid()) - switches) / elapsed;
    f.idleCpuPercent = (cpuOf(daemon.pid()) - cpu) / elapsed * 100;
    f.idleRssAnonKb = statusField(daemon.pid(), "RssAnon");
}

// The line's own share of the request's time: a frame written straight to
// the device to its first byte read by the simulated interface, with no
// daemon between.
void measurePtyAlone(cp290sim::PtyServer& line, Figures& f) {
    int fd = open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(line.slavePath().c_str());
        return;
    }
    const cp290sim::Bytes frame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0x01, 0x02, 0x60, 0x00, 0x80, 0xE2};
    std::vector<double> ms;
    for (int i = 0; i < 200; i++) {
        line.clearReceived();
        const size_t before = line.sentBytes().size();
        auto sent = Clock::now();
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
            !line.waitForReceived(1, 5000ms)) {
            break;
        }
        ms.push_back(msBetween(sent, line.received().front().at));
        // Its acknowledgement and report (19 bytes) go before the next.
        line.waitForSent(before + 19, 1000ms);
        tcflush(fd, TCIFLUSH);
    }
    ::close(fd);
    f.ptyP50 = percentile(ms, 50);
    f.ptyP99 = percentile(ms, 99);
}

void measureRequests(cp290sim::PtyServer& line, const Daemon& daemon, Figures& f) {
    Client client(daemon.socket());
    std::vector<double> ms;
    for (int i = 0; i < 200; i++) {
        line.clearReceived();
        auto sent = Clock::now();
        client.send("{\"id\":" + std::to_string(i) + ",\"command\":\"on\",\"units\":[\"A1\"]}\n");
        if (!line.waitForReceived(1, 5000ms)) {
            std::fprintf(stderr, "request %d: no byte on the line\n", i);
            return;
        }
        ms.push_back(msBetween(sent, line.received().front().at));
        if (client.readLineWith("\"id\":" + std::to_string(i) + ",\"ok\"", 5000ms).empty()) {
            std::fprintf(stderr, "request %d: no answer\n", i);
            return;
        }
    }
    f.requestP50 = percentile(ms, 50);
    f.requestP99 = percentile(ms, 99);
}

// The window's On on x10d's virtual port (beside the socket): the frame
// written to the first byte on the real line, and what x10d adds to the
// whole exchange beyond the line's own time (its first byte read to the
// reply's last byte written).
void measureWindow(cp290sim::PtyServer& line, const Daemon& daemon, Figures& f) {
    const std::string port =
        std::filesystem::path(daemon.socket()).parent_path().string() + "/COM1";
    int fd = -1;
    waitFor(
        [&] {
            fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        },
        5000ms);
    if (fd < 0) {
        std::fprintf(stderr, "no virtual port at %s\n", port.c_str());
        return;
    }
    const cp290sim::Bytes frame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0x01, 0x02, 0x60, 0x00, 0x80, 0xE2};
    std::vector<double> first, extra;
    for (int i = 0; i < 200; i++) {
        tcflush(fd, TCIFLUSH);
        line.clearReceived();
        auto sent = Clock::now();
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            break;
        }
        // Read as the bytes come (poll, no pause between looks), so the time
        // the reply is whole is the time it came.
        size_t got = 0;
        Clock::time_point whole{};
        const auto limit = Clock::now() + 5000ms;
        while (got < 19 && Clock::now() < limit) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                uint8_t buffer[64];
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    got += static_cast<size_t>(n);
                }
            }
        }
        whole = Clock::now();
        const bool done = got >= 19;
        if (!done || line.received().empty() || !line.lastReplyWritten()) {
            std::fprintf(stderr, "window request %d: no reply\n", i);
            break;
        }
        const auto onLine = line.received().front().at;
        first.push_back(msBetween(sent, onLine));
        const double lineOwn = msBetween(onLine, *line.lastReplyWritten());
        extra.push_back(msBetween(sent, whole) - lineOwn);
    }
    ::close(fd);
    f.windowP50 = percentile(first, 50);
    f.windowP99 = percentile(first, 99);
    f.windowExtraP50 = percentile(extra, 50);
    f.windowExtraP99 = percentile(extra, 99);
}

void measureEvents(cp290sim::PtyServer& line, const Daemon& daemon, Figures& f) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; i++) {
        clients.push_back(std::make_unique<Client>(daemon.socket()));
        clients.back()->send("{\"id\":1,\"command\":\"subscribe\"}\n");
    }
    for (auto& c : clients) {
        if (c->readLineWith("\"ok\":true", 5000ms).empty()) {
            std::fprintf(stderr, "a subscriber got no answer\n");
            return;
        }
    }
    std::vector<double> ms;
    for (int k = 0; k < 50; k++) {
        // The report goes out at once (fast): its last byte leaves now.
        auto sent = Clock::now();
        line.sendReport(k % 16, cp290sim::kLineOn, cp290sim::unitBit(1 + k % 16));
        std::vector<bool> got(clients.size(), false);
        size_t left = clients.size();
        auto end = sent + 5s;
        std::vector<pollfd> fds(clients.size());
        while (left > 0 && Clock::now() < end) {
            for (size_t i = 0; i < clients.size(); i++) {
                fds[i] = {clients[i]->fd(), static_cast<short>(got[i] ? 0 : POLLIN), 0};
            }
            poll(fds.data(), fds.size(), 100);
            auto now = Clock::now();
            for (size_t i = 0; i < clients.size(); i++) {
                if (got[i] || !(fds[i].revents & POLLIN)) {
                    continue;
                }
                for (std::string l; !(l = clients[i]->readLine(0ms)).empty();) {
                    if (l.find("\"event\":\"report\"") != std::string::npos) {
                        ms.push_back(msBetween(sent, now));
                        got[i] = true;
                        left--;
                        break;
                    }
                }
            }
        }
        if (left > 0) {
            std::fprintf(stderr, "report %d: %zu subscribers got no event\n", k, left);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    f.eventP50 = percentile(ms, 50);
    f.eventP99 = percentile(ms, 99);
}

// Every run of bytes received from the daemon and every message sent to
// it, with its time, as the line's trace gives them.
struct Trace {
    std::mutex lock;
    std::vector<std::pair<Clock::time_point, std::string>> events;
};

void measureQueue(cp290sim::PtyServer& line, Trace& trace, const Daemon& daemon, Figures& f) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 20; i++) {
        clients.push_back(std::make_unique<Client>(daemon.socket()));
    }
    {
        std::lock_guard<std::mutex> hold(trace.lock);
        trace.events.clear();
    }
    line.clearReceived();
    auto start = Clock::now();
    // One after the other, each as soon as the one before is in the queue:
    // the first is under way when its frame starts, each other has its
    // queued line. So the order they came in is the order they were sent.
    for (int i = 0; i < 20; i++) {
        Client& c = *clients[static_cast<size_t>(i)];
        c.send("{\"id\":" + std::to_string(i) + ",\"command\":\"on\",\"units\":[\"B" +
               std::to_string(i % 16 + 1) + "\"]}\n");
        bool queued = i == 0 ? line.waitForReceived(1, 5000ms)
                             : !c.readLineWith("\"queued\"", 5000ms).empty();
        if (!queued) {
            std::fprintf(stderr, "queued request %d: not queued\n", i);
            return;
        }
    }
    std::vector<Clock::time_point> answered(20);
    for (int i = 0; i < 20; i++) {
        if (clients[static_cast<size_t>(i)]->readLineWith("\"ok\"", 60s).empty()) {
            std::fprintf(stderr, "queued request %d: no answer\n", i);
            return;
        }
        answered[static_cast<size_t>(i)] = Clock::now();
    }
    auto last = *std::max_element(answered.begin(), answered.end());
    std::vector<std::pair<Clock::time_point, std::string>> events;
    {
        std::lock_guard<std::mutex> hold(trace.lock);
        events = trace.events;
    }
    double idle = 0, longest = 0;
    std::optional<Clock::time_point> lastSent;
    idle += events.empty() ? 0 : msBetween(start, events.front().first);
    for (const auto& [at, text] : events) {
        if (text.rfind("received", 0) == 0) {
            if (lastSent) {
                double gap = msBetween(*lastSent, at);
                idle += gap;
                longest = std::max(longest, gap);
                lastSent.reset();
            }
        } else if (text.rfind("sent", 0) == 0) {
            lastSent = at;
        }
    }
    double total = msBetween(start, last);
    f.busyPercent = total > 0 ? 100.0 * (1.0 - idle / total) : -1;
    f.longestGapMs = longest;
    // The frames on the line in the order the requests were written: On to
    // B1, B2 ... B16, B1 ... B4, each sixteen 0xFF, 01, the function (02),
    // the house code (B is E0), the mask's low byte and high byte, and the
    // checksum.
    const cp290sim::Bytes got = line.receivedBytes();
    std::vector<int> units;
    for (size_t i = 0; i + 22 <= got.size();) {
        if (std::all_of(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(i) + 16,
                        [](uint8_t b) { return b == 0xFF; }) &&
            got[i + 16] == 0x01 && got[i + 17] == 0x02 && got[i + 18] == 0xE0) {
            uint16_t mask = cp290sim::maskFromWire(got[i + 19], got[i + 20]);
            int unit = 0;
            for (int n = 1; n <= 16; n++) {
                if (mask == cp290sim::unitBit(n)) {
                    unit = n;
                }
            }
            units.push_back(unit);
            i += 22;
        } else {
            i++;
        }
    }
    f.queueInOrder = units.size() == 20;
    for (size_t i = 0; i < units.size(); i++) {
        f.queueInOrder = f.queueInOrder && units[i] == static_cast<int>(i % 16 + 1);
    }
    std::printf("queue: %zu frames on the line, in order %s, %.0f ms until the last answer\n",
                units.size(), f.queueInOrder ? "yes" : "no", total);
}

// Waits until the daemon's descriptors have stayed the same for half a
// second: the clients before have gone.
long settledDescriptors(pid_t pid) {
    long last = descriptorsOf(pid);
    auto since = Clock::now();
    auto end = since + 20s;
    while (Clock::now() < end && Clock::now() - since < 500ms) {
        std::this_thread::sleep_for(20ms);
        long now = descriptorsOf(pid);
        if (now != last) {
            last = now;
            since = Clock::now();
        }
    }
    return last;
}

void measureManyClients(const Daemon& daemon, Figures& f) {
    f.fdIdle = settledDescriptors(daemon.pid());
    f.rssIdle = statusField(daemon.pid(), "RssAnon");
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 1000; i++) {
            clients.push_back(std::make_unique<Client>(daemon.socket()));
            if (!clients.back()->connected()) {
                std::fprintf(stderr, "client %d could not connect\n", i);
                return;
            }
            clients.back()->send("{\"id\":1,\"command\":\"state\"}\n");
        }
        for (auto& c : clients) {
            if (c->readLineWith("\"ok\":true", 20s).empty()) {
                std::fprintf(stderr, "a client got no answer\n");
                return;
            }
        }
        f.fdWith = descriptorsOf(daemon.pid());
        f.rssWith = statusField(daemon.pid(), "RssAnon");
    }
    waitFor([&] { return descriptorsOf(daemon.pid()) <= f.fdIdle; }, 20s);
    f.fdAfter = settledDescriptors(daemon.pid());
    f.rssAfter = statusField(daemon.pid(), "RssAnon");
}

}  // namespace

int main(int argc, char** argv) {
    const bool table = bench::tableMode(argc, argv);
    raiseDescriptorLimit();
    const std::string dir = bench::makeTempDir();
    Figures f;
    Trace trace;
    {
        cp290sim::PtyServer::Options options;
        options.fast = true;
        options.onTrace = [&trace](const std::string& text) {
            std::lock_guard<std::mutex> hold(trace.lock);
            trace.events.emplace_back(Clock::now(), text);
        };
        cp290sim::PtyServer line(options);
        measurePtyAlone(line, f);
        Daemon daemon(line.slavePath(), dir);
        if (daemon.pid() < 0 || !daemon.ready()) {
            std::fprintf(stderr, "x10d did not start on %s\n", line.slavePath().c_str());
            return 1;
        }
        measureIdle(daemon, f);
        measureRequests(line, daemon, f);
        measureWindow(line, daemon, f);
        measureEvents(line, daemon, f);
        line.setFast(false);  // 600 baud from here on
        measureQueue(line, trace, daemon, f);
        measureManyClients(daemon, f);
    }
    std::filesystem::remove_all(dir);

    using bench::format;
    using bench::tableRow;
    using bench::within;
    if (!table) {
        std::printf("idle: %.2f wake-ups/s, %.4f%% of a core, RssAnon %ld kB\n", f.idleWakeups,
                    f.idleCpuPercent, f.idleRssAnonKb);
        std::printf("request to first byte: p50 %.3f ms, p99 %.3f ms\n", f.requestP50,
                    f.requestP99);
        std::printf("the same frame written straight to the device: p50 %.3f ms, p99 %.3f ms\n",
                    f.ptyP50, f.ptyP99);
        std::printf("window's frame to first byte: p50 %.3f ms, p99 %.3f ms\n", f.windowP50,
                    f.windowP99);
        std::printf("x10d's share of a window's exchange: p50 %.3f ms, p99 %.3f ms\n",
                    f.windowExtraP50, f.windowExtraP99);
        std::printf("report to event at 100 subscribers: p50 %.3f ms, p99 %.3f ms\n", f.eventP50,
                    f.eventP99);
        std::printf("20 queued: in order %s, line busy %.1f%%, longest gap %.2f ms\n",
                    f.queueInOrder ? "yes" : "no", f.busyPercent, f.longestGapMs);
        std::printf("1000 clients: fds %ld -> %ld -> %ld, RssAnon %ld -> %ld -> %ld kB\n", f.fdIdle,
                    f.fdWith, f.fdAfter, f.rssIdle, f.rssWith, f.rssAfter);
        return 0;
    }
    tableRow("x10d idle: wake-ups a second", format("%.2f", f.idleWakeups), "<= 1",
             within(f.idleWakeups >= 0 && f.idleWakeups <= 1));
    tableRow("x10d idle: share of a core", format("%.4f%%", f.idleCpuPercent), "< 0.05%",
             within(f.idleCpuPercent >= 0 && f.idleCpuPercent < 0.05));
    tableRow("x10d idle: RssAnon", format("%ld kB", f.idleRssAnonKb), "< 4096 kB",
             within(f.idleRssAnonKb > 0 && f.idleRssAnonKb < 4096));
    tableRow("x10d request to first byte, p99", format("%.3f ms", f.requestP99), "< 1 ms",
             within(f.requestP99 >= 0 && f.requestP99 < 1));
    tableRow("x10d reference: a frame straight to the device, p99", format("%.3f ms", f.ptyP99),
             "-", bench::Within::Reference);
    tableRow("x10d window's frame to first byte, p99", format("%.3f ms", f.windowP99), "< 2 ms",
             within(f.windowP99 >= 0 && f.windowP99 < 2));
    tableRow("x10d share of a window's exchange, p99", format("%.3f ms", f.windowExtraP99),
             "< 2 ms", within(f.windowExtraP99 >= 0 && f.windowExtraP99 < 2));
    tableRow("x10d report to event at 100 subscribers, p99", format("%.3f ms", f.eventP99),
             "< 5 ms", within(f.eventP99 >= 0 && f.eventP99 < 5));
    tableRow("x10d 20 queued clients: line busy", format("%.1f%%", f.busyPercent), ">= 95%",
             within(f.queueInOrder && f.busyPercent >= 95));
    tableRow("x10d 20 queued clients: longest gap", format("%.2f ms", f.longestGapMs), "< 5 ms",
             within(f.longestGapMs >= 0 && f.longestGapMs < 5));
    tableRow("x10d 1000 clients: descriptors idle/with/after",
             format("%ld/%ld/%ld", f.fdIdle, f.fdWith, f.fdAfter), "after = idle",
             within(f.fdIdle > 0 && f.fdAfter == f.fdIdle));
    tableRow("x10d 1000 clients: RssAnon idle/with/after",
             format("%ld/%ld/%ld kB", f.rssIdle, f.rssWith, f.rssAfter), "after <= idle + 64 kB",
             within(f.rssIdle > 0 && f.rssAfter >= 0 && f.rssAfter <= f.rssIdle + 64));
    return 0;
}
