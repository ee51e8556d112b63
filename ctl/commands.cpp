/*
 * Carries out the x10ctl commands, from a command name with its arguments and options to the
 * printed answer and the exit status. runCommand finds the name in commandTable, refuses options
 * that belong to other commands and calls the entry's function. That function checks its arguments
 * and asks daemonFor for a connection: with one, the work goes to x10d as a JSON request through
 * ask; without one, on/off, dim, clock and base commands open the port as a Line and trade frames
 * through exchange, while state and schedule give up. Usage errors and missing answers leave by
 * usageError and Failure, and the code after a usageError call relies on it not returning.
 */
#include "commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>

#include "daemon_client.h"
#include "events.h"
#include "failure.h"
#include "line.h"
#include "link/wire.h"
#include "profile.h"
#include "progress.h"
#include "reports.h"

namespace x10ctl {

namespace {

using x10d::choosePort;
using x10d::houseFromLetter;
using x10d::Profile;
using Unit = x10d::ProfileUnit;

// Index i is the interface's day bit i, so Monday comes first, unlike tm_wday, which counts from
// Sunday. dayList also builds the day sent to x10d from these names, so another order would set a
// wrong day as well as print one.
const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Written by the signal handler and polled by monitorCommand, hence atomic. Nothing sets it back
// to false: one signal ends the monitoring for the rest of the process.
std::atomic<bool> g_stop{false};

// A house code index (0-15) as its letter.
std::string houseLetter(int house) {
    // The index is not checked: callers pass what houseOf accepted, so 2 gives "C".
    return std::string(1, static_cast<char>('A' + house));
}

// A signal can interrupt the program at any point, even inside stdio, so the handler stores the
// flag and nothing more; the loops in monitorCommand see it and finish in the normal way.
void requestStop(int) {
    g_stop = true;
}

// A number 0-15 for a dim level; a usage error otherwise.
int levelOf(const std::string& text) {
    // Two digits at most keep std::stoi from overflowing, and the test for an empty text keeps it
    // from throwing. A minus sign is no digit, so "-1" stops here, while "16" to "99" get through
    // to the range test below; "07" is taken as 7.
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit((unsigned char)c);
        })) {
        usageError("the level must be a number from 0 (brightest) to 15 (dimmest), not '" + text +
                   "'");
    }
    int level = std::stoi(text);
    if (level > 15) {
        usageError("the level must be a number from 0 (brightest) to 15 (dimmest), not '" + text +
                   "'");
    }
    return level;
}

uint8_t houseOf(const std::string& text) {
    auto house = houseFromLetter(text);
    if (!house) {
        usageError("a house code is a letter from A to P, not '" + text + "'");
    }
    // Dereferencing is valid because usageError has already left the function when there was no
    // letter from A to P.
    return *house;
}

// Callers index args right after this without another size check, so it has to come first. The
// wording follows the count: 0 gives "no arguments", 1 gives "1 argument", 2 gives "2 arguments".
void expectCount(const std::string& command, const std::vector<std::string>& args, size_t count) {
    if (args.size() != count) {
        usageError("'" + command + "' takes " +
                       (count == 0 ? std::string("no arguments")
                                   : std::to_string(count) + " argument" + (count > 1 ? "s" : "")),
                   command);
    }
}

// The frame's bytes.
std::vector<uint8_t> frameOf(const uint8_t* frame, int length) {
    // Copies the bytes out of the caller's fixed buffer; length is the count returned by the
    // function that built the frame, not the size of the buffer.
    return std::vector<uint8_t>(frame, frame + length);
}

// Whether the counted bytes of a message are the one awaited.
using Awaited = std::function<bool(const std::vector<uint8_t>&)>;

// Sends the frame and waits up to waitMs for the messages of its reply, one
// after the other, each of the counted bytes given after its
// synchronisation: ACK_COUNTED for an acknowledgement, then EVENT_COUNTED for
// the report of a direct command; CLOCK_REPLY_COUNTED for the clock. A last
// message that `awaited` refuses is not the reply (a report of the power
// line's own traffic, say) and the wait goes on. Whatever was received before
// the frame goes is dropped first: a reply that came too late for the
// command before is none of this one's. The counted bytes of the last
// message. The wait shown on a terminal is cleared however it ends.
std::vector<uint8_t> exchange(Line& line, const std::vector<uint8_t>& frame,
                              std::initializer_list<int> messages, int waitMs,
                              const std::string& what, const Awaited& awaited = {}) {
    Progress progress;
    // Has to stay before the send: afterwards it could throw away the first bytes of the very
    // reply that is awaited.
    line.discardInput();
    line.send(frame);
    // One deadline covers the whole exchange, refused messages included, so other traffic cannot
    // stretch the wait. With waitMs at 5000 and an acknowledgement after 2 s, the report has 3 s
    // left.
    auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    progress.begin(what, waitMs / 1000);
    std::vector<uint8_t> last;
    size_t left = messages.size();
    for (int counted : messages) {
        // Counted down first, so left is 0 exactly while the last message is read. For an
        // acknowledgement and a report it is 1, then 0.
        left--;
        for (;;) {
            // A fresh reader for each attempt, so that no byte of a refused message is counted
            // into the next one.
            MessageReader reader(counted);
            if (!line.receive([&reader](uint8_t b) { return reader.take(b); }, deadline,
                              [&progress] { progress.tick(); })) {
                throw Failure(kNoAnswer, "no response from the interface on " +
                                             line.port().label() + " within " +
                                             std::to_string(waitMs / 1000) + " s (" + what + ")");
            }
            last = reader.counted();
            // Messages before the last are accepted as they come, and an empty `awaited` accepts
            // the last one too. Otherwise a refusal goes round the inner loop again under the same
            // deadline.
            if (left > 0 || !awaited || awaited(last)) {
                break;
            }
        }
    }
    progress.end();
    return last;
}

// The report that answers a direct command names the command's house code,
// units and function (its second counted byte, then the mask low byte first).
Awaited reportOf(int function, uint8_t house, uint16_t mask) {
    // Captures by value, because the returned function is called inside exchange, after this
    // function's parameters are gone.
    return [=](const std::vector<uint8_t>& counted) {
        // The size is tested first: report_answers_direct gets a bare pointer and has no way to
        // see how many bytes stand behind it.
        return counted.size() == EVENT_COUNTED &&
               report_answers_direct(counted.data(), function, house, mask) != 0;
    };
}

// X10.INI in the profile directory; a file that is missing is empty, and so
// is one that cannot be read (its problem says why). A file that another
// program keeps locked for the whole wait (10 s) is a failure with status
// 1, as for an interface that keeps silent, since it may well be free when
// the command is run again.
Profile loadProfile() {
    Profile profile = x10d::loadProfile(x10d::profileFile());
    // The lock is the one problem that stops a command here. Any other problem travels on in the
    // returned profile, and the command continues with that profile.
    if (profile.locked) {
        throw Failure(kNoAnswer, profile.problem);
    }
    return profile;
}

// A UNIT argument, found in the profile; a usage error that says why when it
// names no unit or more than one.
Unit resolveUnit(const std::string& argument, const Profile& profile) {
    x10d::UnitLookup lookup = x10d::findUnit(argument, profile);
    // The message comes from the lookup itself, which knows whether nothing or too much matched;
    // the unit is read only after Found.
    if (lookup.result != x10d::UnitLookup::Result::Found) {
        usageError(lookup.message);
    }
    return lookup.unit;
}

// The port of the command line, else the profile's.
PortChoice portOf(const Options& options) {
    return choosePort(options.port, loadProfile());
}

// The daemon that owns the port of the command line (else the profile's),
// connected; null when none listens, or with --direct: x10ctl then opens
// the port itself. With --socket, that daemon or a failure.
std::unique_ptr<DaemonConnection> daemonFor(const Options& options) {
    // Tested before --socket, so --direct wins if both are set. Null is a normal answer for the
    // callers, not an error: it tells them to use the port.
    if (options.direct) {
        return nullptr;
    }
    if (options.socket) {
        return connectDaemon({*options.socket}, true);
    }
    // COM1 to COM4 given on the command line need no profile.
    PortChoice port = options.port && x10d::comNumber(*options.port)
                          ? choosePort(options.port, Profile{})
                          : portOf(options);
    // Sockets are looked for by COM name. A device that is none of COM1 to COM4 has no name to
    // look under, so no connection is tried and the caller goes to the port.
    const std::string com = comNameOf(port);
    if (com.empty()) {
        return nullptr;
    }
    return connectDaemon(socketCandidates(com), false);
}

// A request to x10d, answered: its result. The wait in the daemon's queue
// is shown on a terminal as `what` and cleared however it ends; a refused
// request is a Failure that points to the help of `command`.
Json ask(DaemonConnection& daemon, const Json& request, const std::string& command,
         const std::string& what) {
    QueueProgress progress(what);
    // The callback refers to progress, which therefore has to be declared before the call and
    // outlive it. If call throws, the end() below is skipped and the destructor is left to clear
    // the display.
    Json result = daemon.call(request, command, [&progress](long ahead) { progress.ahead(ahead); });
    progress.end();
    return result;
}

// A request as its line begins: the id, then the command.
Json request(const std::string& command) {
    Json r = Json::object();
    // A fixed id is enough because a command sends a single request over its connection, so there
    // are no answers to tell apart.
    r["id"] = 1;
    r["command"] = command;
    return r;
}

// The unit mask of the interface: unit 1 is the top bit.
uint16_t maskOf(uint16_t unit) {
    // Expects 1 to 16: unit 1 gives 0x8000, unit 3 gives 0x2000 and unit 16 gives 0x0001. A 0
    // would shift the bit out of the 16 kept and leave an empty mask.
    return static_cast<uint16_t>(1u << (16 - unit));
}

// Takes one of two routes after splitting off the level: a single request to x10d with the units
// as typed, or one frame for each house code on the port. On the port route all units are resolved
// before the Line is made, so an unknown unit in the middle of the list stops the command with
// nothing sent.
int unitCommand(const std::string& name, int function, const std::vector<std::string>& args,
                bool withLevel, int waitMs, const Options& options) {
    // Builds the message from the command's own table entry, so the name has to be one that
    // findCommand knows; its result is used without a test.
    auto usage = [&name] {
        usageError("usage: x10ctl " + std::string(findCommand(name)->forms.front().usage) +
                       " [--port PORT]",
                   name);
    };
    std::vector<std::string> unitArgs = args;
    int level = 0;
    if (withLevel) {
        // The level is the last argument, whatever it looks like: "dim A1 A3 7" gives units A1 and
        // A3 at level 7. Two arguments are the least, so "dim 7" ends in the usage message instead
        // of treating 7 as both.
        if (unitArgs.size() < 2) {
            usage();
        }
        level = levelOf(unitArgs.back());
        unitArgs.pop_back();
    }
    if (unitArgs.empty()) {
        usage();
    }
    if (auto daemon = daemonFor(options)) {
        // The daemon looks descriptions up in its own profile: the units go
        // as they were given.
        std::string what = name;
        for (const std::string& arg : unitArgs) {
            // This route skips resolveUnit, so an empty argument has to be caught here before it
            // reaches the daemon.
            if (arg.empty()) {
                usageError("a unit is an address, A1 to P16, or a unit's description, not ''",
                           name);
            }
            what += " " + arg;
        }
        Json r = request(name);
        r["units"] = unitArgs;
        if (withLevel) {
            r["level"] = level;
        }
        ask(*daemon, r, name, what);
        return kDone;
    }
    Profile profile = loadProfile();
    // The masks by house code, in the order the house codes first come.
    std::vector<std::pair<uint8_t, uint16_t>> frames;
    // Runs parallel to frames: names[i] holds the addresses behind the mask in frames[i], for the
    // progress text. Both lists must grow together.
    std::vector<std::vector<std::string>> names;
    for (const std::string& arg : unitArgs) {
        Unit u = resolveUnit(arg, profile);
        // One frame can address several units of one house code, so units are gathered by house.
        // "A1 B2 A3" gives two entries: A with 0x8000 | 0x2000 = 0xA000, then B with 0x4000.
        auto it = std::find_if(frames.begin(), frames.end(),
                               [&u](const auto& f) { return f.first == u.hc; });
        if (it == frames.end()) {
            frames.emplace_back(u.hc, 0);
            names.emplace_back();
            // Adding an element can move the vector's storage and end() has changed, so the
            // iterator is taken anew instead of being kept from the search.
            it = frames.end() - 1;
        }
        // The OR makes a repeated unit harmless, for instance one given both by address and by
        // description: its bit is set once, though the progress text names it twice.
        it->second |= maskOf(u.unit);
        names[static_cast<size_t>(it - frames.begin())].push_back(u.address());
    }
    // Uses the profile already loaded; portOf would read the file a second time.
    Line line(choosePort(options.port, profile));
    for (size_t i = 0; i < frames.size(); i++) {
        uint8_t frame[FRAME_MAX];
        int n = frame_direct(frame, function, frames[i].first, frames[i].second, level);
        std::string what = name;
        for (const std::string& address : names[i]) {
            what += " " + address;
        }
        // The next house code's frame goes only after this one has been acknowledged and reported.
        // Silence throws, so later frames stay unsent while the earlier ones have already taken
        // effect. The wait time is counted anew for each frame.
        exchange(line, frameOf(frame, n), {ACK_COUNTED, EVENT_COUNTED}, waitMs, what,
                 reportOf(function, frames[i].first, frames[i].second));
    }
    return kDone;
}

// Checks house and level before looking for a daemon, so a bad argument fails the same way on both
// routes.
int houseCommand(const std::string& name, int function, const std::vector<std::string>& args,
                 bool withLevel, int waitMs, const Options& options) {
    expectCount(name, args, withLevel ? 2 : 1);
    uint8_t house = houseOf(args[0]);
    int level = withLevel ? levelOf(args[1]) : 0;
    if (auto daemon = daemonFor(options)) {
        Json r = request(name);
        r["house"] = houseLetter(house);
        if (withLevel) {
            r["level"] = level;
        }
        ask(*daemon, r, name, name + " " + houseLetter(house));
        return kDone;
    }
    Line line(portOf(options));
    uint8_t frame[FRAME_MAX];
    // The mask 0xFFFF has the bits of all 16 units. The same mask goes to reportOf below, so a
    // report about a single unit of this house does not end the wait.
    int n = frame_direct(frame, function, house, 0xFFFF, level);
    exchange(line, frameOf(frame, n), {ACK_COUNTED, EVENT_COUNTED}, waitMs,
             name + " " + houseLetter(house), reportOf(function, house, 0xFFFF));
    return kDone;
}

// One decoded clock reply. Hours count from 0 to 23, days has one bit for each day from Monday at
// bit 0, and hc is the base house code as an index, printed as 'A' + hc.
struct ClockReading {
    uint16_t hours = 0, minutes = 0, days = 0;
    int16_t hc = 0;
};

// Serves both clock and base, since one reply carries the time and the base house code.
ClockReading readClock(Line& line) {
    uint8_t frame[FRAME_MAX];
    std::vector<uint8_t> reply = exchange(line, frameOf(frame, frame_request_time(frame)),
                                          {CLOCK_REPLY_COUNTED}, WAIT_CLOCK, "clock request");
    ClockReading r;
    // exchange was given no test for this message, so the checksum is checked here. A reply that
    // fails it becomes a Failure, not another try, and callers never get half-read fields.
    if (decode_clock_reply(reply.data(), CLOCK_REPLY_COUNTED, &r.hours, &r.minutes, &r.days,
                           &r.hc) != 0) {
        throw Failure(kNoAnswer, "the interface's clock reply on " + line.port().label() +
                                     " failed its checksum");
    }
    return r;
}

// Bit i adds kDayNames[i]: 0x05 gives "Mon,Wed" and 0 gives "-". For a single bit the result is
// one plain name, which is what clock-set sends as its day.
std::string dayList(uint16_t days) {
    std::string list;
    for (int i = 0; i < 7; i++) {
        if (days & (1u << i)) {
            list += (list.empty() ? "" : ",") + std::string(kDayNames[i]);
        }
    }
    return list.empty() ? "-" : list;
}

// "HH:MM" (or "H:MM") in 24 hours.
bool parseTime(const std::string& text, uint16_t* hours, uint16_t* minutes) {
    size_t colon = text.find(':');
    // The colon may be at index 1 or 2, with exactly two characters after it. "7:05" has its colon
    // at 1 and size 4, so it passes; "07:5" has its colon at 2 and would need size 5.
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return false;
    }
    // Once all other characters are known to be digits, a second colon or a sign is ruled out and
    // the std::stoi calls below can neither throw nor give a negative number. That is why only
    // upper limits are tested after them.
    for (size_t i = 0; i < text.size(); i++) {
        if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    int h = std::stoi(text.substr(0, colon));
    int m = std::stoi(text.substr(colon + 1));
    if (h > 23 || m > 59) {
        return false;
    }
    *hours = static_cast<uint16_t>(h);
    *minutes = static_cast<uint16_t>(m);
    return true;
}

// A day, Mon to Sun or its whole name, either case: its bit.
std::optional<uint16_t> dayBit(const std::string& text) {
    static const char* const kFullNames[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                              "friday", "saturday", "sunday"};
    std::string t;
    for (char c : text) {
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (int i = 0; i < 7; i++) {
        std::string full = kFullNames[i];
        // The text must be the beginning of a full name, so "tue", "tues" and "Tuesday" all give
        // bit 1, while "mondays" matches nothing. Three letters are needed because shorter
        // beginnings such as "t" or "s" fit two days; the loop would silently take the first.
        if (t.size() >= 3 && full.compare(0, t.size(), t) == 0) {
            return static_cast<uint16_t>(1u << i);
        }
    }
    return std::nullopt;
}

// Prints the clock without arguments and sets it otherwise. Where a daemon answers, the branch
// returns at once; the paths that reach the frame at the end have no daemon and have filled hours,
// minutes and days.
int clockCommand(const std::vector<std::string>& args, const Options& options) {
    if (args.empty()) {
        if (auto daemon = daemonFor(options)) {
            Json result = ask(*daemon, request("clock"), "clock", "clock request");
            std::string days;
            // Members are read with defaults, so an answer without days prints "-" and one without
            // time or base prints a blank there.
            for (const Json& day : result.value("days", Json::array())) {
                days += (days.empty() ? "" : ",") + day.get<std::string>();
            }
            std::printf("%s %s %s\n", days.empty() ? "-" : days.c_str(),
                        result.value("time", "").c_str(), result.value("base", "").c_str());
            return kDone;
        }
        Line line(portOf(options));
        ClockReading r = readClock(line);
        std::printf("%s %02u:%02u %c\n", dayList(r.days).c_str(), (unsigned)r.hours,
                    (unsigned)r.minutes, 'A' + r.hc);
        return kDone;
    }
    // True for "set" alone and for "set now". Other two-word forms, such as "set 13:45" with no
    // day, are refused just below, because a typed time needs its day.
    const bool now =
        args[0] == "set" && (args.size() == 1 || (args.size() == 2 && args[1] == "now"));
    if (args[0] != "set" || (!now && args.size() != 3)) {
        usageError("usage: x10ctl clock, or x10ctl clock set [HH:MM DAY | now]", "clock");
    }
    uint16_t hours, minutes, days;
    if (args.size() == 3) {
        if (!parseTime(args[1], &hours, &minutes)) {
            usageError("the time must be HH:MM, 00:00 to 23:59, not '" + args[1] + "'");
        }
        auto bit = dayBit(args[2]);
        if (!bit) {
            usageError("the day must be one of Mon, Tue, Wed, Thu, Fri, Sat, Sun, not '" + args[2] +
                       "'");
        }
        days = *bit;
        if (auto daemon = daemonFor(options)) {
            char time[16];
            // Sends the parsed values, not the typed text, so "7:05 tuesday" reaches the daemon as
            // "07:05" and "Tue".
            std::snprintf(time, sizeof time, "%02u:%02u", (unsigned)hours, (unsigned)minutes);
            Json r = request("clock-set");
            r["time"] = time;
            r["day"] = dayList(days);
            ask(*daemon, r, "clock", std::string("clock set ") + time + " " + dayList(days));
            return kDone;
        }
    } else {
        // Through x10d, the daemon's local time as the frame goes, however
        // long the request waited in its queue.
        if (auto daemon = daemonFor(options)) {
            ask(*daemon, request("clock-set"), "clock", "clock set");
            return kDone;
        }
        // This computer's local time, the seconds dropped; Sunday is bit 6.
        std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        hours = static_cast<uint16_t>(t.tm_hour);
        minutes = static_cast<uint16_t>(t.tm_min);
        // tm_wday counts from Sunday as 0, the interface's bits from Monday. Adding 6 modulo 7
        // turns Monday, 1, into bit 0 and Sunday, 0, into bit 6.
        days = static_cast<uint16_t>(1u << ((t.tm_wday + 6) % 7));
    }
    Line line(portOf(options));
    uint8_t frame[FRAME_MAX];
    int n = frame_set_time(frame, hours, minutes, days);
    char what[40];
    std::snprintf(what, sizeof what, "clock set %02u:%02u %s", (unsigned)hours, (unsigned)minutes,
                  dayList(days).c_str());
    // Setting the clock brings an acknowledgement and no event report, so a single message is
    // awaited.
    exchange(line, frameOf(frame, n), {ACK_COUNTED}, WAIT_ACK, what);
    return kDone;
}

int baseCommand(const std::vector<std::string>& args, const Options& options) {
    if (args.size() > 1) {
        usageError("usage: x10ctl base, or x10ctl base LETTER --yes", "base");
    }
    if (args.empty()) {
        if (auto daemon = daemonFor(options)) {
            Json result = ask(*daemon, request("base"), "base", "base request");
            std::printf("%s\n", result.value("base", "").c_str());
            return kDone;
        }
        Line line(portOf(options));
        ClockReading r = readClock(line);
        std::printf("%c\n", 'A' + r.hc);
        return kDone;
    }
    uint8_t house = houseOf(args[0]);
    // Stands before the profile is written and before any port or daemon is touched, so a run
    // without --yes changes nothing.
    if (!options.yes) {
        usageError(
            "changing the housecode will cause all events to be erased: the interface forgets "
            "the events stored in it. Run 'x10ctl base " +
            houseLetter(house) + " --yes' to change it all the same.");
    }
    // Loaded ahead of the choice of route because both routes write the base to profile.file. A
    // locked file therefore stops the command before the interface is told anything.
    Profile profile = loadProfile();
    if (auto daemon = daemonFor(options)) {
        // Kept in X10.INI as without the daemon, before the request goes.
        if (auto problem = x10d::writeBase(profile.file, houseLetter(house)[0])) {
            std::fprintf(stderr, "x10ctl: cannot save %s: %s\n", profile.file.c_str(),
                         problem->c_str());
        }
        Json r = request("base-set");
        r["house"] = houseLetter(house);
        r["confirm"] = true;
        ask(*daemon, r, "base", "base " + houseLetter(house));
        return kDone;
    }
    Line line(choosePort(options.port, profile));
    // As the window does: the profile first, then the frame.
    if (auto problem = x10d::writeBase(profile.file, houseLetter(house)[0])) {
        std::fprintf(stderr, "x10ctl: cannot save %s: %s\n", profile.file.c_str(),
                     problem->c_str());
    }
    uint8_t frame[FRAME_MAX];
    int n = frame_set_housecode(frame, house);
    exchange(line, frameOf(frame, n), {ACK_COUNTED}, WAIT_ACK, "base " + houseLetter(house));
    return kDone;
}

int monitorCommand(const std::vector<std::string>& args, const Options& options) {
    expectCount("monitor", args, 0);
    if (options.json && (options.date || options.time)) {
        usageError("--date and --time are for the text lines; --json always gives the time");
    }
    // From here exactly one of daemon and line is set, and the two loops below depend on that.
    std::unique_ptr<DaemonConnection> daemon = daemonFor(options);
    std::unique_ptr<Line> line;
    if (!daemon) {
        line = std::make_unique<Line>(portOf(options));
    }
    // The handlers are installed after the connection or port is ready, so until then a signal
    // acts as it did before. The word struct is needed because a function has the same name.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    // Sixteen bits wide, so the line after 65535 is numbered 0.
    uint16_t number = 0;  // as the window's log numbers its lines, from 001
    if (daemon) {
        ask(*daemon, request("subscribe"), "monitor", "monitor");
        while (std::optional<Json> event = daemon->next([] { return g_stop.load(); })) {
            // The line is made with the number it would get, and the counter moves only when there
            // is a text. Events that are passed over therefore leave no gap in the numbering.
            std::optional<std::string> text =
                options.json ? eventJson(static_cast<uint16_t>(number + 1), *event)
                             : eventText(static_cast<uint16_t>(number + 1), *event, options.date,
                                         options.time);
            if (!text) {
                continue;  // not an event of the kinds above
            }
            number++;
            std::fputs(text->c_str(), stdout);
            std::fputc('\n', stdout);
            // Output to a file or pipe is normally held back in blocks; without the flush, a log
            // would lag far behind the events.
            std::fflush(stdout);
        }
        return kDone;
    }
    // Lives outside the loop on purpose: a wait can run out in the middle of a report, and the
    // bytes read so far must still be there for the next round.
    ReportReader report;
    while (!g_stop) {
        // The one-second limit is no failure here, since a quiet power line is normal; the loop
        // just tests g_stop and listens again.
        bool whole =
            line->receive([&report](uint8_t b) { return report.take(b); },
                          Clock::now() + std::chrono::seconds(1), {}, [] { return g_stop.load(); });
        if (!whole) {
            continue;
        }
        number++;
        std::string text = options.json ? jsonLine(number, report)
                                        : textLine(number, report, options.date, options.time);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        // Only after the text has been made from it: jsonLine and textLine read the report, and
        // without the clearing the next one would start on top of it.
        report.clear();
    }
    return kDone;
}

// The width of a column: the longest of its texts and two blanks.
size_t columnWidth(const std::vector<std::string>& texts) {
    // Callers pad with width minus a text's size, both unsigned, so the width has to come from the
    // same texts or the subtraction would wrap. An empty list gives 2.
    size_t width = 0;
    for (const std::string& t : texts) {
        width = std::max(width, t.size());
    }
    return width + 2;
}

// The daemon of the port, for a command that only x10d can answer: without
// one, a Failure with status 3 that says where it was looked for.
std::unique_ptr<DaemonConnection> needDaemon(const Options& options, const std::string& name) {
    // Tested first because daemonFor answers --direct with null, which would come out below as a
    // daemon that is not running.
    if (options.direct) {
        usageError("'" + name + "' is x10d's: it cannot go with --direct", name);
    }
    std::unique_ptr<DaemonConnection> daemon = daemonFor(options);
    if (!daemon) {
        // Repeats the port choice of daemonFor so that the message names the port that was really
        // tried.
        PortChoice port = options.port && x10d::comNumber(*options.port)
                              ? choosePort(options.port, Profile{})
                              : portOf(options);
        std::string com = comNameOf(port);
        if (com.empty()) {
            throw Failure(kPortBusy, "x10d is not running for " + port.device +
                                         ": no port COM1 to COM4 is that device");
        }
        std::string where;
        for (const auto& path : socketCandidates(com)) {
            where += (where.empty() ? "" : " or ") + path.string();
        }
        throw Failure(kPortBusy, "x10d is not running for " + com + " (no daemon at " + where +
                                     "); '" + name + "' needs it");
    }
    return daemon;
}

int stateCommand(const std::vector<std::string>& args, const Options& options) {
    expectCount("state", args, 0);
    if (options.direct) {
        usageError("'state' is what x10d believes: it cannot go with --direct", "state");
    }
    std::unique_ptr<DaemonConnection> daemon = needDaemon(options, "state");
    Json result = ask(*daemon, request("state"), "state", "state");
    Json units = result.value("units", Json::array());
    if (options.json) {
        for (const Json& unit : units) {
            // An indent of -1 keeps each object on one line, as JSON Lines need. The replace
            // handler puts a substitute character for bytes that are not valid UTF-8, where the
            // default would throw.
            std::printf("%s\n", unit.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        }
        return kDone;
    }
    std::vector<std::string> addresses, states, descriptions;
    for (const Json& unit : units) {
        addresses.push_back(unit.value("address", ""));
        std::string state = unit.value("state", "");
        // The level is null unless the unit is dimmed, so its type is tested before it is added:
        // "dim" with 7 becomes "dim 7", and "on" stays as it is.
        if (auto level = unit.find("level"); level != unit.end() && level->is_number_integer()) {
            state += " " + level->dump();
        }
        states.push_back(state);
        descriptions.push_back(unit.value("description", ""));
    }
    const size_t addressWidth = columnWidth(addresses);
    const size_t stateWidth = columnWidth(states);
    for (size_t i = 0; i < addresses.size(); i++) {
        std::string line = addresses[i] + std::string(addressWidth - addresses[i].size(), ' ') +
                           states[i] + std::string(stateWidth - states[i].size(), ' ') +
                           descriptions[i];
        // A unit without a description would otherwise end in the padding of the state column.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        std::printf("%s\n", line.c_str());
    }
    return kDone;
}

// "2026-06-21T20:24:00-04:00" as "2026-06-21 20:24 Sun": the daemon's local
// date and time, with the day of the week.
std::string localOf(const std::string& iso) {
    // Sixteen characters reach to the end of the minutes in "2026-06-21T20:24"; a shorter text is
    // returned unchanged, since the substr calls below count on that length.
    if (iso.size() < 16) {
        return iso;
    }
    std::tm t{};
    t.tm_year = std::atoi(iso.substr(0, 4).c_str()) - 1900;
    t.tm_mon = std::atoi(iso.substr(5, 2).c_str()) - 1;
    t.tm_mday = std::atoi(iso.substr(8, 2).c_str());
    // Used only to find the weekday. Noon, converted by timegm and gmtime_r in UTC both ways,
    // keeps this computer's time zone from moving the date; the hour and minute printed are cut
    // from the text itself, its offset ignored.
    t.tm_hour = 12;
    std::time_t noon = timegm(&t);
    std::tm day{};
    gmtime_r(&noon, &day);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return iso.substr(0, 10) + " " + iso.substr(11, 5) + " " + kDays[day.tm_wday % 7];
}

void printJsonLines(const Json& items) {
    for (const Json& item : items) {
        std::printf("%s\n", item.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    }
}

// The lines of the file that cannot be read: status 1 when there are any.
int printProblems(const Json& result, const Options& options) {
    // The answer can carry a list, "problems", with one entry for each unreadable line, and a
    // single "problem" beside it. Either one makes the status 1, with --json as well.
    Json problems = result.value("problems", Json::array());
    const std::string file = result.value("file", "schedule.ini");
    if (options.json) {
        std::printf("%s\n", result.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    } else {
        if (auto problem = result.find("problem"); problem != result.end()) {
            std::printf("%s\n", problem->get<std::string>().c_str());
        }
        for (const Json& p : problems) {
            std::printf("%s line %d: %s\n", file.c_str(), p.value("line", 0),
                        p.value("reason", "").c_str());
        }
    }
    return problems.empty() && !result.contains("problem") ? kDone : kNoAnswer;
}

int scheduleCommand(const std::vector<std::string>& args, const Options& options) {
    const std::string what = args.empty() ? "" : args[0];
    if (!what.empty() && what != "next" && what != "check" && what != "reload") {
        usageError("'schedule' takes next N, check or reload, not '" + what + "'", "schedule");
    }
    if ((what == "next" && args.size() > 2) || (what != "next" && args.size() > 1)) {
        usageError("too many arguments for 'schedule'", "schedule");
    }
    // The request name follows the subcommand: "schedule" alone, or "schedule-next",
    // "schedule-check" and "schedule-reload".
    Json r = request(what.empty() ? "schedule" : "schedule-" + what);
    if (what == "next" && args.size() == 2) {
        const std::string& n = args[1];
        int count = 0;
        // Four digits are enough for 1000 and too few to overflow atoi. Anything else leaves count
        // at 0, so "abc", "0" and "1001" all end in the same usage error.
        bool digits = !n.empty() && n.size() <= 4 &&
                      std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            count = std::atoi(n.c_str());
        }
        if (count < 1 || count > 1000) {
            usageError("'schedule next' takes a count from 1 to 1000", "schedule");
        }
        r["count"] = count;
    }
    std::unique_ptr<DaemonConnection> daemon = needDaemon(options, "schedule");
    Json result = ask(*daemon, r, "schedule", "schedule");
    if (what == "check" || what == "reload") {
        return printProblems(result, options);
    }
    if (what == "next") {
        Json runs = result.value("runs", Json::array());
        if (options.json) {
            printJsonLines(runs);
            return kDone;
        }
        std::vector<std::string> names;
        for (const Json& run : runs) {
            names.push_back(run.value("name", ""));
        }
        // The names are gathered in a first pass because the column's width has to be known before
        // the first line is printed.
        const size_t width = columnWidth(names);
        for (const Json& run : runs) {
            const std::string name = run.value("name", "");
            std::printf("%s  %s%s%s\n", localOf(run.value("time", "")).c_str(), name.c_str(),
                        std::string(width - name.size(), ' ').c_str(),
                        run.value("event", "").c_str());
        }
        return kDone;
    }
    Json events = result.value("events", Json::array());
    if (options.json) {
        printJsonLines(events);
        return kDone;
    }
    std::vector<std::string> names;
    for (const Json& e : events) {
        names.push_back(e.value("name", ""));
    }
    const size_t width = columnWidth(names);
    for (const Json& e : events) {
        const std::string name = e.value("name", "");
        auto next = e.find("next");
        std::string when =
            next != e.end() && next->is_string() ? localOf(next->get<std::string>()) : "never";
        // localOf gives 20 characters, as in "2026-06-21 20:24 Sun", so "never" is filled up to
        // that width. The max keeps a longer text from being cut.
        when.resize(std::max<size_t>(when.size(), 20), ' ');
        std::printf("%s%s%s  %s\n", name.c_str(), std::string(width - name.size(), ' ').c_str(),
                    when.c_str(), e.value("event", "").c_str());
        // The notes start under the next-run column, indented by the width of the names. Both
        // members are optional, and their type is tested before they are read.
        if (auto skip = e.find("not-run"); skip != e.end() && skip->is_object()) {
            std::printf("%snot run: %s\n", std::string(width, ' ').c_str(),
                        skip->value("why", "").c_str());
        }
        if (auto problem = e.find("problem"); problem != e.end() && problem->is_string()) {
            std::printf("%scannot run: %s\n", std::string(width, ' ').c_str(),
                        problem->get<std::string>().c_str());
        }
    }
    return kDone;
}

// Every command: its name, its forms (each with the line of the program's
// help), its help, and what carries it out.
const std::vector<Command>& commandTable() {
    using Args = std::vector<std::string>;
    // Binds a table entry to its function code and wait. The captures are copies, because the
    // table keeps the closure long after this function has returned.
    auto unit = [](const char* name, int function, bool withLevel, int waitMs) {
        return [=](const Args& args, const Options& options) {
            return unitCommand(name, function, args, withLevel, waitMs, options);
        };
    };
    auto house = [](const char* name, int function, bool withLevel, int waitMs) {
        return [=](const Args& args, const Options& options) {
            return houseCommand(name, function, args, withLevel, waitMs, options);
        };
    };
    // Built on the first call and kept to the end of the program. findCommand hands out pointers
    // into it, so it must stay a single unchanging table and not become a local copy.
    static const std::vector<Command> table = {
        {"on",
         {{"on UNIT...", "switch units on"}},
         "Switches the units on: one direct command for each house code.",
         unit("on", FUNC_ON, false, WAIT_QUICK)},
        {"off",
         {{"off UNIT...", "switch units off"}},
         "Switches the units off: one direct command for each house code.",
         unit("off", FUNC_OFF, false, WAIT_QUICK)},
        {"dim",
         {{"dim UNIT... LEVEL", "dim units, LEVEL 0 (brightest) to 15 (dimmest)"}},
         "Dims the units to LEVEL, 0 (brightest) to 15 (dimmest).",
         unit("dim", FUNC_DIM, true, WAIT_SLOW)},
        {"fade",
         {{"fade UNIT...", "fade units out"}},
         "Fades the units out.",
         unit("fade", FUNC_FADE, false, WAIT_SLOW)},
        {"up",
         {{"up UNIT...", "brighten units"}},
         "Brightens the units.",
         unit("up", FUNC_UP, false, WAIT_SLOW)},
        {"all-on",
         {{"all-on HOUSE", "every unit of a house code on, appliances too"}},
         "Switches on every unit of house code HOUSE (A to P), appliances too.",
         house("all-on", FUNC_ON, false, WAIT_SLOW)},
        {"all-off",
         {{"all-off HOUSE", "every unit of a house code off"}},
         "Switches off every unit of house code HOUSE.",
         house("all-off", FUNC_OFF, false, WAIT_SLOW)},
        {"all-lamps-dim",
         {{"all-lamps-dim HOUSE LEVEL", "every lamp of a house code dimmed to LEVEL"}},
         "Dims every lamp of house code HOUSE to LEVEL, 0 (brightest) to 15 (dimmest).",
         house("all-lamps-dim", FUNC_DIM, true, WAIT_LAMPS)},
        {"all-lamps-fade",
         {{"all-lamps-fade HOUSE", "every lamp of a house code faded out"}},
         "Fades out every lamp of house code HOUSE.",
         house("all-lamps-fade", FUNC_FADE, false, WAIT_LAMPS)},
        {"clock",
         {{"clock", "print the interface's day, time and base house code"},
          {"clock set [HH:MM DAY|now]", "set the interface's clock (default: now)"}},
         "Without arguments, asks the interface for its clock and prints its day (every\n"
         "day it has set, as \"Tue\" or \"Mon,Wed\", \"-\" for none), its time as HH:MM\n"
         "and its base house code, as \"Tue 13:45 A\".\n"
         "'clock set HH:MM DAY' sets the clock to a 24-hour time and a day (Mon to Sun,\n"
         "or the whole name; at least three letters); 'clock set' or 'clock set now'\n"
         "sets it to this computer's local time.",
         clockCommand},
        {"base",
         {{"base", "print the interface's base house code"},
          {"base LETTER --yes", "set it (this erases the interface's stored events)"}},
         "Without arguments, asks the interface for its base house code and prints it.\n"
         "'base LETTER --yes' gives the interface a new base house code, A to P, and\n"
         "keeps it in X10.INI as the window does. Changing the base house code erases\n"
         "the events stored in the interface, so it is done only with --yes.",
         baseCommand},
        {"monitor",
         {{"monitor [--date] [--time] [--json]", "print every event report until interrupted"}},
         "Prints a line for every event report of the interface, as the window's monitor\n"
         "shows it, until interrupted: \"001 House A, Unit(1,3), On \". --date and --time\n"
         "put the day and the time of arrival in each line. --json prints JSON Lines\n"
         "instead: time (ISO 8601), number, house, units, all_units, function, code and\n"
         "the report's six bytes after its synchronisation (raw). Each line is flushed\n"
         "at once, so 'x10ctl monitor >> power-line.log' keeps a log.\n"
         "While x10d runs for the port, monitor subscribes to it, and units can be\n"
         "switched meanwhile. A line then ends at its last word (\"...On\"), the\n"
         "stamps are x10d's time of the event, and the commands x10d sends for any\n"
         "program and the loss and return of the line get lines of their own:\n"
         "  002 Sent House A, Unit(1), Dim 7 (x10ctl pid 4242 uid 1000)\n"
         "  003 Sent House B, AllUnits, Off (uid 1000 pid 4243)\n"
         "  004 Sent clock 13:45 Tue (uid 1000 pid 4244)\n"
         "  005 Sent base C (uid 1000 pid 4245)\n"
         "  006 Line lost: /dev/ttyUSB0: Input/output error\n"
         "  007 Line found: /dev/ttyUSB0\n"
         "With --json, a report's line has its units' descriptions after the units and\n"
         "x10d's time to the millisecond with its offset; a command's or the line's\n"
         "has time, number, event (\"command\" or \"line\") and x10d's own members.\n"
         "With --direct, monitor reads the port itself as without x10d.",
         monitorCommand},
        {"state",
         {{"state [--json]", "print what x10d believes of every unit (needs x10d)"}},
         "Asks x10d for every unit it knows and prints one line a unit: its address, its\n"
         "believed state (on, off, or dim with its level, 0 brightest to 15 dimmest)\n"
         "and its description, in columns: \"A1   dim 7  Hall lamp\". --json prints\n"
         "JSON Lines instead, one object a unit as x10d gives it: address,\n"
         "description, type, state and level (null unless dimmed). Needs x10d: without\n"
         "one for the port, it ends with status 3.",
         stateCommand},
        {"schedule",
         {{"schedule [--json]", "list x10d's schedule, each event's next run (needs x10d)"},
          {"schedule next [N]", "the next N runs of the schedule in time order (10)"},
          {"schedule check", "name the lines of schedule.ini that cannot be read"},
          {"schedule reload", "have x10d read schedule.ini again, then check it"}},
         "Asks x10d for its schedule (schedule.ini beside X10.INI) and prints one line\n"
         "an event: its name, its next run as the daemon's local date and time\n"
         "(\"2026-06-21 20:24 Sun\", or \"never\"), and the event as the file has it;\n"
         "under it, why the event does not run on its next day (the sun does not set\n"
         "there that day) or why it cannot run (a description no unit has).\n"
         "'schedule next N' prints the next N runs of all events in time order.\n"
         "'schedule check' prints each line of the file that cannot be read, with its\n"
         "number and why, and ends with status 1 when there is one; 'schedule reload'\n"
         "has x10d read the file again first (as SIGHUP does). --json prints JSON\n"
         "Lines instead, one object an event or a run as x10d gives it, each time ISO\n"
         "8601 with its offset from UTC (2026-06-21T20:24:00-04:00); with check and\n"
         "reload, x10d's one answer. Needs x10d: without one for the port, it ends with\n"
         "status 3.",
         scheduleCommand},
    };
    return table;
}

}  // namespace

// Compares the exact name, case included. The pointer stays valid because the table is static;
// null means there is no such command, which runCommand turns into a usage error.
const Command* findCommand(const std::string& name) {
    for (const Command& command : commandTable()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::string commandList() {
    // The usage in a column of its own; a usage too long for it has its
    // line to itself.
    constexpr size_t kColumn = 27;
    std::string list;
    for (const Command& command : commandTable()) {
        for (const Form& form : command.forms) {
            std::string usage = form.usage;
            list += "  " + usage;
            // "all-lamps-dim HOUSE LEVEL" has 25 characters and gets 2 blanks. The monitor usage
            // has 34, so its summary goes to the next line, indented by 29: the column plus the
            // two blanks that begin a line.
            if (usage.size() < kColumn) {
                list += std::string(kColumn - usage.size(), ' ');
            } else {
                list += "\n" + std::string(kColumn + 2, ' ');
            }
            list += std::string(form.summary) + "\n";
        }
    }
    return list;
}

std::string commandHelp(const Command& command) {
    // One line for each form of the command.
    std::string usage;
    for (const Form& form : command.forms) {
        // The second prefix is blank where the first has "Usage: ", which lines up the forms. For
        // state and schedule --direct is left out, as needDaemon refuses it.
        usage += (usage.empty() ? "Usage: x10ctl " : "       x10ctl ") + std::string(form.usage) +
                 (std::string(command.name) == "state" || std::string(command.name) == "schedule"
                      ? " [--port PORT] [--socket PATH]\n"
                      : " [--port PORT] [--socket PATH | --direct]\n");
    }
    return usage + "\n" + command.help + "\n";
}

// Checks the options that fit only some commands before running anything, so a misplaced --yes or
// --json is an error and not silently ignored, and no port or daemon has been touched by then.
int runCommand(const std::string& name, const std::vector<std::string>& args,
               const Options& options) {
    const Command* command = findCommand(name);
    if (command == nullptr) {
        usageError("there is no command '" + name + "'");
    }
    if (options.yes && name != "base") {
        usageError("--yes is only for 'base LETTER'");
    }
    if ((options.date || options.time) && name != "monitor") {
        usageError("--date and --time are only for 'monitor'");
    }
    if (options.json && name != "monitor" && name != "state" && name != "schedule") {
        usageError("--json is only for 'monitor', 'state' and 'schedule'");
    }
    return command->run(args, options);
}

}  // namespace x10ctl
