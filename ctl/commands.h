// The commands of x10ctl, each a whole exchange with the interface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x10ctl {

struct Options {
    std::optional<std::string> port;    // --port
    bool yes = false;                   // --yes
    bool date = false;                  // --date
    bool time = false;                  // --time
    bool json = false;                  // --json
    bool direct = false;                // --direct: the port itself, never x10d
    std::optional<std::string> socket;  // --socket: this x10d and no other
};

// One way to call a command, and its line in the program's help.
struct Form {
    const char* usage;    // "dim UNIT... LEVEL"
    const char* summary;  // "dim units, LEVEL 0 (brightest) to 15 (dimmest)"
};

// A command: its name, its forms, its help, and what carries it out (the
// exit status, or a Failure thrown).
struct Command {
    const char* name;
    std::vector<Form> forms;
    const char* help;
    std::function<int(const std::vector<std::string>& args, const Options& options)> run;
};

// The command of that name, or null.
const Command* findCommand(const std::string& name);

// The program's help list of every form of every command.
std::string commandList();

// The help of one command.
std::string commandHelp(const Command& command);

// Runs the command `name` with its arguments; returns the exit status, or
// throws a Failure.
int runCommand(const std::string& name, const std::vector<std::string>& args,
               const Options& options);

}  // namespace x10ctl
