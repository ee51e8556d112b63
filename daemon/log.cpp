#include "log.h"

#include <syslog.h>

#include <cstdio>

namespace x10d {

// Until the journal and the log file are written, every entry is its event
// line on stderr.
struct Log::Impl {};

Log::Log() : impl_(new Impl) {}

Log::~Log() {
    delete impl_;
}

void Log::useJournal(JournalSend) {}

std::optional<std::string> Log::openFile(const std::filesystem::path& file) {
    return "a log file is not written yet: " + file.string();
}

std::optional<std::string> Log::reopen() {
    return std::nullopt;
}

void Log::report(const protocol::ReportEvent& event) {
    std::fputs(protocol::reportEventLine(event).c_str(), stderr);
}

void Log::command(const protocol::CommandEvent& event) {
    std::fputs(protocol::commandEventLine(event).c_str(), stderr);
}

void Log::line(const protocol::LineEvent& event) {
    std::fputs(protocol::lineEventLine(event).c_str(), stderr);
}

void Log::note(int priority, const std::string& message) {
    std::fprintf(stderr, "x10d: %s%s\n", priority <= LOG_ERR ? "error: " : "", message.c_str());
}

}  // namespace x10d
