// x10d's log: every report of the line, every command the daemon sends and
// every loss and return of the line, with the date, the time to the
// millisecond and its offset from UTC, the house code, the units, the
// function and the units' descriptions.
//
// Under systemd (stderr connected to the journal) each entry goes to the
// journal with the structured fields X10_HOUSE, X10_UNITS, X10_FUNCTION and
// X10_SOURCE beside its message; elsewhere its message goes to stderr. With
// a log file each entry is also one JSON object a line there, the event line
// that subscribers get; the file is opened again under its name on request
// (SIGHUP), as logrotate expects.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol.h"

namespace x10d {

class Log {
  public:
    // Hands the fields of one journal entry ("MESSAGE=...", "PRIORITY=6",
    // "X10_HOUSE=A", ...) to the journal; 0 or a negative errno.
    using JournalSend = std::function<int(const std::vector<std::string>& fields)>;

    // The journal when stderr is connected to it, else stderr.
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Sends every entry through `send` as to the journal, whatever stderr is
    // connected to (tests).
    void useJournal(JournalSend send);
    // Whether the entries go to the journal (else to stderr).
    bool journal() const;

    // Appends the JSON Lines of every entry from now on to `file`, creating
    // it (0640) when it is not there; the reason when it cannot be opened.
    std::optional<std::string> openFile(const std::filesystem::path& file);
    // Opens the log file again under its name; the reason when that failed
    // (the entries then go on to the file that was open, if any).
    std::optional<std::string> reopen();

    void report(const protocol::ReportEvent& event);
    void command(const protocol::CommandEvent& event);
    void line(const protocol::LineEvent& event);

    // A message of the daemon's own (start, stop, a client refused, a
    // problem with a file), with its syslog priority (LOG_INFO ...): to the
    // journal or stderr, never to the log file.
    void note(int priority, const std::string& message);

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace x10d
