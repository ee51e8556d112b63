// x10ctl: the X-10 CP290 interface from the command line, for scripts, cron
// and logs. It goes through x10d when the daemon runs for its port, and
// otherwise opens the port itself with the window program's profile, port
// mapping and port lock. It needs no display.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"

namespace {

// Kept apart from kHelpTail because main prints commandList() between the two. It stops right
// after "Commands:", and the tail opens with an empty line that closes the list.
constexpr const char* kHelpHead =
    "Usage: x10ctl [--port PORT] [--socket PATH | --direct] COMMAND [ARGUMENT]...\n"
    "Switches and dims X10 modules through an X-10 CP290 interface, reads and sets\n"
    "its clock and base house code, and logs the power line's traffic.\n"
    "\n"
    "Commands:\n";

// This text is fixed: the port mapping, socket paths, waits and exit statuses it names are not
// derived from the code that decides them, so a change there has to be repeated here by hand.
constexpr const char* kHelpTail =
    "\n"
    "A UNIT is an address, A1 to P16, or the description of a unit in X10.INI\n"
    "(without regard to case; the beginning of a description is enough when only\n"
    "one unit has it). A HOUSE is a letter, A to P.\n"
    "\n"
    "Options:\n"
    "  --port PORT    COM1 to COM4, or a device such as /dev/ttyUSB0; by default the\n"
    "                 port of X10.INI, as the X10 window uses it\n"
    "  --socket PATH  go through the x10d listening on PATH, and no other way\n"
    "  --direct       open the port itself, even while x10d runs (it then ends\n"
    "                 with status 3: x10d holds the port)\n"
    "  --help         show this text; after a command, that command's help\n"
    "  --version      show the version of x10ctl\n"
    "\n"
    "When x10d, the daemon that owns the interface, runs for the port, every\n"
    "command goes through it, with the same output and exit statuses, and waits\n"
    "its turn in the daemon's queue (on a terminal, x10ctl shows how many requests\n"
    "are ahead). x10ctl looks for the daemon of COMn, the user's at\n"
    "$XDG_RUNTIME_DIR/x10/COMn.sock (/run/user/UID/x10/COMn.sock when\n"
    "XDG_RUNTIME_DIR is unset, as under cron), then the system's at\n"
    "/run/x10/COMn.sock; for a device given with --port, the COMn mapped to it.\n"
    "When no daemon listens there, x10ctl opens the port itself.\n"
    "\n"
    "COM1 to COM4 are the devices of X10_COM1 to X10_COM4, else of the [Ports]\n"
    "section of platform.ini in the profile directory, else /dev/ttyS0 to\n"
    "/dev/ttyS3. The profile directory is $X10_PROFILE_DIR, else\n"
    "$XDG_CONFIG_HOME/x10, else ~/.config/x10.\n"
    "\n"
    "Exit status: 0 done; 1 the interface did not answer in time (or its reply was\n"
    "garbled, or the line went or is down), x10d stopped or went away before it\n"
    "answered, or X10.INI stayed locked by another program for 10 s; 2 a usage\n"
    "error (x10d's unknown or ambiguous unit too), and nothing was sent; 3 the port\n"
    "cannot be opened or is in use (the X10 window holds its port while it runs,\n"
    "x10d while it runs), or x10d refused the connection, or there is no x10d for\n"
    "'state' or at the --socket PATH.\n";

}  // namespace

// Reads every argument first and only then settles help, version and the command, in that order,
// so options may stand before or after the command word. Parsing and runCommand share one try
// block: a Failure from either ends in the same handler, which prints it on standard error and
// returns its status as the exit status.
int main(int argc, char** argv) {
    using namespace x10ctl;
    Options options;
    bool help = false;
    bool version = false;
    std::vector<std::string> words;
    try {
        for (int i = 1; i < argc; i++) {
            std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                help = true;
            } else if (arg == "--version") {
                version = true;
            } else if (arg == "--port") {
                // The next argument is taken as the value whatever it looks like: "--port
                // --direct" makes "--direct" the port. When the option is repeated, the last value
                // counts.
                if (i + 1 >= argc) {
                    usageError("--port needs a port, COM1 to COM4, or a device");
                }
                options.port = argv[++i];
            } else if (arg.starts_with("--port=")) {
                // 7 is the length of "--port=". The rest may be empty, which is caught after the
                // loop.
                options.port = arg.substr(7);
            } else if (arg == "--socket") {
                if (i + 1 >= argc) {
                    usageError("--socket needs the path of x10d's socket");
                }
                options.socket = argv[++i];
            } else if (arg.starts_with("--socket=")) {
                options.socket = arg.substr(9);
            } else if (arg == "--direct") {
                options.direct = true;
            } else if (arg == "--yes") {
                // This option and the three after it are only recorded here; the loop does not
                // check that the command has a use for them.
                options.yes = true;
            } else if (arg == "--date") {
                options.date = true;
            } else if (arg == "--time") {
                options.time = true;
            } else if (arg == "--json") {
                options.json = true;
            } else if (arg.size() > 1 && arg[0] == '-') {
                // The size test lets a lone "-" through as a word. Anything longer that starts
                // with a dash and matched nothing above is refused, even after the command, so
                // "-5" cannot be passed as an argument.
                usageError("unknown option '" + arg + "'");
            } else {
                words.push_back(arg);
            }
        }
        // A value that is given but empty differs from none: after "--port=" choosePort would take
        // the empty string as a device path instead of falling back to the profile's port.
        if (options.port && options.port->empty()) {
            usageError("--port needs a port, COM1 to COM4, or a device");
        }
        if (options.socket && options.socket->empty()) {
            usageError("--socket needs the path of x10d's socket");
        }
        // Like the two checks before it, this runs ahead of the help branch, so contradictory
        // options are an error even together with --help.
        if (options.socket && options.direct) {
            usageError("--socket goes through x10d, --direct around it: give one of them");
        }
        // Help comes before --version and before running anything: "x10ctl on A1 --help" prints
        // the help of "on" and sends nothing.
        if (help || (!words.empty() && words[0] == "help")) {
            // "x10ctl --help on", "x10ctl on --help" and "x10ctl help on" alike.
            std::string name;
            if (!words.empty()) {
                // "help" alone leaves the name empty, which selects the general text below; "help
                // on" yields "on", and any further words are ignored.
                name = words[0] == "help" ? (words.size() > 1 ? words[1] : "") : words[0];
            }
            if (name.empty()) {
                std::fputs(kHelpHead, stdout);
                std::fputs(commandList().c_str(), stdout);
                std::fputs(kHelpTail, stdout);
                return kDone;
            }
            const Command* command = findCommand(name);
            // usageError must not return here, since the pointer is dereferenced right after.
            if (command == nullptr) {
                usageError("there is no command '" + name + "'");
            }
            std::fputs(commandHelp(*command).c_str(), stdout);
            return kDone;
        }
        if (version) {
            // X10_VERSION has to be a string literal, because it is joined to its neighbours at
            // compile time.
            std::fputs("x10ctl " X10_VERSION "\n", stdout);
            return kDone;
        }
        if (words.empty()) {
            usageError("no command given");
        }
        // Copied before the erase, which shifts the first argument into words[0]; runCommand gets
        // the arguments without the command's name.
        std::string name = words[0];
        words.erase(words.begin());
        return runCommand(name, words, options);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "x10ctl: %s\n", failure.what());
        // Only a usage error gets the hint. A failure whose help() is "on" prints "Try 'x10ctl on
        // --help'.", an empty one points to the general help.
        if (failure.status() == kUsage) {
            const std::string help =
                failure.help().empty() ? "x10ctl --help" : "x10ctl " + failure.help() + " --help";
            std::fprintf(stderr, "Try '%s'.\n", help.c_str());
        }
        return failure.status();
    }
}
