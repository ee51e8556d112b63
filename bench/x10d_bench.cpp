// Figures of x10d against the simulated interface on a pseudo-terminal:
// wake-ups and CPU while idle, its private memory, a request to its frame's
// first byte, a report to its event at 100 subscribers, the line's use with
// 20 clients queued at 600 baud, and 1,000 clients connected and gone.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "pty_server.h"
#include "support/socket_client.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::SocketClient;

// Filled by the measuring functions in turn. The -1 of rssAnonKb means not measured, which main
// rejects. fdsIdle is also an input: thousand() waits for the descriptor count to fall back to it,
// so idle() must have run before.
struct Figures {
    double wakeupsPerSecond = 0;
    double cpuPercent = 0;
    long rssAnonKb = -1;
    double firstByteP99Ms = 0;
    double eventP99Ms = 0;
    double busyPercent = 0;
    bool inOrder = false;
    long fdsIdle = 0, fdsConnected = 0, fdsAfter = 0;
    long rssIdleKb = 0, rssConnectedKb = 0, rssAfterKb = 0;
};

// Returns the number behind "name:" in the process's status file, or -1 if no line has it. The key
// must stand at the start of the line, so voluntary_ctxt_switches does not match the
// nonvoluntary_ctxt_switches line. atol skips the blanks before the number and stops at a unit
// such as kB.
long statusField(pid_t pid, const char* name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + key.size());
        }
    }
    return -1;
}

// User and system CPU seconds of the process.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field, the program's name in brackets, may itself hold spaces or brackets, so
    // counting starts behind the last closing bracket. The 2 skips that bracket and the space,
    // which makes the first word read field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) {
            utime = std::atol(field.c_str());
        } else if (i == 15) {
            stime = std::atol(field.c_str());
        }
    }
    // Both fields are in clock ticks: at 100 ticks a second, 150 ticks are 1.5 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the entries of the process's fd directory, one for each open descriptor, leaving out "."
// and "..". Returns -1 if the directory cannot be opened.
long openFds(pid_t pid) {
    long count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(dir)) {
        count += e->d_name[0] != '.';
    }
    closedir(dir);
    return count;
}

// Takes a copy because it sorts. The index is 99 % of the count, rounded down: 300 samples give
// index 297, the third largest. Without samples it returns -1, which main's "at least 0" checks
// turn into a failed row.
double p99(std::vector<double> samples) {
    if (samples.empty()) {
        return -1;
    }
    std::sort(samples.begin(), samples.end());
    size_t at = static_cast<size_t>(static_cast<double>(samples.size()) * 0.99);
    return samples[std::min(at, samples.size() - 1)];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Owns one x10d process from spawn to exit. The constructor returns once the socket accepts a
// connection, and ends the benchmark if that fails. Pass it by reference: a copy's destructor
// would signal and wait for the same process.
class Daemon {
  public:
    Daemon(const std::string& work, const std::string& tty) : socket_(work + "/x10.sock") {
        std::vector<std::string> args = {X10D_BINARY, "--socket", socket_, "--state",
                                         work + "/state"};
        // This is the whole environment of the daemon; nothing is inherited from the shell, so the
        // user's own settings cannot change the figures.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + work,
                                        "X10_PROFILE_DIR=" + work, "X10_COM1=" + tty, "TZ=UTC"};
        // These hold pointers into the strings of args and env, so neither vector may change until
        // the spawn is done. posix_spawn needs a null pointer at the end of both.
        std::vector<char*> a, e;
        for (auto& s : args) {
            a.push_back(s.data());
        }
        a.push_back(nullptr);
        for (auto& s : env) {
            e.push_back(s.data());
        }
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = work + "/x10d.log";
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", X10D_BINARY);
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Each try opens a connection and drops it at once. Waiting here lets the measurements
        // connect without retries of their own.
        if (!testsupport::eventually([&] { return SocketClient(socket_).connected(); })) {
            std::fprintf(stderr, "x10d did not listen on %s\n", socket_.c_str());
            std::exit(1);
        }
    }
    ~Daemon() {
        kill(pid_, SIGTERM);
        // Waits until the process has really gone, so it leaves no zombie and no longer uses the
        // line when the simulator is destroyed after it.
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    const std::string& socket() const { return socket_; }

  private:
    // The destructor must not see this -1, since kill(-1) signals every process the user may
    // signal. A failed spawn exits inside the constructor, so the destructor does not run then.
    pid_t pid_ = -1;
    std::string socket_;
};

// The link is the path the daemon gets as X10_COM1, so the simulator has to exist before the
// Daemon is built. With fast false the line keeps the pace of 600 baud, which queued() needs.
std::unique_ptr<cp290sim::PtyServer> simulator(const std::string& link, bool fast) {
    cp290sim::PtyServer::Options o;
    o.linkPath = link;
    o.fast = fast;
    return std::make_unique<cp290sim::PtyServer>(o);
}

// Has to run before any client connects, because its descriptor count is the baseline for
// thousand(). Wake-ups are the context switches of both kinds over the measured time: 8 switches
// in 10 s are 0.8 a second.
void idle(const Daemon& d, Figures& f) {
    std::this_thread::sleep_for(1s);  // settled after the start
    const auto wall0 = Clock::now();
    const long switches0 = statusField(d.pid(), "voluntary_ctxt_switches") +
                           statusField(d.pid(), "nonvoluntary_ctxt_switches");
    const double cpu0 = cpuSeconds(d.pid());
    std::this_thread::sleep_for(10s);  // the idle time measured
    const double seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
    const long switches1 = statusField(d.pid(), "voluntary_ctxt_switches") +
                           statusField(d.pid(), "nonvoluntary_ctxt_switches");
    f.wakeupsPerSecond = static_cast<double>(switches1 - switches0) / seconds;
    // CPU time comes in whole ticks. At 100 ticks a second, a single tick within the 10 s is
    // already about 0.1 %, so the limit of 0.05 % is met only if no tick is counted.
    f.cpuPercent = (cpuSeconds(d.pid()) - cpu0) / seconds * 100;
    f.rssAnonKb = statusField(d.pid(), "RssAnon");
    f.fdsIdle = openFds(d.pid());
}

// Sends one request at a time and waits for its answer, so no request queues behind another. The
// simulator stamps arriving bytes with the same steady clock, which allows the subtraction.
void firstByte(const Daemon& d, cp290sim::PtyServer& sim, Figures& f) {
    SocketClient client(d.socket());
    std::vector<double> samples;
    for (int i = 0; i < 300; i++) {
        // Drops the bytes of the previous frame, so that front() below is the first byte of this
        // request's frame.
        sim.clearReceived();
        const auto sent = Clock::now();
        client.send("{\"id\":" + std::to_string(i) + ",\"command\":\"on\",\"units\":[\"A1\"]}\n");
        client.readLineWith("\"ok\"");
        auto bytes = sim.received();
        if (!bytes.empty()) {
            samples.push_back(ms(bytes.front().at - sent));
        }
    }
    f.firstByteP99Ms = p99(samples);
}

void events(const Daemon& d, cp290sim::PtyServer& sim, Figures& f) {
    std::vector<std::unique_ptr<SocketClient>> subscribers;
    for (int i = 0; i < 100; i++) {
        subscribers.push_back(std::make_unique<SocketClient>(d.socket()));
        subscribers.back()->send("{\"id\":1,\"command\":\"subscribe\"}\n");
        // The subscription must be confirmed before the first report goes out, or this client
        // could miss the event.
        subscribers.back()->readLineWith("\"ok\"");
    }
    std::vector<double> samples;
    for (int r = 0; r < 50; r++) {
        size_t before = sim.sentBytes().size();
        sim.sendReport(0, 2, 0x8000);
        // A report is 12 bytes; the wait ends when the simulator has sent that many more than
        // before, so the time read next belongs to this report.
        sim.waitForSent(before + 12, 5s);
        auto lastByte = sim.lastReplyWritten().value_or(Clock::now());
        // The subscribers are read one after the other, so a sample includes the reading of those
        // before it, and the last one tells when all 100 had the event. 50 reports give 5000
        // samples.
        for (auto& s : subscribers) {
            s->readLineWith("\"event\":\"report\"");
            samples.push_back(ms(Clock::now() - lastByte));
        }
    }
    f.eventP99Ms = p99(samples);
}

// 20 clients, one request each, at 600 baud: the answers come in the order
// the frames went, and the line is idle only between an answer's end and the
// next frame.
void queued(const std::string& work, Figures& f) {
    // Declared before the daemon so that it is destroyed after it: the line outlives the process
    // using it.
    auto sim = simulator(work + "/tty600", false);
    Daemon d(work + "/q", work + "/tty600");
    std::vector<std::unique_ptr<SocketClient>> clients;
    for (int i = 0; i < 20; i++) {
        clients.push_back(std::make_unique<SocketClient>(d.socket()));
    }
    sim->clearReceived();
    for (int i = 0; i < 20; i++) {
        char unit[8];
        // Gives each client a unit of its own, so a frame identifies its sender: client 0 is A1,
        // 15 is A16, 16 is B1 and 19 is B4.
        std::snprintf(unit, sizeof unit, "%c%d", 'A' + i / 16, i % 16 + 1);
        clients[static_cast<size_t>(i)]->send(
            "{\"id\":" + std::to_string(i) + ",\"command\":\"on\",\"units\":[\"" + unit + "\"]}\n");
    }
    // Each client's answer time, read as they come.
    std::vector<std::pair<Clock::time_point, int>> answers;
    std::vector<bool> done(20, false);
    // Ample time: a 22-byte frame of ten bits a byte takes about 367 ms at 600 baud, so 20 frames
    // need some 7.3 s plus the replies.
    auto until = Clock::now() + 60s;
    while (answers.size() < 20 && Clock::now() < until) {
        std::vector<pollfd> waiting;
        for (int i = 0; i < 20; i++) {
            if (!done[static_cast<size_t>(i)]) {
                waiting.push_back({clients[static_cast<size_t>(i)]->fd(), POLLIN, 0});
            }
        }
        poll(waiting.data(), waiting.size(), 100);
        for (int i = 0; i < 20; i++) {
            auto& c = *clients[static_cast<size_t>(i)];
            if (done[static_cast<size_t>(i)]) {
                continue;
            }
            bool ready = false;
            for (const pollfd& p : waiting) {
                // Matched by descriptor, because waiting leaves out the finished clients and its
                // indices differ from i.
                ready = ready || (p.fd == c.fd() && (p.revents & POLLIN));
            }
            // The short timeout keeps one client from delaying the time stamps of the others.
            // Without a full answer the client stays in the set for the next round.
            if (ready && !c.readLineWith("\"ok\"", 20ms).empty()) {
                done[static_cast<size_t>(i)] = true;
                answers.emplace_back(Clock::now(), i);
            }
        }
    }
    auto bytes = sim->received();
    // The order of the frames: the client of each, from its house code and unit.
    std::vector<int> frameOrder;
    std::vector<Clock::time_point> frameStart;
    // Relies on the line carrying nothing but 22-byte command frames since clearReceived(). An
    // incomplete frame at the end is ignored.
    for (size_t at = 0; at + 22 <= bytes.size(); at += 22) {
        int hc = bytes[at + 18].byte == 0x60 ? 0 : 1;
        // The unit mask has its low byte first, and unit 1 is the top bit: 0x2000 is unit 3, and
        // with the second house code gives client 16 + 3 - 1 = 18.
        uint16_t mask = static_cast<uint16_t>(bytes[at + 20].byte << 8 | bytes[at + 19].byte);
        int unit = 1;
        while (unit <= 16 && !(mask & (0x8000 >> (unit - 1)))) {
            unit++;
        }
        frameOrder.push_back(hc * 16 + unit - 1);
        frameStart.push_back(bytes[at].at);
    }
    std::vector<int> answerOrder;
    for (auto& a : answers) {
        answerOrder.push_back(a.second);
    }
    // Comparing the vectors also compares their lengths, so a missing or additional frame counts
    // as out of order.
    f.inOrder = answers.size() == 20 && answerOrder == frameOrder;
    if (frameStart.size() == 20 && answers.size() == 20) {
        double idleMs = 0;
        for (size_t k = 0; k + 1 < 20; k++) {
            // The gap runs from answer k to the first byte of frame k + 1. If that frame starts
            // before the client has read the answer, the difference is negative and counts as no
            // idle time.
            idleMs += std::max(0.0, ms(frameStart[k + 1] - answers[k].first));
        }
        double total = ms(answers.back().first - frameStart.front());
        // For example, 19 gaps of 5 ms are 95 ms idle; over a total of 9500 ms the line is 99 %
        // busy.
        f.busyPercent = (1 - idleMs / total) * 100;
    }
}

void thousand(const Daemon& d, Figures& f) {
    // Back to the descriptors of the idle daemon once the clients before
    // have gone.
    testsupport::eventually([&] { return openFds(d.pid()) <= f.fdsIdle; });
    f.rssIdleKb = statusField(d.pid(), "RssAnon");
    {
        std::vector<std::unique_ptr<SocketClient>> clients;
        for (int i = 0; i < 1000; i++) {
            clients.push_back(std::make_unique<SocketClient>(d.socket()));
        }
        // Every one of them answered, so the daemon has them all.
        for (auto& c : clients) {
            c->send("{\"id\":1,\"command\":\"state\"}\n");
        }
        // Reading starts after all requests are sent, so the 1000 connections are open together
        // when the figures below are taken.
        for (auto& c : clients) {
            c->readLineWith("\"ok\"");
        }
        f.fdsConnected = openFds(d.pid());
        f.rssConnectedKb = statusField(d.pid(), "RssAnon");
    }
    // The clients closed at the end of the block, but the daemon notices in its own time. If the
    // wait runs out, the count below shows what is still open.
    testsupport::eventually([&] { return openFds(d.pid()) <= f.fdsIdle; });
    f.fdsAfter = openFds(d.pid());
    f.rssAfterKb = statusField(d.pid(), "RssAnon");
}

}  // namespace

int main(int argc, char** argv) {
    const bool table = bench::tableMode(argc, argv);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // The benchmark holds 1000 client sockets itself, and the daemon inherits this limit for its
    // side of them.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Writing to a connection the daemon has closed then returns an error instead of killing the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);

    const std::string work = bench::makeTempDir();
    std::filesystem::create_directories(work + "/q");
    Figures f;
    {
        auto sim = simulator(work + "/tty", true);
        Daemon d(work, work + "/tty");
        idle(d, f);
        firstByte(d, *sim, f);
        events(d, *sim, f);
        thousand(d, f);
    }
    // Runs after the block above has stopped the first daemon and simulator, so they do not
    // compete for the processor.
    queued(work, f);
    std::filesystem::remove_all(work);

    using bench::format;
    using bench::tableRow;
    using bench::within;
    if (!table) {
        std::printf("x10d figures:\n");
    }
    tableRow("x10d idle: wake-ups a second", format("%.2f", f.wakeupsPerSecond), "at most 1",
             within(f.wakeupsPerSecond <= 1.0));
    tableRow("x10d idle: CPU", format("%.4f %%", f.cpuPercent), "under 0.05 % of a core",
             within(f.cpuPercent < 0.05));
    tableRow("x10d idle: private memory (RssAnon)", format("%ld kB", f.rssAnonKb), "under 4096 kB",
             within(f.rssAnonKb >= 0 && f.rssAnonKb < 4096));
    tableRow("x10d request to the frame's first byte, p99", format("%.3f ms", f.firstByteP99Ms),
             "under 1 ms", within(f.firstByteP99Ms >= 0 && f.firstByteP99Ms < 1.0));
    tableRow("x10d report to its event at 100 subscribers, p99", format("%.3f ms", f.eventP99Ms),
             "under 5 ms", within(f.eventP99Ms >= 0 && f.eventP99Ms < 5.0));
    tableRow("x10d 20 clients queued at 600 baud: line busy",
             format("%.1f %% (%s)", f.busyPercent, f.inOrder ? "in order" : "NOT in order"),
             "at least 95 %, in order", within(f.inOrder && f.busyPercent >= 95.0));
    tableRow("x10d 1000 clients: descriptors idle / connected / gone",
             format("%ld / %ld / %ld", f.fdsIdle, f.fdsConnected, f.fdsAfter), "back to idle",
             within(f.fdsAfter == f.fdsIdle && f.fdsConnected >= f.fdsIdle + 1000));
    // Memory gets an allowance, unlike the descriptors, which must match exactly.
    tableRow("x10d 1000 clients: RssAnon idle / connected / gone",
             format("%ld / %ld / %ld kB", f.rssIdleKb, f.rssConnectedKb, f.rssAfterKb),
             "back to idle (within 256 kB)", within(f.rssAfterKb <= f.rssIdleKb + 256));
    // The result is 0 even when a limit is missed; the verdict is in the rows alone.
    return 0;
}
