// How x10ctl ends when a command cannot be carried out: the exit status and
// the message for standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace x10ctl {

enum Status {
    kDone = 0,
    kNoAnswer = 1,  // the interface did not answer in time, or garbled its reply
    kUsage = 2,     // a usage error: nothing was sent
    kPortBusy = 3,  // the port cannot be opened or is in use
};

class Failure : public std::runtime_error {
  public:
    // `help`: for a usage error, the command whose help to point to (empty
    // for the program's).
    Failure(Status status, const std::string& message, std::string help = {})
        : std::runtime_error(message), status_(status), help_(std::move(help)) {}
    Status status() const { return status_; }
    const std::string& help() const { return help_; }

  private:
    Status status_;
    std::string help_;
};

[[noreturn]] inline void usageError(const std::string& message, const std::string& command = {}) {
    throw Failure(kUsage, message, command);
}

}  // namespace x10ctl
