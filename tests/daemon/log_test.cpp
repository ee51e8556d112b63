// x10d's log: the journal's fields of each event (through the journal-send
// seam), the same line for a person on stderr outside systemd, the event
// lines appended to the log file and that file opened again after logrotate
// moved it, and the daemon's own notes.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

using namespace x10d;
namespace fs = std::filesystem;

namespace {

// A directory of the test's own, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp fills in the six X in place, so the template has to be a writable array, and
        // path_ is taken from it only afterwards.
        char name[] = "/tmp/x10d-log-test-XXXXXX";
        // gtest's ASSERT_ macros return from the function they stand in and do not compile in a
        // constructor, so the failure is recorded without ending the test.
        if (::mkdtemp(name) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        }
        path_ = name;
    }
    ~TempDir() {
        // With an error_code, remove_all reports a file it cannot remove instead of throwing, and
        // an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// fd 2 sent to a file while it lives, so that a test reads what went to
// stderr.
class StderrCapture {
  public:
    // The directory must outlive the capture, so each test declares its TempDir first.
    explicit StderrCapture(const fs::path& dir) : file_(dir / "stderr") {
        // O_TRUNC matters where a loop makes one capture per case in the same directory: the file
        // is emptied each time, so text() gives the present case's output alone.
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The real stderr is duplicated before dup2 replaces fd 2; after that there would be
        // nothing left for the destructor to put back.
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // Reads the file by its name while fd 2 still points to it, so it can be called at any moment
    // of the capture. It gives everything written since the constructor ran.
    std::string text() const { return testsupport::readFile(file_); }
    // JOURNAL_STREAM's value for the captured fd 2, "DEV:INODE".
    std::string stream() const {
        // Asks fd 2 itself rather than the file's name, since the descriptor is what
        // JOURNAL_STREAM has to identify.
        struct stat st {};
        ::fstat(STDERR_FILENO, &st);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }

  private:
    fs::path file_;
    // The descriptor of the stderr that was there before, owned by this object and closed once it
    // has been put back.
    int saved_ = -1;
};

// JOURNAL_STREAM set to a value (or unset) while it lives.
class JournalStream {
  public:
    // A null value removes the variable, while an empty string sets it to nothing: the tests need
    // both. The environment belongs to the whole process, so the old state is put back at the end.
    explicit JournalStream(const char* value) {
        // The value is copied into a string at once, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("JOURNAL_STREAM")) {
            old_ = old;
        }
        if (value) {
            ::setenv("JOURNAL_STREAM", value, 1);
        } else {
            ::unsetenv("JOURNAL_STREAM");
        }
    }
    ~JournalStream() {
        if (old_) {
            ::setenv("JOURNAL_STREAM", old_->c_str(), 1);
        } else {
            ::unsetenv("JOURNAL_STREAM");
        }
    }

  private:
    // Empty when the variable was not set at all, which the destructor must tell from a variable
    // set to an empty string.
    std::optional<std::string> old_;
};

using Fields = std::vector<std::string>;

// Every journal entry handed to the seam, each its fields.
struct JournalSeam {
    // Entries are kept in the order they were sent, the refused ones too, since each is stored
    // before result is returned.
    std::vector<Fields> entries;
    // What the seam answers the log: 0 takes the entry, a negative errno value refuses it.
    int result = 0;
    // The function returned holds a pointer to this seam, so the seam must outlive every call the
    // log makes; the tests declare it before the Log. As result is read at each call, a test may
    // also change it after handing the function over.
    Log::JournalSend send() {
        return [this](const Fields& fields) {
            entries.push_back(fields);
            return result;
        };
    }
    // The MESSAGE of each entry.
    std::vector<std::string> messages() const {
        // MESSAGE is taken by its place as the first field, not looked up by name. An entry
        // without fields gives an empty string, so that the indexes here match those of entries.
        std::vector<std::string> list;
        for (const Fields& f : entries) {
            list.push_back(f.empty() ? std::string() : f.front());
        }
        return list;
    }
};

// The events of docs/protocol.md's examples.
const protocol::ReportEvent kReport{
    "2026-12-25T18:36:05.123+01:00", {0x01, 0x62, 0x00, 0xA0, 0x00, 0x00}, {"Hall lamp", "Porch"}};
// House codes count from 0, so hc 0 is house A, and the highest bit of the mask is unit 1: 0x8000
// is A1 alone.
const protocol::CommandEvent kDim{.time = "2026-12-25T18:36:07.480+01:00",
                                  .source = "x10ctl pid 4242 uid 1000",
                                  .command = "dim",
                                  .hc = 0,
                                  .mask = 0x8000,
                                  .descriptions = {"Hall lamp"},
                                  .level = 7};
// The false is the line's state, lost. Its entry is expected at priority 4, a warning, where
// reports and commands have 6.
const protocol::LineEvent kLost{"2026-12-25T18:40:00.002+01:00", false, "/dev/ttyUSB0",
                                "Input/output error"};
// An empty reason is left out altogether: neither X10_REASON nor a "reason" key is expected for
// this event, and its priority is 5.
const protocol::LineEvent kFound{"2026-12-25T18:40:06.010+01:00", true, "/dev/ttyUSB0", ""};

// The line of kReport. Byte 0x62 holds the house in its high nibble (6 is A) and the function in
// its low one (2 is On). The mask comes low byte first, so 0x00 and 0xA0 make 0xA000, whose bits
// 15 and 13 are units 1 and 3. The tests compare the text exactly, so the order of the keys and
// the closing newline count too.
const char kReportLine[] =
    "{\"event\":\"report\",\"time\":\"2026-12-25T18:36:05.123+01:00\",\"house\":\"A\","
    "\"units\":[1,3],\"descriptions\":[\"Hall lamp\",\"Porch\"],\"all_units\":false,"
    "\"function\":\"On\",\"code\":2,\"raw\":\"01 62 00 A0 00 00\"}\n";
// A command has no "code" or "raw", which belong to reports; "level" stands here because kDim sets
// one.
const char kDimLine[] =
    "{\"event\":\"command\",\"time\":\"2026-12-25T18:36:07.480+01:00\",\"source\":\"x10ctl pid "
    "4242 uid 1000\",\"command\":\"dim\",\"house\":\"A\",\"units\":[1],\"descriptions\":[\"Hall "
    "lamp\"],\"level\":7}\n";
const char kLostLine[] =
    "{\"event\":\"line\",\"time\":\"2026-12-25T18:40:00.002+01:00\",\"state\":\"lost\","
    "\"device\":\"/dev/ttyUSB0\",\"reason\":\"Input/output error\"}\n";
const char kFoundLine[] =
    "{\"event\":\"line\",\"time\":\"2026-12-25T18:40:06.010+01:00\",\"state\":\"found\","
    "\"device\":\"/dev/ttyUSB0\"}\n";

// An event for all units lists sixteen descriptions, one for each unit in order, filled up with
// empty strings when fewer were given.
const char kGarageAndFifteenEmpty[] =
    "[\"Garage\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]";
const char kSixteenEmpty[] =
    "[\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]";

// One event with the three forms it takes. Each form is checked by a test of its own that runs
// through the whole table, so a new case is covered by all three.
struct EventCase {
    const char* name;
    // A function and not a stored event, because reports, commands and line events go through
    // different methods of Log, and each test brings a Log set up its own way.
    std::function<void(Log&)> log;
    Fields journal;          // the entry's fields, in order
    // In each case this is the text of MESSAGE with "x10d: " before it and a newline after it.
    std::string stderrText;  // outside systemd
    std::string fileLine;    // in the log file
};

// The table is built at the first call and shared by the tests. Its functions keep no state, so a
// case can be logged again by the next test.
const std::vector<EventCase>& eventCases() {
    static const std::vector<EventCase> cases = {
        {"a report of two described units",
         [](Log& log) { log.report(kReport); },
         {"MESSAGE=2026-12-25T18:36:05.123+01:00 report A1,A3 On (Hall lamp; Porch)", "PRIORITY=6",
          "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=report", "X10_HOUSE=A", "X10_UNITS=1,3",
          "X10_FUNCTION=On", "X10_SOURCE=line", "X10_DESCRIPTIONS=[\"Hall lamp\",\"Porch\"]",
          "X10_CODE=2", "X10_RAW=01 62 00 A0 00 00"},
         "x10d: 2026-12-25T18:36:05.123+01:00 report A1,A3 On (Hall lamp; Porch)\n",
         kReportLine},
        {"a report of one described unit and one not",
         [](Log& log) {
             // The first unit has no description: the message shows a question mark in its place
             // so that "Porch" still lines up with A3, while the journal field and the file keep
             // the empty string.
             log.report({"2026-12-25T18:36:06.000+01:00",
                         {0x01, 0x64, 0x00, 0xA0, 0x00, 0x00},
                         {"", "Porch"}});
         },
         {"MESSAGE=2026-12-25T18:36:06.000+01:00 report A1,A3 Dim (?; Porch)", "PRIORITY=6",
          "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=report", "X10_HOUSE=A", "X10_UNITS=1,3",
          "X10_FUNCTION=Dim", "X10_SOURCE=line", "X10_DESCRIPTIONS=[\"\",\"Porch\"]", "X10_CODE=4",
          "X10_RAW=01 64 00 A0 00 00"},
         "x10d: 2026-12-25T18:36:06.000+01:00 report A1,A3 Dim (?; Porch)\n",
         "{\"event\":\"report\",\"time\":\"2026-12-25T18:36:06.000+01:00\",\"house\":\"A\","
         "\"units\":[1,3],\"descriptions\":[\"\",\"Porch\"],\"all_units\":false,"
         "\"function\":\"Dim\",\"code\":4,\"raw\":\"01 64 00 A0 00 00\"}\n"},
        {"a report of all units of house B, one described: the message names none",
         [](Log& log) {
             // Mask 0xFFFF is every unit: "B1-B16" in the message, "all" in X10_UNITS, and in the
             // file the sixteen numbers with all_units true. The first byte and the last two
             // differ from the other reports' and are expected back unchanged in the raw field.
             log.report({"2026-12-25T18:37:00.000+01:00",
                         {0x00, 0xE3, 0xFF, 0xFF, 0x12, 0x34},
                         {"Garage"}});
         },
         {"MESSAGE=2026-12-25T18:37:00.000+01:00 report B1-B16 Off", "PRIORITY=6",
          "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=report", "X10_HOUSE=B", "X10_UNITS=all",
          "X10_FUNCTION=Off", "X10_SOURCE=line",
          std::string("X10_DESCRIPTIONS=") + kGarageAndFifteenEmpty, "X10_CODE=3",
          "X10_RAW=00 E3 FF FF 12 34"},
         "x10d: 2026-12-25T18:37:00.000+01:00 report B1-B16 Off\n",
         std::string("{\"event\":\"report\",\"time\":\"2026-12-25T18:37:00.000+01:00\",\"house\":"
                     "\"B\",\"units\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],\"descriptions\":") +
             kGarageAndFifteenEmpty +
             ",\"all_units\":true,\"function\":\"Off\",\"code\":3,\"raw\":\"00 E3 FF FF 12 "
             "34\"}\n"},
        {"a dim command",
         [](Log& log) { log.command(kDim); },
         {"MESSAGE=2026-12-25T18:36:07.480+01:00 command A1 dim level 7 (Hall lamp) for x10ctl "
          "pid 4242 uid 1000",
          "PRIORITY=6", "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=command", "X10_HOUSE=A", "X10_UNITS=1",
          "X10_FUNCTION=dim", "X10_SOURCE=x10ctl pid 4242 uid 1000",
          "X10_DESCRIPTIONS=[\"Hall lamp\"]", "X10_LEVEL=7"},
         "x10d: 2026-12-25T18:36:07.480+01:00 command A1 dim level 7 (Hall lamp) for x10ctl pid "
         "4242 uid 1000\n",
         kDimLine},
        {"an all-on command from a source of two lines",
         [](Log& log) {
             // The newline in the source becomes a space in the message, which must stay one line.
             // X10_SOURCE keeps it as it is, and the file has it escaped as \n. With no
             // descriptions given, the journal entry has no X10_DESCRIPTIONS, though the file
             // still lists sixteen empty ones.
             log.command({.time = "2026-12-25T18:36:08.000+01:00",
                          .source = "x10ctl\npid 1",
                          .command = "all-on",
                          .hc = 1,
                          .mask = 0xFFFF});
         },
         {"MESSAGE=2026-12-25T18:36:08.000+01:00 command B1-B16 all-on for x10ctl pid 1",
          "PRIORITY=6", "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=command", "X10_HOUSE=B",
          "X10_UNITS=all", "X10_FUNCTION=all-on", "X10_SOURCE=x10ctl\npid 1"},
         "x10d: 2026-12-25T18:36:08.000+01:00 command B1-B16 all-on for x10ctl pid 1\n",
         std::string("{\"event\":\"command\",\"time\":\"2026-12-25T18:36:08.000+01:00\","
                     "\"source\":\"x10ctl\\npid 1\",\"command\":\"all-on\",\"house\":\"B\","
                     "\"units\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],\"descriptions\":") +
             kSixteenEmpty + "}\n"},
        {"a clock-set command",
         [](Log& log) {
             // No house or mask is set, so no form of the entry names a house or units. The
             // weekday is one bit of a mask: 0x02 is Tuesday.
             log.command({.time = "2026-12-25T18:36:07.480+01:00",
                          .source = "uid 1000 pid 4242",
                          .command = "clock-set",
                          .clock = protocol::ClockSetRequest::Setting{13, 45, 0x02}});
         },
         {"MESSAGE=2026-12-25T18:36:07.480+01:00 command clock-set 13:45 Tue for uid 1000 pid 4242",
          "PRIORITY=6", "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=command", "X10_FUNCTION=clock-set",
          "X10_SOURCE=uid 1000 pid 4242", "X10_CLOCK=13:45", "X10_DAYS=Tue"},
         "x10d: 2026-12-25T18:36:07.480+01:00 command clock-set 13:45 Tue for uid 1000 pid 4242\n",
         "{\"event\":\"command\",\"time\":\"2026-12-25T18:36:07.480+01:00\",\"source\":\"uid 1000 "
         "pid 4242\",\"command\":\"clock-set\",\"clock\":\"13:45\",\"days\":[\"Tue\"]}\n"},
        {"a base-set command",
         [](Log& log) {
             // The base counts from 0 like the house codes, so 2 is C.
             log.command({.time = "2026-12-25T18:36:07.480+01:00",
                          .source = "uid 1000 pid 4242",
                          .command = "base-set",
                          .base = 2});
         },
         {"MESSAGE=2026-12-25T18:36:07.480+01:00 command base-set C for uid 1000 pid 4242",
          "PRIORITY=6", "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=command", "X10_FUNCTION=base-set",
          "X10_SOURCE=uid 1000 pid 4242", "X10_BASE=C"},
         "x10d: 2026-12-25T18:36:07.480+01:00 command base-set C for uid 1000 pid 4242\n",
         "{\"event\":\"command\",\"time\":\"2026-12-25T18:36:07.480+01:00\",\"source\":\"uid 1000 "
         "pid 4242\",\"command\":\"base-set\",\"base\":\"C\"}\n"},
        {"the line lost",
         [](Log& log) { log.line(kLost); },
         {"MESSAGE=2026-12-25T18:40:00.002+01:00 line lost /dev/ttyUSB0: Input/output error",
          "PRIORITY=4", "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=line", "X10_LINE=lost",
          "X10_SOURCE=x10d", "X10_DEVICE=/dev/ttyUSB0", "X10_REASON=Input/output error"},
         "x10d: 2026-12-25T18:40:00.002+01:00 line lost /dev/ttyUSB0: Input/output error\n",
         kLostLine},
        {"the line found",
         [](Log& log) { log.line(kFound); },
         {"MESSAGE=2026-12-25T18:40:06.010+01:00 line found /dev/ttyUSB0", "PRIORITY=5",
          "SYSLOG_IDENTIFIER=x10d", "X10_EVENT=line", "X10_LINE=found", "X10_SOURCE=x10d",
          "X10_DEVICE=/dev/ttyUSB0"},
         "x10d: 2026-12-25T18:40:06.010+01:00 line found /dev/ttyUSB0\n",
         kFoundLine},
    };
    return cases;
}

}  // namespace

TEST(DaemonLog, EachEventGoesToTheJournalWithItsFields) {
    TempDir dir;
    for (const EventCase& c : eventCases()) {
        SCOPED_TRACE(c.name);
        StderrCapture err(dir.path());
        JournalSeam seam;
        Log log;
        // The journal is chosen here by handing over the seam, so the test does not depend on how
        // JOURNAL_STREAM is set where it runs.
        log.useJournal(seam.send());
        c.log(log);
        // Comparing the whole list also catches an event sent twice, and a field missing, added or
        // out of order.
        EXPECT_EQ(seam.entries, std::vector<Fields>{c.journal});
        // An entry the journal took must not be repeated on stderr.
        EXPECT_EQ(err.text(), "");
    }
}

TEST(DaemonLog, EachEventIsOneLineOnStderrOutsideSystemd) {
    TempDir dir;
    // The tests may themselves be run from a systemd service and inherit the variable, so it is
    // removed before any Log is made.
    JournalStream none(nullptr);
    for (const EventCase& c : eventCases()) {
        SCOPED_TRACE(c.name);
        StderrCapture err(dir.path());
        Log log;
        EXPECT_FALSE(log.journal());
        c.log(log);
        EXPECT_EQ(err.text(), c.stderrText);
    }
}

TEST(DaemonLog, AnEntryTheJournalRefusesGoesToStderr) {
    TempDir dir;
    StderrCapture err(dir.path());
    JournalSeam seam;
    // The form in which sd_journal_sendv reports a failure: the errno value, negated.
    seam.result = -ECONNREFUSED;
    Log log;
    log.useJournal(seam.send());
    log.line(kFound);
    log.note(LOG_ERR, "the state file /tmp/x/COM1.state cannot be written");
    // The second entry was offered to the journal as well: one refusal does not turn the log away
    // from it.
    EXPECT_EQ(seam.messages(), (std::vector<std::string>{
                                   "MESSAGE=2026-12-25T18:40:06.010+01:00 line found /dev/ttyUSB0",
                                   "MESSAGE=the state file /tmp/x/COM1.state cannot be written"}));
    // Nothing is said about the refusal itself. The "error: " label appears only on stderr; in the
    // journal the same message goes without it.
    EXPECT_EQ(err.text(),
              "x10d: 2026-12-25T18:40:06.010+01:00 line found /dev/ttyUSB0\n"
              "x10d: error: the state file /tmp/x/COM1.state cannot be written\n");
}

// Only the stream systemd named, fd 2 itself, is the journal.
TEST(DaemonLog, TheJournalOnlyWhenJournalStreamNamesStderr) {
    TempDir dir;
    // With fd 2 on a file of the test's own, its device and inode are known, and the file can play
    // the stream systemd would have named.
    StderrCapture err(dir.path());
    std::string stream = err.stream();
    std::string device = stream.substr(0, stream.find(':'));
    std::string inode = stream.substr(stream.find(':') + 1);
    struct Case {
        std::string value;
        bool journal;
    };
    // Each wrong value is one small change from the right one. If that were 2049:77, the log must
    // turn down 2049:770, 12049:77, 2049:77x, 2049:, :77 and 204977, so comparing only a prefix,
    // or stopping at the first character that is not a digit, would not pass.
    const Case cases[] = {
        {stream, true},
        {device + ":" + inode + "0", false},
        {"1" + device + ":" + inode, false},
        {device + ":" + inode + "x", false},
        {device + ":", false},
        {":" + inode, false},
        {device + inode, false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("JOURNAL_STREAM=" + c.value);
        // Set before the Log is made and put back at the end of each round, so no value reaches
        // the next case.
        JournalStream set(c.value.c_str());
        Log log;
        EXPECT_EQ(log.journal(), c.journal);
    }
    // A variable that is not set is a case apart from the empty value in the table, and the table
    // cannot express it.
    JournalStream unset(nullptr);
    Log log;
    EXPECT_FALSE(log.journal());
}

TEST(DaemonLog, TheFileGetsEachEventLineAppended) {
    TempDir dir;
    // The file has a line before the log opens it, so that opening it with truncation would show
    // in the comparison below.
    fs::path file = dir.path() / "x10d.log";
    { std::ofstream(file) << "{\"earlier\":true}\n"; }
    JournalSeam seam;
    Log log;
    log.useJournal(seam.send());
    // An empty optional means success; otherwise it holds the reason as text.
    ASSERT_EQ(log.openFile(file), std::nullopt);
    std::string expected = "{\"earlier\":true}\n";
    for (const EventCase& c : eventCases()) {
        c.log(log);
        expected += c.fileLine;
    }
    // A note goes to the journal alone, so expected is not extended for it.
    log.note(LOG_INFO, "a note of the daemon's own");
    EXPECT_EQ(testsupport::readFile(file), expected);
}

TEST(DaemonLog, TheFileIsMadeReadableByItsGroupOnly) {
    TempDir dir;
    fs::path file = dir.path() / "x10d.log";
    // A fixed umask makes the result independent of the user's own: under 022 a file asked for
    // with mode 0666 would come out as 0644 and fail the check. The umask is the process's, so it
    // is put back before the first ASSERT, which could leave the test early.
    mode_t old = ::umask(022);
    Log log;
    auto reason = log.openFile(file);
    ::umask(old);
    ASSERT_EQ(reason, std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// logrotate moves the file away and then sends SIGHUP.
TEST(DaemonLog, ReopenedAfterAMoveTheNameGetsTheNewEntries) {
    TempDir dir;
    fs::path file = dir.path() / "x10d.log";
    fs::path moved = dir.path() / "x10d.log.1";
    JournalSeam seam;
    Log log;
    log.useJournal(seam.send());
    ASSERT_EQ(log.openFile(file), std::nullopt);
    log.line(kLost);
    // A rename does not touch an open descriptor, so until reopen() the log would go on writing to
    // the moved file.
    fs::rename(file, moved);
    // reopen() takes no path: it uses the name given to openFile, and creates the file since the
    // name is now free.
    EXPECT_EQ(log.reopen(), std::nullopt);
    log.line(kFound);
    EXPECT_EQ(testsupport::readFile(moved), kLostLine);
    EXPECT_EQ(testsupport::readFile(file), kFoundLine);
}

TEST(DaemonLog, AReopenThatFailsKeepsTheFileThatWasOpen) {
    TempDir dir;
    fs::path file = dir.path() / "x10d.log";
    fs::path moved = dir.path() / "x10d.log.1";
    JournalSeam seam;
    Log log;
    log.useJournal(seam.send());
    ASSERT_EQ(log.openFile(file), std::nullopt);
    log.line(kLost);
    fs::rename(file, moved);
    fs::create_directory(file);  // the name cannot be opened to write
    EXPECT_EQ(log.reopen(), "cannot open the log file " + file.string() + ": Is a directory");
    log.line(kFound);
    // Both lines are in the moved file: the old descriptor is given up only once the new one is
    // open, so no entry is lost when that fails.
    EXPECT_EQ(testsupport::readFile(moved), std::string(kLostLine) + kFoundLine);
}

TEST(DaemonLog, AFileThatCannotBeOpenedGivesTheReason) {
    TempDir dir;
    fs::path open = dir.path() / "x10d.log";
    // The parent directory does not exist, and openFile is expected to report that rather than
    // create it.
    fs::path missing = dir.path() / "none" / "x10d.log";
    JournalSeam seam;
    Log log;
    log.useJournal(seam.send());
    EXPECT_EQ(log.openFile(missing),
              "cannot open the log file " + missing.string() + ": No such file or directory");
    // A file already open stays when another cannot be opened.
    ASSERT_EQ(log.openFile(open), std::nullopt);
    EXPECT_EQ(log.openFile(missing),
              "cannot open the log file " + missing.string() + ": No such file or directory");
    log.line(kFound);
    EXPECT_EQ(testsupport::readFile(open), kFoundLine);
}

// A full disk: noted once, not once an entry, and the entries go on to the
// journal; a file opened again that fails is noted again.
TEST(DaemonLog, AFailedWriteIsNotedOnce) {
    JournalSeam seam;
    Log log;
    log.useJournal(seam.send());
    // /dev/full opens like any file, but each write to it fails with ENOSPC, which gives a full
    // disk without filling one.
    ASSERT_EQ(log.openFile("/dev/full"), std::nullopt);
    log.report(kReport);
    log.command(kDim);
    log.line(kLost);
    // Opening succeeds again and clears the memory of the failure, so the write after it is noted
    // a second time.
    ASSERT_EQ(log.reopen(), std::nullopt);
    log.line(kFound);
    const std::string note =
        "MESSAGE=cannot write the log file /dev/full: No space left on device (entries are lost "
        "until it can be written)";
    // The note follows the entry whose write failed, so an event goes to the journal before the
    // file is tried. The command and the lost line come without a note of their own.
    EXPECT_EQ(
        seam.messages(),
        (std::vector<std::string>{
            "MESSAGE=2026-12-25T18:36:05.123+01:00 report A1,A3 On (Hall lamp; Porch)", note,
            "MESSAGE=2026-12-25T18:36:07.480+01:00 command A1 dim level 7 (Hall lamp) for "
            "x10ctl pid 4242 uid 1000",
            "MESSAGE=2026-12-25T18:40:00.002+01:00 line lost /dev/ttyUSB0: Input/output error",
            "MESSAGE=2026-12-25T18:40:06.010+01:00 line found /dev/ttyUSB0", note}));
    // Stops the test before entries[1] is read from a list that may be too short.
    ASSERT_GE(seam.entries.size(), 2u);
    // The note is an error (priority 3) and carries none of the X10_ fields, since it is not an
    // event.
    EXPECT_EQ(seam.entries[1], (Fields{note, "PRIORITY=3", "SYSLOG_IDENTIFIER=x10d"}));
}

// A write cut short (here by the file size limit) leaves part of a line:
// the next entry ends it first, so that it is a whole line of its own.
TEST(DaemonLog, ALineCutShortIsEndedBeforeTheNext) {
    TempDir dir;
    fs::path file = dir.path() / "x10d.log";
    JournalSeam seam;
    Log log;
    log.useJournal(seam.send());
    ASSERT_EQ(log.openFile(file), std::nullopt);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit fail with
    // EFBIG, which the log can then handle.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. Forty bytes
    // end within the time of kLostLine: 24 up to its opening quote, then the 16 of
    // 2026-12-25T18:40.
    small.rlim_cur = 40;
    // The limit holds for every file the process writes, so it is in force for one log call only.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    log.line(kLost);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, oldHandler);
    log.line(kFound);
    // The newline after 18:40 was written ahead of kFoundLine. Without it the two would run
    // together, and a reader taking the file line by line would lose the good entry with the
    // broken one.
    EXPECT_EQ(testsupport::readFile(file),
              std::string("{\"event\":\"line\",\"time\":\"2026-12-25T18:40\n") + kFoundLine);
    ASSERT_GE(seam.entries.size(), 2u);
    EXPECT_EQ(seam.messages()[1], "MESSAGE=cannot write the log file " + file.string() +
                                      ": File too large (entries are lost until it can be "
                                      "written)");
}

TEST(DaemonLog, NotesGoToStderrOutsideSystemdAndNeverToTheFile) {
    TempDir dir;
    fs::path file = dir.path() / "x10d.log";
    JournalStream none(nullptr);
    StderrCapture err(dir.path());
    Log log;
    ASSERT_EQ(log.openFile(file), std::nullopt);
    log.note(LOG_INFO, "listening on /run/x10/COM1.sock");
    log.note(LOG_WARNING, "a client of uid 1001 refused");
    log.note(LOG_ERR, "cannot open /dev/ttyUSB0: No such file or directory");
    // A note is one line on stderr, so a newline inside it becomes a space.
    log.note(LOG_INFO, "two\nlines");
    // Information has no label; warnings and errors are marked, since stderr has no priority field
    // to tell them apart.
    EXPECT_EQ(err.text(),
              "x10d: listening on /run/x10/COM1.sock\n"
              "x10d: warning: a client of uid 1001 refused\n"
              "x10d: error: cannot open /dev/ttyUSB0: No such file or directory\n"
              "x10d: two lines\n");
    // Opening created the file, and it stays empty although four notes were logged.
    EXPECT_EQ(testsupport::readFile(file), "");
}

TEST(DaemonLog, NotesGoToTheJournalWithTheirPriority) {
    JournalSeam seam;
    Log log;
    log.useJournal(seam.send());
    log.note(LOG_INFO, "listening on /run/x10/COM1.sock");
    log.note(LOG_WARNING, "a client of uid 1001 refused");
    // The priority is a field here, so the warning's message has no "warning: " before it as it
    // has on stderr.
    EXPECT_EQ(
        seam.entries,
        (std::vector<Fields>{
            {"MESSAGE=listening on /run/x10/COM1.sock", "PRIORITY=6", "SYSLOG_IDENTIFIER=x10d"},
            {"MESSAGE=a client of uid 1001 refused", "PRIORITY=4", "SYSLOG_IDENTIFIER=x10d"}}));
}
