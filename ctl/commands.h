// The commands of x10ctl, each a whole exchange with the interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace x10ctl {

struct Options {
    std::optional<std::string> port;  // --port
    bool yes = false;                 // --yes
    bool date = false;                // --date
    bool time = false;                // --time
    bool json = false;                // --json
};

// Runs the command `name` with its arguments; returns the exit status, or
// throws a Failure.
int runCommand(const std::string& name, const std::vector<std::string>& args,
               const Options& options);

// The commands' names, and the help of one (empty for an unknown name).
const std::vector<std::string>& commandNames();
std::string commandHelp(const std::string& name);

}  // namespace x10ctl
