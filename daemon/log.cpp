#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "link/wire.h"

// What a person reads, in the journal's MESSAGE and on stderr, is one line
// for each entry: the event's time (local, to the millisecond, with its
// offset from UTC), what happened, the house code and units as addresses,
// the function, and the units' descriptions:
//
//   2026-12-25T18:36:05.123+01:00 report A1,A3 On (Hall lamp; Porch)
//   2026-12-25T18:36:05.123+01:00 report B1-B16 Off
//   2026-12-25T18:36:07.480+01:00 command A1 dim level 7 (Hall lamp) for x10ctl pid 4242 uid 1000
//   2026-12-25T18:36:07.480+01:00 command clock-set 13:45 Tue for uid 1000 pid 4242
//   2026-12-25T18:36:07.480+01:00 command base-set C for uid 1000 pid 4242
//   2026-12-25T18:40:00.002+01:00 line lost /dev/ttyUSB0: Input/output error
//   2026-12-25T18:40:06.010+01:00 line found /dev/ttyUSB0
//
// All sixteen units of a house code are written "A1-A16". The descriptions
// come in the order of the units, "?" for a unit the profile does not
// describe; they are left out when no unit is described and when all
// sixteen are named. A control character in the line becomes a blank, so
// an entry is always one line.
//
// The journal gets the same MESSAGE with PRIORITY, SYSLOG_IDENTIFIER=x10d
// and the fields X10_EVENT (report, command, line), X10_HOUSE (the letter),
// X10_UNITS ("1,3", or "all"), X10_FUNCTION (the report's function as the
// window's monitor words it, or the command's name), X10_SOURCE ("line" for
// a report, the client for a command, "x10d" for the line lost or found),
// X10_DESCRIPTIONS (a JSON list, one for each unit, when any is described),
// and by event X10_CODE and X10_RAW, X10_LEVEL, X10_CLOCK and X10_DAYS,
// X10_BASE, X10_LINE, X10_DEVICE and X10_REASON.

namespace x10d {

namespace {

const char* const kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// One entry: its priority, its line for a person and its own fields.
struct Entry {
    int priority = LOG_INFO;
    std::string message;
    std::vector<std::string> fields;  // "X10_HOUSE=A", ...
};

std::string houseLetter(uint8_t hc) {
    return std::string(1, static_cast<char>('A' + (hc & 0x0F)));
}

// The units of a mask, unit 1 the top bit, in the order 1 to 16.
std::vector<int> unitsOf(uint16_t mask) {
    std::vector<int> units;
    for (int u = 1; u <= 16; u++) {
        if (mask & (0x8000 >> (u - 1))) {
            units.push_back(u);
        }
    }
    return units;
}

// "A1,A3", "A1-A16" for every unit, "A" for none.
std::string addresses(uint8_t hc, uint16_t mask) {
    std::string house = houseLetter(hc);
    if (mask == 0xFFFF) {
        return house + "1-" + house + "16";
    }
    std::string text;
    for (int u : unitsOf(mask)) {
        text += (text.empty() ? "" : ",") + house + std::to_string(u);
    }
    return text.empty() ? house : text;
}

// "1,3", "all" for every unit, empty for none.
std::string unitField(uint16_t mask) {
    if (mask == 0xFFFF) {
        return "all";
    }
    std::string text;
    for (int u : unitsOf(mask)) {
        text += (text.empty() ? "" : ",") + std::to_string(u);
    }
    return text;
}

// The description of each unit of the mask, empty where none was given.
std::vector<std::string> describe(uint16_t mask, const std::vector<std::string>& descriptions) {
    size_t count = unitsOf(mask).size();
    std::vector<std::string> list;
    for (size_t i = 0; i < count; i++) {
        list.push_back(i < descriptions.size() ? descriptions[i] : std::string());
    }
    return list;
}

bool anyDescribed(const std::vector<std::string>& list) {
    for (const std::string& d : list) {
        if (!d.empty()) {
            return true;
        }
    }
    return false;
}

// " (Hall lamp; Porch)", or nothing (see the format above).
std::string descriptionText(uint16_t mask, const std::vector<std::string>& list) {
    if (mask == 0xFFFF || !anyDescribed(list)) {
        return "";
    }
    std::string text;
    for (const std::string& d : list) {
        text += (text.empty() ? "" : "; ") + (d.empty() ? std::string("?") : d);
    }
    return " (" + text + ")";
}

// The house code's and units' fields of an entry.
void addUnitFields(Entry& entry, uint8_t hc, uint16_t mask) {
    entry.fields.push_back("X10_HOUSE=" + houseLetter(hc));
    if (std::string units = unitField(mask); !units.empty()) {
        entry.fields.push_back("X10_UNITS=" + units);
    }
}

void addDescriptionField(Entry& entry, const std::vector<std::string>& list) {
    if (anyDescribed(list)) {
        entry.fields.push_back("X10_DESCRIPTIONS=" + nlohmann::json(list).dump());
    }
}

std::string hhmm(uint16_t hours, uint16_t minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(hours % 100),
                  static_cast<unsigned>(minutes % 100));
    return text;
}

std::string dayText(uint16_t days) {
    std::string text;
    for (int i = 0; i < 7; i++) {
        if (days & (1u << i)) {
            text += (text.empty() ? "" : ",") + std::string(kDays[i]);
        }
    }
    return text;
}

// The message as one line: no newline, no other control character.
std::string oneLine(std::string text) {
    for (char& c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

Entry reportEntry(const protocol::ReportEvent& event) {
    const auto& b = event.counted;
    auto hc = static_cast<uint8_t>(housecode_unmap[b[1] >> 4]);
    auto function = static_cast<int16_t>(b[1] & 0x0F);
    auto mask = static_cast<uint16_t>(b[3] * 256 + b[2]);
    char word[EVENT_NAME_SIZE];
    event_function_name(function, word);
    char raw[EVENT_RAW_SIZE];
    event_raw_text(b.data(), raw);
    std::vector<std::string> list = describe(mask, event.descriptions);

    Entry entry;
    entry.message =
        event.time + " report " + addresses(hc, mask) + " " + word + descriptionText(mask, list);
    entry.fields.push_back("X10_EVENT=report");
    addUnitFields(entry, hc, mask);
    entry.fields.push_back(std::string("X10_FUNCTION=") + word);
    entry.fields.push_back("X10_SOURCE=line");
    addDescriptionField(entry, list);
    entry.fields.push_back("X10_CODE=" + std::to_string(function));
    entry.fields.push_back(std::string("X10_RAW=") + raw);
    return entry;
}

Entry commandEntry(const protocol::CommandEvent& event) {
    Entry entry;
    std::string what;
    entry.fields.push_back("X10_EVENT=command");
    std::vector<std::string> list;
    if (event.hc) {
        list = describe(event.mask, event.descriptions);
        what += " " + addresses(*event.hc, event.mask);
        addUnitFields(entry, *event.hc, event.mask);
    }
    what += " " + event.command;
    entry.fields.push_back("X10_FUNCTION=" + event.command);
    entry.fields.push_back("X10_SOURCE=" + event.source);
    if (event.hc) {
        addDescriptionField(entry, list);
    }
    if (event.level) {
        what += " level " + std::to_string(*event.level);
        entry.fields.push_back("X10_LEVEL=" + std::to_string(*event.level));
    }
    if (event.clock) {
        std::string clock = hhmm(event.clock->hours, event.clock->minutes);
        std::string days = dayText(event.clock->days);
        what += " " + clock + (days.empty() ? "" : " " + days);
        entry.fields.push_back("X10_CLOCK=" + clock);
        entry.fields.push_back("X10_DAYS=" + days);
    }
    if (event.base) {
        what += " " + houseLetter(*event.base);
        entry.fields.push_back("X10_BASE=" + houseLetter(*event.base));
    }
    if (event.hc) {
        what += descriptionText(event.mask, list);
    }
    entry.message = event.time + " command" + what + " for " + event.source;
    return entry;
}

Entry lineEntry(const protocol::LineEvent& event) {
    Entry entry;
    entry.priority = event.up ? LOG_NOTICE : LOG_WARNING;
    entry.message = event.time + (event.up ? " line found " : " line lost ") + event.device +
                    (event.up ? "" : ": " + event.reason);
    entry.fields.push_back("X10_EVENT=line");
    entry.fields.push_back(std::string("X10_LINE=") + (event.up ? "found" : "lost"));
    entry.fields.push_back("X10_SOURCE=x10d");
    entry.fields.push_back("X10_DEVICE=" + event.device);
    if (!event.up) {
        entry.fields.push_back("X10_REASON=" + event.reason);
    }
    return entry;
}

// Whether stderr is the journal's stream: systemd then sets JOURNAL_STREAM
// to the device and inode numbers of that stream, "DEV:INODE" in decimal.
bool stderrIsJournal() {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr) {
        return false;
    }
    std::string_view text(value);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    auto number = [](std::string_view digits, unsigned long long& out) {
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
    };
    unsigned long long dev = 0, inode = 0;
    if (!number(text.substr(0, colon), dev) || !number(text.substr(colon + 1), inode)) {
        return false;
    }
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) {
        return false;
    }
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

int sendToJournal(const std::vector<std::string>& fields) {
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (const std::string& field : fields) {
        parts.push_back({const_cast<char*>(field.data()), field.size()});
    }
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

// Writes `text`, in one write(2) where the kernel takes it whole (a file
// opened to append gets it as one piece): the bytes written, all of them
// unless the error in errno stopped it.
size_t writeAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

int openLog(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
}

std::string openFailure(const std::filesystem::path& file, int error) {
    return "cannot open the log file " + file.string() + ": " + std::strerror(error);
}

}  // namespace

struct Log::Impl {
    JournalSend journal;  // empty: stderr

    std::filesystem::path file;
    int fd = -1;
    bool failing = false;  // the last write failed, and that was noted
    bool torn = false;     // the last write left part of a line in the file

    ~Impl() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // One entry of the journal, or its line on stderr when there is no
    // journal or the journal did not take it.
    void send(int priority, const std::string& message, const std::vector<std::string>& own,
              const std::string& stderrLine) {
        if (journal) {
            std::vector<std::string> fields{"MESSAGE=" + message,
                                            "PRIORITY=" + std::to_string(priority),
                                            "SYSLOG_IDENTIFIER=x10d"};
            fields.insert(fields.end(), own.begin(), own.end());
            if (journal(fields) >= 0) {
                return;
            }
        }
        writeAll(STDERR_FILENO, stderrLine);
    }

    void note(int priority, const std::string& message) {
        const char* kind = priority <= LOG_ERR       ? "error: "
                           : priority == LOG_WARNING ? "warning: "
                                                     : "";
        std::string text = oneLine(message);
        send(priority, text, {}, "x10d: " + std::string(kind) + text + "\n");
    }

    void entry(const Entry& e, const std::string& jsonLine) {
        std::string message = oneLine(e.message);
        send(e.priority, message, e.fields, "x10d: " + message + "\n");
        toFile(jsonLine);
    }

    // The event line appended to the log file; a line left torn by a write
    // that failed half-way is ended first, so that the next is whole.
    void toFile(const std::string& jsonLine) {
        if (fd < 0) {
            return;
        }
        size_t ending = torn ? 1 : 0;
        std::string text = (torn ? "\n" : "") + jsonLine;
        size_t done = writeAll(fd, text);
        if (done == text.size()) {
            failing = false;
            torn = false;
            return;
        }
        int error = errno;
        torn = done != ending;  // the old piece still open, or a new one
        if (!failing) {
            failing = true;
            note(LOG_ERR, "cannot write the log file " + file.string() + ": " +
                              std::strerror(error) + " (entries are lost until it can be written)");
        }
    }

    // The new descriptor in place of the old one. A torn line stays to be
    // ended only when both are the same file (opened again without a move).
    void replace(int newFd) {
        if (fd >= 0) {
            struct stat before {
            }, after{};
            bool same = fstat(fd, &before) == 0 && fstat(newFd, &after) == 0 &&
                        before.st_dev == after.st_dev && before.st_ino == after.st_ino;
            torn = torn && same;
            ::close(fd);
        } else {
            torn = false;
        }
        fd = newFd;
        failing = false;
    }
};

Log::Log() : impl_(new Impl) {
    if (stderrIsJournal()) {
        impl_->journal = sendToJournal;
    }
}

Log::~Log() {
    delete impl_;
}

void Log::useJournal(JournalSend send) {
    impl_->journal = std::move(send);
}

bool Log::journal() const {
    return static_cast<bool>(impl_->journal);
}

std::optional<std::string> Log::openFile(const std::filesystem::path& file) {
    int fd = openLog(file);
    if (fd < 0) {
        return openFailure(file, errno);
    }
    impl_->file = file;
    impl_->replace(fd);
    return std::nullopt;
}

std::optional<std::string> Log::reopen() {
    if (impl_->file.empty()) {
        return std::nullopt;
    }
    int fd = openLog(impl_->file);
    if (fd < 0) {
        return openFailure(impl_->file, errno);
    }
    impl_->replace(fd);
    return std::nullopt;
}

void Log::report(const protocol::ReportEvent& event) {
    impl_->entry(reportEntry(event), protocol::reportEventLine(event));
}

void Log::command(const protocol::CommandEvent& event) {
    impl_->entry(commandEntry(event), protocol::commandEventLine(event));
}

void Log::line(const protocol::LineEvent& event) {
    impl_->entry(lineEntry(event), protocol::lineEventLine(event));
}

void Log::note(int priority, const std::string& message) {
    impl_->note(priority, message);
}

}  // namespace x10d
