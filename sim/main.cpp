// cp290-sim: a simulated X-10 CP290 computer interface on a pseudo-terminal.
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "pty_server.h"

namespace {

// Nothing ties this text to parse, so a new or changed option has to be edited in both places.
constexpr const char* kUsage =
    "Usage: cp290-sim [OPTION]...\n"
    "A simulated X-10 CP290 computer interface, served on a pseudo-terminal.\n"
    "\n"
    "Point the X10 program's serial port at the device it names (for instance\n"
    "X10_COM1=/dev/pts/5), or at the link left with --link. The interface keeps a\n"
    "clock (started from the local time), a base house code and the modules of a\n"
    "virtual house, carries out what the program sends and answers it as a CP290\n"
    "would, at 600 baud.\n"
    "\n"
    "Options:\n"
    "  --link PATH      leave a symbolic link to the device at PATH (an existing\n"
    "                   symbolic link there is replaced; a file is not), removed\n"
    "                   again on exit\n"
    "  --base LETTER    base house code at start, A to P (default A)\n"
    "  --fast           answer at once instead of at 600 baud\n"
    "  --silent         carry out frames but never answer\n"
    "  --late MS        hold every answer back MS milliseconds\n"
    "  --truncate       cut the last byte off every message\n"
    "  --noise          put a few random bytes of line noise before every message\n"
    "  --bad-checksum   send clock replies and reports with a wrong checksum\n"
    "  --traffic        report commands from other controllers on the power line\n"
    "                   every few seconds (random units: on, off, dim, up)\n"
    "  --trace          tell every byte received and every message sent\n"
    "  --help           show this text and exit\n"
    "\n"
    "Output: the device on standard output at start (\"cp290-sim: serving on\n"
    "/dev/pts/N\"), then one line per change of the house or the interface's\n"
    "settings, such as \"A1 on\", \"A3 dim 8\", \"M all off\", \"base house code P\",\n"
    "\"clock set to 13:45 Wed\"; lines ending in \"(traffic)\" came from the power\n"
    "line. With --trace, also \"cp290-sim: received FF FF ... 04\" for the bytes\n"
    "read from the program (in the pieces they came) and \"cp290-sim: sent FF ...\"\n"
    "for each message written, in hex. Frames the interface refuses (bad checksum,\n"
    "stray bytes, unknown command) are told on standard error.\n"
    "\n"
    "A client that is killed while it has the device (its lock held and the line\n"
    "in exclusive mode) cannot end exclusive mode, which would keep every later\n"
    "open by an ordinary user out; cp290-sim ends it once the client's lock has\n"
    "gone.\n"
    "\n"
    "SIGINT or SIGTERM ends the program cleanly.\n";

// What the command line asked for: options goes on to the server, while help and trace are acted
// on in main.
struct Arguments {
    cp290sim::PtyServer::Options options;
    bool help = false;
    bool trace = false;
};

// Exits with status 2, which sets a wrong command line apart from the status 1 main returns when
// serving fails. It runs during parsing, before a server exists, so there is nothing to tear down.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "cp290-sim: %s\nTry 'cp290-sim --help'.\n", message.c_str());
    std::exit(2);
}

// Takes values both as "--late 50" and "--late=50". When an option with a value is repeated, the
// last one wins. A bare word matches no branch and ends as an unknown option.
Arguments parse(int argc, char** argv) {
    Arguments args;
    cp290sim::Knobs& knobs = args.options.knobs;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so a value may hold more of them: "--link=/tmp/a=b" gives the
        // path "/tmp/a=b". hasValue is kept apart from value so that "--fast=" still counts as
        // having a value and is refused.
        if (const size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string_view::npos) {
            value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Without an '=' value this moves the loop's own i on to the next argument, so a branch
        // must call it just once. The next argument is taken whatever it looks like, even if it
        // starts with "--".
        auto needValue = [&]() -> std::string {
            if (hasValue) {
                return value;
            }
            if (i + 1 >= argc) {
                usageError("option " + std::string(arg) + " needs a value");
            }
            return argv[++i];
        };
        auto noValue = [&] {
            if (hasValue) {
                usageError("option " + std::string(arg) + " takes no value");
            }
        };
        if (arg == "--help" || arg == "-h") {
            noValue();
            args.help = true;
        } else if (arg == "--link") {
            args.options.linkPath = needValue();
            // "--link=" arrives here as an empty string. PtyDevice takes an empty path to mean
            // that no link is wanted, so it has to be refused here.
            if (args.options.linkPath.empty()) {
                usageError("--link needs a path");
            }
        } else if (arg == "--base") {
            const std::string letter = needValue();
            // Lower case is accepted: 'p' becomes 'P' and gives 15. A value that is not exactly
            // one character becomes -1, which the range check below turns down.
            const int index = letter.size() == 1 ? std::toupper(letter[0]) - 'A' : -1;
            if (index < 0 || index >= cp290sim::kHouses) {
                usageError("--base needs a house code letter A to P, not '" + letter + "'");
            }
            args.options.model.baseHouse = index;
        } else if (arg == "--fast") {
            noValue();
            args.options.fast = true;
        } else if (arg == "--silent") {
            noValue();
            knobs.silent = true;
        } else if (arg == "--late") {
            const std::string ms = needValue();
            char* end = nullptr;
            const long delay = std::strtol(ms.c_str(), &end, 10);
            // The empty test is needed because strtol on "" leaves end at the terminator, which
            // looks like a full parse. Testing *end refuses "50ms". The upper bound of one hour
            // also turns down the LONG_MAX that strtol gives on overflow, and makes the cast to
            // int below lossless.
            if (ms.empty() || *end != '\0' || delay < 0 || delay > 3'600'000) {
                usageError("--late needs a number of milliseconds, not '" + ms + "'");
            }
            knobs.lateMs = static_cast<int>(delay);
        } else if (arg == "--truncate") {
            noValue();
            knobs.truncate = 1;
        } else if (arg == "--noise") {
            noValue();
            knobs.noise = true;
        } else if (arg == "--bad-checksum") {
            noValue();
            knobs.badChecksum = true;
        } else if (arg == "--traffic") {
            noValue();
            knobs.traffic = true;
        } else if (arg == "--trace") {
            noValue();
            args.trace = true;
        } else {
            // Quotes argv[i] rather than arg, which has lost its "=value" part by now.
            usageError("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    return args;
}

// Flushed line by line because standard output is fully buffered when it goes to a pipe or file,
// and a reader there would otherwise wait for the device name and the changes.
void printLine(FILE* stream, const char* prefix, const std::string& line) {
    std::fprintf(stream, "%s%s\n", prefix, line.c_str());
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args = parse(argc, argv);
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Block the ending signals in every thread; this one waits for them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    // New threads inherit the mask of the thread that creates them, so this has to come before the
    // server is constructed. sigwait below also needs the signals blocked; otherwise their default
    // action would end the process without running destructors.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // Whoever reads the change lines may go away; serving goes on.
    signal(SIGPIPE, SIG_IGN);

    // The callbacks must be in place before options is moved into the server. Changes go to
    // standard output and refusals to standard error, so the two can be read separately.
    args.options.onChange = [](const std::string& line) { printLine(stdout, "", line); };
    args.options.onRejection = [](const std::string& line) {
        printLine(stderr, "cp290-sim: rejected: ", line);
    };
    if (args.trace) {
        args.options.onTrace = [](const std::string& line) {
            printLine(stdout, "cp290-sim: ", line);
        };
    }
    // Traffic starts once the device has been announced, so its lines follow.
    const bool traffic = args.options.knobs.traffic;
    // The wish is saved in a local first, because this field is cleared and options is moved from
    // before setTraffic needs it.
    args.options.knobs.traffic = false;
    args.options.startNow = false;
    // A client killed while it had the line cannot end its exclusive mode.
    args.options.reclaimLine = true;

    try {
        // Local to the try block, so the server is destroyed both when the wait below ends and
        // when an exception leaves the block, before main returns.
        cp290sim::PtyServer server(std::move(args.options));
        printLine(stdout, "cp290-sim: serving on ", server.slavePath());
        if (!server.linkPath().empty()) {
            printLine(stdout, "cp290-sim: linked at ", server.linkPath());
        }
        // Held back by startNow = false until the device and link lines are printed.
        server.start();
        server.setTraffic(traffic);

        int received = 0;
        // The main thread sleeps here for as long as the program serves. Which signal came makes
        // no difference: SIGINT, SIGTERM and SIGHUP all lead to status 0.
        sigwait(&ending, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cp290-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
