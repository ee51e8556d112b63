// x10ctl through x10d: the built program against a stand-in for the daemon
// on a Unix socket of the test's own. The request lines are checked byte for
// byte, the daemon's answers are canned lines, and what x10ctl prints and
// its exit status are checked for each.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ctl_fixture.h"
#include "fake_daemon.h"
#include "portlock.h"
#include "support/pty.h"
#include "support/wait.h"

namespace {

using namespace ctltest;

// The shortest answer that means done. Its id is 1 because each run of x10ctl sends a single
// request, numbered 1; an answer with another id would not be taken.
constexpr const char* kDone = R"({"id":1,"ok":true,"result":{}})";

// Adds to the fixture the two places where x10ctl looks for a daemon. The interface on COM1 stays
// connected, so a command that goes past the daemon shows up as bytes in peer.
class DaemonTest : public CtlTest {
  protected:
    // Where a user's x10d for COMn listens with the test's XDG_RUNTIME_DIR,
    // and the system's under the test's stand-in for /run.
    fs::path userSocket(const std::string& com = "COM1") {
        // The file is named after the COM name and not the device, COM1.sock for COM1, in a
        // directory x10 of its own.
        return work / "runtime" / "x10" / (com + ".sock");
    }
    fs::path systemSocket(const std::string& com = "COM1") {
        // The same layout below run/ in the work directory, so no daemon of the computer itself is
        // met.
        return work / "run" / "x10" / (com + ".sock");
    }
};

// ---------------------------------------------------------------------------
// Every command's request line, and what its answer prints.

struct RequestCase {
    // The command line, without the program's name.
    std::vector<std::string> args;
    // The request as the daemon must read it, compared as text: the order of the keys and the
    // absence of blanks count too.
    std::string request;
    std::string answer;
    // All that may appear on standard output, line end included; empty for commands that only do
    // something.
    std::string out;
};

// Found by gtest through the type's namespace; a failing case is then shown as the command line
// and not as bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
    for (const std::string& a : c.args) {
        *os << a << ' ';
    }
}

// One fixture, and so one socket directory and one interface, for each case.
class RequestTest : public DaemonTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, GoesToTheDaemonAsOneRequestLineAndPrintsTheAnswer) {
    const RequestCase& c = GetParam();
    FakeDaemon daemon(userSocket(), {.answers = {c.answer}});
    Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The comparison is with a list of one, so a second request, or the same one sent again, fails
    // as well.
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{c.request});
    EXPECT_TRUE(peer.received().empty()) << "x10ctl went to the port itself";
}

// What x10ctl settles itself and what it leaves open: houses become capitals ("b" to "B"), times
// two digits ("7:05" to "07:05") and days their short names ("Wednesday" to "Wed"), while unit
// words go out untouched, "b3" in lower case. In "dim P16 porch 0" the last word is the level and
// a JSON number, and the words before it are the units. "clock set" with or without "now" sends no
// time at all. --yes turns into "confirm":true.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    ::testing::Values(
        // Units as they were given: the daemon looks descriptions up.
        RequestCase{{"on", "A1", "Kitchen lamp"},
                    R"({"id":1,"command":"on","units":["A1","Kitchen lamp"]})",
                    kDone,
                    ""},
        RequestCase{
            {"off", "b3", "A2"}, R"({"id":1,"command":"off","units":["b3","A2"]})", kDone, ""},
        RequestCase{
            {"dim", "A1", "7"}, R"({"id":1,"command":"dim","units":["A1"],"level":7})", kDone, ""},
        RequestCase{{"dim", "P16", "porch", "0"},
                    R"({"id":1,"command":"dim","units":["P16","porch"],"level":0})",
                    kDone,
                    ""},
        RequestCase{{"fade", "a2"}, R"({"id":1,"command":"fade","units":["a2"]})", kDone, ""},
        RequestCase{{"up", "A2"}, R"({"id":1,"command":"up","units":["A2"]})", kDone, ""},
        RequestCase{{"all-on", "b"}, R"({"id":1,"command":"all-on","house":"B"})", kDone, ""},
        RequestCase{{"all-off", "B"}, R"({"id":1,"command":"all-off","house":"B"})", kDone, ""},
        RequestCase{{"all-lamps-dim", "c", "3"},
                    R"({"id":1,"command":"all-lamps-dim","house":"C","level":3})",
                    kDone,
                    ""},
        RequestCase{{"all-lamps-fade", "C"},
                    R"({"id":1,"command":"all-lamps-fade","house":"C"})",
                    kDone,
                    ""},
        RequestCase{{"clock"},
                    R"({"id":1,"command":"clock"})",
                    R"({"id":1,"ok":true,"result":{"days":["Tue"],"time":"13:45","base":"A"}})",
                    "Tue 13:45 A\n"},
        RequestCase{
            {"clock"},
            R"({"id":1,"command":"clock"})",
            R"({"id":1,"ok":true,"result":{"days":["Mon","Wed"],"time":"07:05","base":"P"}})",
            "Mon,Wed 07:05 P\n"},
        RequestCase{{"clock"},
                    R"({"id":1,"command":"clock"})",
                    R"({"id":1,"ok":true,"result":{"days":[],"time":"00:00","base":"G"}})",
                    "- 00:00 G\n"},
        RequestCase{{"clock", "set", "13:45", "tue"},
                    R"({"id":1,"command":"clock-set","time":"13:45","day":"Tue"})",
                    kDone,
                    ""},
        RequestCase{{"clock", "set", "7:05", "Wednesday"},
                    R"({"id":1,"command":"clock-set","time":"07:05","day":"Wed"})",
                    kDone,
                    ""},
        // The daemon's local time as the frame goes.
        RequestCase{{"clock", "set"}, R"({"id":1,"command":"clock-set"})", kDone, ""},
        RequestCase{{"clock", "set", "now"}, R"({"id":1,"command":"clock-set"})", kDone, ""},
        RequestCase{{"base"},
                    R"({"id":1,"command":"base"})",
                    R"({"id":1,"ok":true,"result":{"base":"C"}})",
                    "C\n"},
        RequestCase{{"base", "k", "--yes"},
                    R"({"id":1,"command":"base-set","house":"K","confirm":true})",
                    kDone,
                    ""}));

// Three lines come before the real answer: one for id 2, an event with no id, and a place in the
// queue for id 1. The first carries base B, so a client that took the first line it got would
// print B and not C.
TEST_F(DaemonTest, AnswersToOthersAndEventsBeforeTheAnswerAreNotIt) {
    FakeDaemon daemon(
        userSocket(),
        {.answers = {R"({"id":2,"ok":true,"result":{"base":"B"}})",
                     R"({"event":"line","time":"2026-12-25T18:40:06.010+01:00",)"
                     R"("state":"found","device":"/dev/ttyUSB0"})",
                     R"({"id":1,"queued":1})", R"({"id":1,"ok":true,"result":{"base":"C"}})"}});
    Result r = run({"base"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C\n");
}

// ---------------------------------------------------------------------------
// How a request ends when it is not done.

struct OutcomeCase {
    // Used as it is for the test's name, so it is written with underscores and no blanks.
    const char* what;
    std::vector<std::string> args;
    FakeDaemon::Script script;
    // 1 for a request that failed, 2 for one that names no single unit, 3 for a daemon that turns
    // x10ctl away.
    int status;
    std::string err;  // a part of standard error
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.what;
}

// The cases share one set of checks, so what holds for one failure, such as an empty standard
// output, holds for the rest.
class OutcomeTest : public DaemonTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Once a daemon has been reached, its failure is the command's failure: x10ctl must neither ask
// again nor try the port, where the command might be carried out a second time.
TEST_P(OutcomeTest, EndsWithTheStatusOfTodayAndTheDaemonsMessage) {
    const OutcomeCase& c = GetParam();
    FakeDaemon daemon(userSocket(), c.script);
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A prefix test: the program's name has to come first, ahead of the daemon's words.
    EXPECT_EQ(r.err.rfind("x10ctl: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // One connection, in the cases of refusal too: being turned away is not answered with another
    // attempt.
    EXPECT_EQ(daemon.connections(), 1);
    EXPECT_TRUE(peer.received().empty()) << "x10ctl went to the port itself";
}

// The error's code decides the status and its message is what the user reads. no-answer,
// bad-reply, line-down and stopping give 1, as a failing interface does; unknown-unit and
// ambiguous-unit give 2 and the pointer to the help, as a wrong argument does without a daemon. A
// hang-up before the answer gives 1 even after a "queued" line, and so does an answer that is no
// JSON. In the raw strings \n is two characters, an escape of JSON, which must be printed as a
// real line end.
INSTANTIATE_TEST_SUITE_P(
    Ends, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"no_answer",
                    {"on", "A1"},
                    {.answers = {R"({"id":1,"ok":false,"error":{"code":"no-answer",)"
                                 R"("message":"the interface did not answer in time"}})"}},
                    1,
                    "the interface did not answer in time"},
        OutcomeCase{"bad_reply",
                    {"clock"},
                    {.answers = {R"({"id":1,"ok":false,"error":{"code":"bad-reply",)"
                                 R"("message":"the interface's reply was garbled"}})"}},
                    1,
                    "the interface's reply was garbled"},
        OutcomeCase{"line_down",
                    {"dim", "A1", "7"},
                    {.answers = {R"({"id":1,"ok":false,"error":{"code":"line-down","message":)"
                                 R"("the line to /dev/ttyUSB0 is down: Input/output error"}})"}},
                    1,
                    "the line to /dev/ttyUSB0 is down: Input/output error"},
        OutcomeCase{"stopping",
                    {"all-off", "B"},
                    {.answers = {R"({"id":1,"ok":false,"error":{"code":"stopping",)"
                                 R"("message":"the daemon is stopping"}})"}},
                    1,
                    "the daemon is stopping"},
        OutcomeCase{"unknown_unit",
                    {"on", "garage"},
                    {.answers = {R"({"id":1,"ok":false,"error":{"code":"unknown-unit","message":)"
                                 R"("no unit is called 'garage': give an address (A1 to P16) or )"
                                 R"(the description of a unit of /etc/x10/X10.INI"}})"}},
                    2,
                    "x10ctl: no unit is called 'garage': give an address (A1 to P16) or the "
                    "description of a unit of /etc/x10/X10.INI\nTry 'x10ctl on --help'.\n"},
        OutcomeCase{"ambiguous_unit",
                    {"off", "hall"},
                    {.answers = {R"({"id":1,"ok":false,"error":{"code":"ambiguous-unit","message":)"
                                 R"("'hall' is ambiguous; it could be any of:\n  B12  Hall Lamp\n)"
                                 R"(  C1  Hall Lamp Two"}})"}},
                    2,
                    "x10ctl: 'hall' is ambiguous; it could be any of:\n  B12  Hall Lamp\n  C1  "
                    "Hall Lamp Two\nTry 'x10ctl off --help'.\n"},
        OutcomeCase{
            "refused", {"on", "A1"}, {.refuse = true, .answers = {}}, 3, "refused the connection"},
        OutcomeCase{"refused_clock",
                    {"clock"},
                    {.refuse = true, .answers = {}},
                    3,
                    "refused the connection"},
        OutcomeCase{"gone_while_queued",
                    {"on", "A1"},
                    {.answers = {R"({"id":1,"queued":1})"}, .closeAfterAnswers = true},
                    1,
                    "went away before it answered"},
        OutcomeCase{"gone_without_a_word",
                    {"clock"},
                    {.answers = {}, .closeAfterAnswers = true},
                    1,
                    "went away before it answered"},
        OutcomeCase{"not_json", {"base"}, {.answers = {"garbage"}}, 1, "not a JSON object"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// x10ctl checks the arguments' form itself, before anything goes.

class DaemonUsageTest : public DaemonTest,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

// An answer is ready, so a request that did get out would end with status 0 and be seen at once.
// The empty list of lines shows that the arguments were refused before that.
TEST_P(DaemonUsageTest, IsAUsageErrorAndNothingGoesToTheDaemon) {
    FakeDaemon daemon(userSocket(), {.answers = {kDone}});
    Result r = run(GetParam());
    EXPECT_EQ(r.status, 2) << r.err;
    // The quote and the full stop belong to the closing line "Try 'x10ctl ... --help'.", so the
    // mere word --help elsewhere is not enough.
    EXPECT_NE(r.err.find("--help'."), std::string::npos) << r.err;
    EXPECT_TRUE(daemon.lines().empty());
}

// Form is checked here and meaning is not: an empty unit, level 16, level -1 and the day "tu" are
// refused, while a word such as "garage" would go to the daemon, which knows the descriptions.
// "state --direct" contradicts itself, as the state is the daemon's, and --direct together with
// --socket asks for two ways at once.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DaemonUsageTest,
    ::testing::Values(
        std::vector<std::string>{"on"}, std::vector<std::string>{"on", ""},
        std::vector<std::string>{"dim", "A1", "16"}, std::vector<std::string>{"dim", "A1", "x"},
        std::vector<std::string>{"all-on", "Q"},
        std::vector<std::string>{"all-lamps-dim", "A", "-1"},
        std::vector<std::string>{"clock", "set", "24:00", "Mon"},
        std::vector<std::string>{"clock", "set", "12:00", "tu"},
        std::vector<std::string>{"base", "C"}, std::vector<std::string>{"on", "A1", "--json"},
        std::vector<std::string>{"state", "extra"}, std::vector<std::string>{"state", "--direct"},
        std::vector<std::string>{"state", "--date"},
        std::vector<std::string>{"--direct", "--socket", "/x", "on", "A1"}));

// ---------------------------------------------------------------------------
// The wait in the daemon's queue, on a terminal only.

constexpr const char* kQueued2 = R"({"id":1,"queued":2})";
// The number is the count of requests still ahead. A single one has to be shown as "1 request" and
// not "1 requests".
constexpr const char* kQueued1 = R"({"id":1,"queued":1})";

// Two places in the queue and then the answer: the line is written twice and finally removed.
// Standard error is a pseudo-terminal here, which is what turns the display on.
TEST_F(DaemonTest, TheRequestsAheadAreShownOnATerminalAndClearedBeforeTheResult) {
    FakeDaemon daemon(userSocket(), {.answers = {kQueued2, kQueued1, kDone}});
    testsupport::PtyPair terminal;
    Process p(X10CTL_BINARY, {"on", "A1", "porch"}, environment(), terminal.path());
    EXPECT_EQ(p.finish(), 0) << p.err;
    std::string shown;
    // The terminal is read after the process has ended; the pieces are joined until the erasing
    // sequence stands at the end.
    ASSERT_TRUE(testsupport::eventually([&] {
        testsupport::Bytes b = terminal.drain();
        shown.append(b.begin(), b.end());
        return shown.ends_with("\r\033[K");
    })) << shown;
    // Each text starts by returning to the first column and erasing the line. "2 requests ahead"
    // is one letter longer than "1 request ahead", so writing over it without erasing would leave
    // a letter behind.
    EXPECT_EQ(shown,
              "\r\033[Kx10ctl: on A1 porch: waiting in x10d's queue, 2 requests ahead"
              "\r\033[Kx10ctl: on A1 porch: waiting in x10d's queue, 1 request ahead"
              "\r\033[K");
}

// With standard error going elsewhere than to a terminal, the queue lines are read and passed over
// in silence. A log or a script gets the result on standard output and nothing else.
TEST_F(DaemonTest, TheRequestsAheadAreNotShownWhenStandardErrorIsNoTerminal) {
    FakeDaemon daemon(userSocket(), {.answers = {kQueued2, kQueued1,
                                                 R"({"id":1,"ok":true,"result":{"base":"C"}})"}});
    Result r = run({"base"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C\n");
    EXPECT_EQ(r.err, "");
}

// The message of a failure shares the terminal with the queue line, so that line has to be gone
// before the message begins; otherwise the two would run together.
TEST_F(DaemonTest, OnATerminalTheLineIsClearedBeforeAnError) {
    FakeDaemon daemon(
        userSocket(),
        {.answers = {kQueued1, R"({"id":1,"ok":false,"error":{"code":"no-answer",)"
                               R"("message":"the interface did not answer in time"}})"}});
    testsupport::PtyPair terminal;
    Process p(X10CTL_BINARY, {"clock"}, environment(), terminal.path());
    EXPECT_EQ(p.finish(), 1);
    std::string shown;
    ASSERT_TRUE(testsupport::eventually([&] {
        testsupport::Bytes b = terminal.drain();
        shown.append(b.begin(), b.end());
        // These words occur in the daemon's message but not in the queue line, so the wait does
        // not end before the message is there.
        return shown.find("in time") != std::string::npos;
    })) << shown;
    // The text is compared from its start and left open at its end, where the message is followed
    // by its line end.
    EXPECT_EQ(shown.rfind("\r\033[Kx10ctl: clock request: waiting in x10d's queue, 1 request "
                          "ahead\r\033[Kx10ctl: the interface did not answer in time",
                          0),
              0u)
        << shown;
}

// ---------------------------------------------------------------------------
// state.

constexpr const char* kStateAnswer =
    R"({"id":1,"ok":true,"result":{"units":[)"
    R"({"address":"A1","description":"Hall lamp","type":"Lamp","state":"dim","level":7},)"
    R"({"address":"A2","description":"Kettle","type":"Appliance","state":"on","level":null},)"
    R"({"address":"P16","description":"","type":"Misc","state":"off","level":null},)"
    R"({"address":"B12","description":"Porch light","type":"Lamp","state":"dim","level":15}]}})";

// The columns are as wide as their longest entry and two blanks: "P16" sets the first, "dim 15"
// the second. The level is printed only where there is one, null being left out, and a unit
// without a description ends after its state with no blanks behind. The order is the daemon's,
// with P16 before B12.
TEST_F(DaemonTest, StatePrintsEveryUnitAlignedOneALine) {
    FakeDaemon daemon(userSocket(), {.answers = {kStateAnswer}});
    Result r = run({"state"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "A1   dim 7   Hall lamp\n"
              "A2   on      Kettle\n"
              "P16  off\n"
              "B12  dim 15  Porch light\n");
    EXPECT_EQ(r.err, "");
    // The request has no word of the format: text or JSON is x10ctl's own affair.
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{R"({"id":1,"command":"state"})"});
}

// The list is taken apart and each unit printed on a line by itself, without the answer's envelope
// of id and ok. Keys keep their order and null stays null, so every line is JSON that can be read
// alone.
TEST_F(DaemonTest, StateJsonIsOneLineAUnitAsTheDaemonGivesIt) {
    FakeDaemon daemon(userSocket(), {.answers = {kStateAnswer}});
    Result r = run({"state", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        R"({"address":"A1","description":"Hall lamp","type":"Lamp","state":"dim","level":7})"
        "\n"
        R"({"address":"A2","description":"Kettle","type":"Appliance","state":"on","level":null})"
        "\n"
        R"({"address":"P16","description":"","type":"Misc","state":"off","level":null})"
        "\n"
        R"({"address":"B12","description":"Porch light","type":"Lamp","state":"dim","level":15})"
        "\n");
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{R"({"id":1,"command":"state"})"});
}

TEST_F(DaemonTest, StateWithoutADaemonSaysSoWithStatusThree) {
    Result r = run({"state"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("x10d is not running for COM1"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(peer.received().empty());
}

// ---------------------------------------------------------------------------
// monitor through the daemon.

const std::vector<std::string> kEvents = {
    R"({"event":"report","time":"2026-12-25T18:36:05.123+01:00","house":"A","units":[1,3],)"
    R"("descriptions":["Hall lamp","Porch"],"all_units":false,"function":"On","code":2,)"
    R"("raw":"01 62 00 A0 00 00"})",
    R"({"event":"command","time":"2026-12-25T18:36:07.480+01:00","source":"x10ctl pid 4242 )"
    R"(uid 1000","command":"dim","house":"A","units":[1],"descriptions":["Hall lamp"],"level":7})",
    R"({"event":"command","time":"2026-12-25T18:36:08.000+01:00","source":"uid 1000 pid 4243",)"
    R"("command":"all-off","house":"B","units":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],)"
    R"("descriptions":["","","","","","","","","","","","","","","",""]})",
    R"({"event":"command","time":"2026-12-25T18:36:09.000+01:00","source":"uid 1000 pid 4244",)"
    R"("command":"clock-set","clock":"13:45","days":["Tue"]})",
    R"({"event":"command","time":"2026-12-25T18:36:10.000+01:00","source":"uid 1000 pid 4245",)"
    R"("command":"base-set","base":"C"})",
    R"({"event":"line","time":"2026-12-25T18:40:00.002+01:00","state":"lost",)"
    R"("device":"/dev/ttyUSB0","reason":"Input/output error"})",
    R"({"event":"line","time":"2026-12-25T18:40:06.010+01:00","state":"found",)"
    R"("device":"/dev/ttyUSB0"})",
    R"({"event":"report","time":"2026-12-25T23:59:59.999-05:00","house":"J","units":[1,2,3,4,5,)"
    R"(6,7,8,9,10,11,12,13,14,15,16],"descriptions":["","","","","","","","","","","","","",)"
    R"("","",""],"all_units":true,"function":"Off","code":3,"raw":"01 F3 FF FF 00 00"})",
};

// The subscribe answer, then the events.
FakeDaemon::Script subscription() {
    // The answer has to be the first line, as x10ctl asks to subscribe and waits for the id of its
    // request; the events carry no id.
    FakeDaemon::Script script{.answers = {kDone}};
    script.answers.insert(script.answers.end(), kEvents.begin(), kEvents.end());
    return script;
}

// One event stream, printed under different options: the cases differ in their options and in the
// lines expected.
struct MonitorCase {
    const char* what;
    // Put behind the word "monitor"; empty for the plain text form.
    std::vector<std::string> options;
    // One line for each event, in order. Their number is also how many lines the test waits for.
    std::vector<std::string> lines;
};

void PrintTo(const MonitorCase& c, std::ostream* os) {
    *os << c.what;
}

class MonitorTest : public DaemonTest, public ::testing::WithParamInterface<MonitorCase> {};

// The interrupt is sent only after the expected lines have come, since a monitor has no end of its
// own while the daemon stays. Ended this way it gives status 0 with nothing on standard error.
TEST_P(MonitorTest, SubscribesAndPrintsEveryEventUntilInterrupted) {
    const MonitorCase& c = GetParam();
    FakeDaemon daemon(userSocket(), subscription());
    std::vector<std::string> args = {"monitor"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The zone is fixed because the stamps are converted to x10ctl's own; the events were stamped
    // at +01:00 and -05:00.
    Process p(X10CTL_BINARY, args, environment({"TZ=UTC"}));
    EXPECT_EQ(p.lines(c.lines.size()), c.lines);
    p.signal(SIGINT);
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.err, "");
    // Subscribing is the whole conversation. The options for the format do not reach the daemon.
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{R"({"id":1,"command":"subscribe"})"});
    EXPECT_TRUE(peer.received().empty());
}

// Eight events, three forms. With --date and --time, 18:36:05.123+01:00 becomes 17:36:05 in UTC,
// and 23:59:59.999-05:00 becomes 04:59:59 on the next day, Saturday, the fraction cut off and not
// rounded. The text form writes AllUnits for the command with sixteen units, though that event has
// no all_units key. JSON keeps the daemon's time and offset, adds the number behind it, and leaves
// out "event" for reports alone. "On" has no blank behind it here, unlike the line of a monitor
// that reads the port.
INSTANTIATE_TEST_SUITE_P(
    Events, MonitorTest,
    ::testing::Values(
        MonitorCase{
            "text",
            {},
            {"001 House A, Unit(1,3), On",
             "002 Sent House A, Unit(1), Dim 7 (x10ctl pid 4242 uid 1000)",
             "003 Sent House B, AllUnits, Off (uid 1000 pid 4243)",
             "004 Sent clock 13:45 Tue (uid 1000 pid 4244)", "005 Sent base C (uid 1000 pid 4245)",
             "006 Line lost: /dev/ttyUSB0: Input/output error", "007 Line found: /dev/ttyUSB0",
             "008 House J, AllUnits, Off"}},
        // The stamps of the daemon's time, in x10ctl's own time zone.
        MonitorCase{"stamps",
                    {"--date", "--time"},
                    {"001 Fri Dec 25 17:36:05 House A, Unit(1,3), On",
                     "002 Fri Dec 25 17:36:07 Sent House A, Unit(1), Dim 7 (x10ctl pid 4242 uid "
                     "1000)",
                     "003 Fri Dec 25 17:36:08 Sent House B, AllUnits, Off (uid 1000 pid 4243)",
                     "004 Fri Dec 25 17:36:09 Sent clock 13:45 Tue (uid 1000 pid 4244)",
                     "005 Fri Dec 25 17:36:10 Sent base C (uid 1000 pid 4245)",
                     "006 Fri Dec 25 17:40:00 Line lost: /dev/ttyUSB0: Input/output error",
                     "007 Fri Dec 25 17:40:06 Line found: /dev/ttyUSB0",
                     "008 Sat Dec 26 04:59:59 House J, AllUnits, Off"}},
        MonitorCase{
            "json",
            {"--json"},
            {R"({"time":"2026-12-25T18:36:05.123+01:00","number":1,"house":"A","units":[1,3],)"
             R"("descriptions":["Hall lamp","Porch"],"all_units":false,"function":"On",)"
             R"("code":2,"raw":"01 62 00 A0 00 00"})",
             R"({"time":"2026-12-25T18:36:07.480+01:00","number":2,"event":"command",)"
             R"("source":"x10ctl pid 4242 uid 1000","command":"dim","house":"A","units":[1],)"
             R"("descriptions":["Hall lamp"],"level":7})",
             R"({"time":"2026-12-25T18:36:08.000+01:00","number":3,"event":"command",)"
             R"("source":"uid 1000 pid 4243","command":"all-off","house":"B","units":[1,2,3,)"
             R"(4,5,6,7,8,9,10,11,12,13,14,15,16],"descriptions":["","","","","","","","",)"
             R"("","","","","","","",""]})",
             R"({"time":"2026-12-25T18:36:09.000+01:00","number":4,"event":"command",)"
             R"("source":"uid 1000 pid 4244","command":"clock-set","clock":"13:45",)"
             R"("days":["Tue"]})",
             R"({"time":"2026-12-25T18:36:10.000+01:00","number":5,"event":"command",)"
             R"("source":"uid 1000 pid 4245","command":"base-set","base":"C"})",
             R"({"time":"2026-12-25T18:40:00.002+01:00","number":6,"event":"line",)"
             R"("state":"lost","device":"/dev/ttyUSB0","reason":"Input/output error"})",
             R"({"time":"2026-12-25T18:40:06.010+01:00","number":7,"event":"line",)"
             R"("state":"found","device":"/dev/ttyUSB0"})",
             R"({"time":"2026-12-25T23:59:59.999-05:00","number":8,"house":"J","units":[1,2,)"
             R"(3,4,5,6,7,8,9,10,11,12,13,14,15,16],"descriptions":["","","","","","","","",)"
             R"("","","","","","","",""],"all_units":true,"function":"Off","code":3,)"
             R"("raw":"01 F3 FF FF 00 00"})"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A monitor that loses its daemon has not been ended by the user, so this is a failure with status
// 1 and a message, where an interrupt gives 0.
TEST_F(DaemonTest, MonitorEndsWithStatusOneWhenTheDaemonGoes) {
    FakeDaemon::Script script = subscription();
    script.closeAfterAnswers = true;
    FakeDaemon daemon(userSocket(), script);
    Process p(X10CTL_BINARY, {"monitor"}, environment());
    EXPECT_EQ(p.finish(), 1);
    EXPECT_NE(p.err.find("went away"), std::string::npos) << p.err;
    // What came before the hang-up must not be lost: all eight events are printed although the
    // connection closed right behind them.
    EXPECT_EQ(p.lines(8).size(), 8u) << p.out;
}

// ---------------------------------------------------------------------------
// Which daemon x10ctl finds, and when it goes to the port itself.

TEST_F(DaemonTest, TheUsersDaemonComesBeforeTheSystems) {
    // Both daemons listen and would give the same answer, so only the record of who was asked
    // tells them apart.
    FakeDaemon user(userSocket(), {.answers = {kDone}});
    FakeDaemon system(systemSocket(), {.answers = {kDone}});
    Result r = run({"on", "A1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(user.lines().size(), 1u);
    // Not even a connection may reach the second one, so x10ctl must not try both and choose
    // afterwards.
    EXPECT_EQ(system.connections(), 0);
}

TEST_F(DaemonTest, TheSystemsDaemonServesWhenTheUserHasNone) {
    // No socket of the user's at all, then one where no daemon listens.
    FakeDaemon system(systemSocket(), {.answers = {kDone}});
    // At this point the user's socket file does not exist at all.
    Result r = run({"on", "A1"});
    EXPECT_EQ(r.status, 0) << r.err;
    { FakeDaemon gone(userSocket(), {}); }
    ASSERT_TRUE(fs::exists(userSocket()));
    r = run({"off", "A1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both requests have id 1: the numbers start anew in each process.
    EXPECT_EQ(system.lines(),
              (std::vector<std::string>{R"({"id":1,"command":"on","units":["A1"]})",
                                        R"({"id":1,"command":"off","units":["A1"]})"}));
    EXPECT_TRUE(peer.received().empty());
}

TEST_F(DaemonTest, WithoutXdgRuntimeDirTheUsersDaemonIsInRunUser) {
    // The child runs as the same user as the test, so this number is the one x10ctl will look for.
    const fs::path cron = work / "run" / "user" / std::to_string(getuid()) / "x10" / "COM1.sock";
    FakeDaemon user(cron, {.answers = {kDone}});
    FakeDaemon runtime(userSocket(), {.answers = {kDone}});
    FakeDaemon system(systemSocket(), {.answers = {kDone}});
    // An empty value has to count as none; taken as a path, it would lead to a socket at the root
    // of the file system.
    Result r = run({"on", "A1"}, {"XDG_RUNTIME_DIR="});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(user.lines().size(), 1u);
    EXPECT_EQ(runtime.connections(), 0);
    EXPECT_EQ(system.connections(), 0);
}

// Both files are there and nobody listens on either. Neither that nor a missing file is an error:
// the command is carried out on the port itself, as its frame shows.
TEST_F(DaemonTest, WhereNoDaemonListensX10ctlGoesToThePortItself) {
    { FakeDaemon gone(userSocket(), {}); }
    { FakeDaemon gone(systemSocket(), {}); }
    // Without the files this would only be the case of no daemon at all.
    ASSERT_TRUE(fs::exists(userSocket()) && fs::exists(systemSocket()));
    Result r = run({"on", "A1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peer.received(22, 10000), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
}

// However the port is given, it is first brought to its COM name, and that name picks the socket.
// Each run switches another unit, A1 to A4, so the lists at the end show which daemon got which
// command.
TEST_F(DaemonTest, TheSocketIsNamedAfterThePortsComName) {
    FakeDaemon com1(userSocket("COM1"), {.answers = {kDone, kDone}});
    FakeDaemon com2(userSocket("COM2"), {.answers = {kDone}});
    FakeDaemon com4(userSocket("COM4"), {.answers = {kDone}});
    // --port COM2; the profile's COM4; a device that COM1 maps to, by a
    // link of its own; a device no COMn maps to, opened itself.
    EXPECT_EQ(run({"--port", "com2:", "on", "A1"}).status, 0);
    writeProfile("[Interface]\nPort=COM4:\n");
    EXPECT_EQ(run({"on", "A2"}).status, 0);
    // The link has a path of its own but leads to the device COM1 stands for, so the device has to
    // be compared by what it is and not by how it is spelled.
    fs::create_symlink(peer.path(), work / "link");
    EXPECT_EQ(run({"--port", (work / "link").string(), "on", "A3"}).status, 0);
    // No COM name belongs to this path, so there is no socket to look for. x10ctl tries the
    // device, which is not there, and ends with 3 naming the path as it was given.
    Result r = run({"--port", (work / "unmapped").string(), "on", "A4"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(work / "unmapped"), std::string::npos) << r.err;
    EXPECT_EQ(com2.lines(), std::vector<std::string>{R"({"id":1,"command":"on","units":["A1"]})"});
    EXPECT_EQ(com4.lines(), std::vector<std::string>{R"({"id":1,"command":"on","units":["A2"]})"});
    EXPECT_EQ(com1.lines(), std::vector<std::string>{R"({"id":1,"command":"on","units":["A3"]})"});
    EXPECT_TRUE(peer.received().empty());
}

// Naming a socket leaves no other way open. The user's daemon would answer at once and the
// interface is ready, yet neither is used, whether the named daemon is there or not.
TEST_F(DaemonTest, TheSocketOptionNamesTheOnlyDaemonTried) {
    FakeDaemon user(userSocket(), {.answers = {kDone}});
    FakeDaemon named(work / "elsewhere" / "x10d.sock", {.answers = {kDone}});
    Result r = run({"--socket", (work / "elsewhere" / "x10d.sock").string(), "on", "A1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(named.lines(), std::vector<std::string>{R"({"id":1,"command":"on","units":["A1"]})"});
    // A socket where nothing listens: no other daemon, and not the port.
    r = run({"--socket=" + (work / "nothing.sock").string(), "on", "A1"});
    EXPECT_EQ(r.status, 3);
    // The path stands in the message, so that a mistyped one can be seen.
    EXPECT_NE(r.err.find((work / "nothing.sock").string()), std::string::npos) << r.err;
    EXPECT_EQ(user.connections(), 0);
    EXPECT_TRUE(peer.received().empty());
}

// Going past the daemon is possible as long as it does not hold the port. The first half has the
// port free and the second has it taken, with the same daemon listening in both.
TEST_F(DaemonTest, DirectGoesToThePortWhileADaemonListens) {
    FakeDaemon user(userSocket(), {.answers = {kDone}});
    Result r = run({"--direct", "on", "A1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peer.received(22, 10000), frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(user.connections(), 0);

    // The daemon holds the port: --direct ends with 3 and names it.
    peer.clearReceived();
    auto held = platform::comm::openExclusive(peer.path());
    ASSERT_GE(held.fd, 0) << held.why;
    r = run({"--direct", "on", "A1"});
    EXPECT_EQ(r.status, 3);
    // The same state gives "in use by another program" where no daemon is found. With one
    // listening for this port, the message names its socket.
    EXPECT_NE(r.err.find("x10d has the port (" + userSocket().string() + ")"), std::string::npos)
        << r.err;
    // No request may be sent to it, even though x10ctl has found out that it is there.
    EXPECT_TRUE(user.lines().empty());
    close(held.fd);
    EXPECT_TRUE(peer.received().empty());
}

TEST_F(DaemonTest, DirectMonitorReadsThePortWhileADaemonListens) {
    FakeDaemon user(userSocket(), subscription());
    int probe = openProbe(peer.path());
    Process p(X10CTL_BINARY, {"monitor", "--direct"}, environment());
    ASSERT_TRUE(lineIsSetUp(probe));
    // Sent only after the line has been set up, as the monitor has to be reading by then.
    peer.server().sendRaw(report({0x01, 0x62, 0x00, 0xA0, 0x00, 0x02}));
    EXPECT_EQ(p.lines(1), std::vector<std::string>{"001 House A, Unit(1,3), On "});
    p.signal(SIGINT);
    EXPECT_EQ(p.finish(), 0);
    close(probe);
    EXPECT_EQ(user.connections(), 0);
}

// A socket this user may not reach (EACCES): the daemon refuses the
// connection. As root, x10ctl runs as another user; otherwise the socket's
// directory is closed to the user.
TEST_F(DaemonTest, ASocketThatRefusesThisUserEndsWithStatusThree) {
    FakeDaemon user(userSocket(), {.answers = {kDone}});
    FakeDaemon system(systemSocket(), {.answers = {kDone}});
    // Filled by one of the two branches below, so that the checks at the end are the same for
    // both. The -1 is no status a process can give.
    int status = -1;
    std::string err;
    // Root passes over the permissions of files, so closing the directory would keep nothing from
    // it. The command has to be run as a user with fewer rights.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        // Made before the fork, so that the child starts with the strings ready. The pointers
        // handed to execve lead into them.
        std::vector<std::string> env = environment();
        pid_t pid = fork();
        if (pid == 0) {
            // The message has to come back to the test, so standard error becomes the pipe, while
            // input and output go to /dev/null.
            dup2(errPipe[1], STDERR_FILENO);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            // The group has to change first: once the user is no longer root, the process may not
            // change its group. 99 tells a failure here from any status of x10ctl.
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
                _exit(99);
            }
            std::vector<char*> envp;
            for (std::string& e : env) {
                // execve takes pointers that can be written through, which data() gives for a
                // string that is not const; the list has to end with a null pointer.
                envp.push_back(e.data());
            }
            envp.push_back(nullptr);
            const char* argv[] = {X10CTL_BINARY, "--port", "COM1", "on", "A1", nullptr};
            execve(X10CTL_BINARY, const_cast<char**>(argv), envp.data());
            // Reached only if execve failed. _exit and not exit, because the child is a copy of
            // the test program and must not flush its buffers or run its exit handlers a second
            // time.
            _exit(98);
        }
        // The parent's copy of the writing end has to go, or the read below would wait for ever: a
        // pipe ends only when its last writer has closed it.
        close(errPipe[1]);
        char buffer[512];
        ssize_t n;
        // The pipe is read to its end before waitpid, so the child cannot be stuck on a full pipe
        // while the parent waits for it to finish.
        while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) {
            err.append(buffer, static_cast<size_t>(n));
        }
        close(errPipe[0]);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // An end by a signal has no exit status; -1 then fails the check below.
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    } else {
        // Without search permission on the directory the socket cannot be reached, and connecting
        // fails with EACCES, not as if the file were missing.
        fs::permissions(userSocket().parent_path(), fs::perms::none, fs::perm_options::replace);
        Result r = run({"on", "A1"});
        // The rights are given back straight after the run and before any check, so that the
        // directory can be entered and cleared again whatever the result.
        fs::permissions(userSocket().parent_path(), fs::perms::owner_all,
                        fs::perm_options::replace);
        status = r.status;
        err = r.err;
    }
    EXPECT_EQ(status, 3) << err;
    // The words after the colon are the system's own for EACCES.
    EXPECT_NE(err.find("refused the connection: Permission denied"), std::string::npos) << err;
    EXPECT_EQ(user.connections(), 0);
    EXPECT_EQ(system.connections(), 0) << "no other daemon is tried";
    EXPECT_TRUE(peer.received().empty());
}

}  // namespace

namespace {

// The usage line, the state command, --socket and both places of the sockets have to be in the
// program's help; the checks are for whole lines where the wording or the alignment matters.
TEST_F(DaemonTest, TheHelpTellsOfTheDaemonStateAndTheNewOptions) {
    Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* part :
         {"Usage: x10ctl [--port PORT] [--socket PATH | --direct] COMMAND [ARGUMENT]...\n",
          "  state [--json]             print what x10d believes of every unit (needs x10d)\n",
          "  --socket PATH  go through the x10d listening on PATH, and no other way\n",
          "$XDG_RUNTIME_DIR/x10/COMn.sock", "/run/x10/COMn.sock"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
    r = run({"state", "--help"});
    EXPECT_EQ(r.status, 0);
    // As a prefix test: the usage has to be the first thing printed. It offers no --direct, which
    // this command refuses.
    EXPECT_EQ(r.out.rfind("Usage: x10ctl state [--json] [--port PORT] [--socket PATH]\n", 0), 0u)
        << r.out;
    // "help monitor" is the other way to ask for a command's help. Its example has to match what
    // the monitor prints for a command sent through the daemon, the line that MonitorTest expects
    // as number 002.
    r = run({"help", "monitor"});
    EXPECT_NE(r.out.find("002 Sent House A, Unit(1), Dim 7 (x10ctl pid 4242 uid 1000)"),
              std::string::npos)
        << r.out;
}

}  // namespace

// ---------------------------------------------------------------------------
// schedule.

constexpr const char* kScheduleAnswer =
    R"({"id":1,"ok":true,"result":{"file":"/home/u/.config/x10/schedule.ini",)"
    R"("place":{"latitude":69.65,"longitude":18.96},"events":[)"
    R"({"name":"porch on","line":2,"event":"A1 on at dusk+15 daily",)"
    R"("next":"2026-07-25T23:59:00+02:00","not-run":{"date":"2026-06-21",)"
    R"("why":"the sun does not set on 2026-06-21 at 69.65N 18.96E: it is up all day"}},)"
    R"({"name":"coffee","line":4,"event":"\"Kettle\" on at 06:45 Mon-Fri",)"
    R"("next":"2026-06-22T06:45:00+02:00"},)"
    R"({"name":"tree","line":5,"event":"\"Tree\" on at 17:00 on 2026-06-20","next":null,)"
    R"("problem":"no unit of the profile is described \"Tree\""}]}})";

// The name column is as wide as "porch on" and two blanks, and the lines for "not-run" and
// "problem" are indented by the same ten. The time keeps the digits of the answer, 23:59, without
// its offset, and gains a weekday that the answer does not have. An event whose next run is null
// says "never", padded so that the events still line up.
TEST_F(DaemonTest, ScheduleListsEveryEventWithItsNextRunAndWhyNot) {
    FakeDaemon daemon(userSocket(), {.answers = {kScheduleAnswer}});
    Result r = run({"schedule"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "porch on  2026-07-25 23:59 Sat  A1 on at dusk+15 daily\n"
              "          not run: the sun does not set on 2026-06-21 at 69.65N 18.96E: it is up "
              "all day\n"
              "coffee    2026-06-22 06:45 Mon  \"Kettle\" on at 06:45 Mon-Fri\n"
              "tree      never                 \"Tree\" on at 17:00 on 2026-06-20\n"
              "          cannot run: no unit of the profile is described \"Tree\"\n");
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{R"({"id":1,"command":"schedule"})"});
}

// JSON keeps what the text form leaves out, the line in the file and the offset of the time. Each
// event is passed on as the daemon gave it.
TEST_F(DaemonTest, ScheduleJsonIsOneLineAnEventWithItsTimeAndOffset) {
    FakeDaemon daemon(userSocket(), {.answers = {kScheduleAnswer}});
    Result r = run({"schedule", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first line is cut off at its line end and compared in full; the others are only counted.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              R"({"name":"porch on","line":2,"event":"A1 on at dusk+15 daily",)"
              R"("next":"2026-07-25T23:59:00+02:00","not-run":{"date":"2026-06-21",)"
              R"("why":"the sun does not set on 2026-06-21 at 69.65N 18.96E: it is up all day"}})");
    // Three events make three lines, so the file and the place, which the answer also holds, get
    // no line of their own.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
}

// The count is sent as a number and the daemon picks the runs; x10ctl prints them in the order
// they come. Time goes first here and the name second, padded to "porch on", the longest of them.
TEST_F(DaemonTest, ScheduleNextAsksForTheCountAndPrintsTheRunsInOrder) {
    FakeDaemon daemon(
        userSocket(),
        {.answers = {
             R"({"id":1,"ok":true,"result":{"runs":[)"
             R"({"time":"2026-06-21T20:24:00-04:00","name":"porch on","event":"A1 on at dusk daily"},)"
             R"({"time":"2026-06-21T23:30:00-04:00","name":"off","event":"A1 off at 23:30 daily"}]}})"}});
    Result r = run({"schedule", "next", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2026-06-21 20:24 Sun  porch on  A1 on at dusk daily\n"
              "2026-06-21 23:30 Sun  off       A1 off at 23:30 daily\n");
    EXPECT_EQ(daemon.lines(),
              std::vector<std::string>{R"({"id":1,"command":"schedule-next","count":2})"});
}

// The bad lines are the result that was asked for, so they go to standard output, each with the
// file and its line number. The status is 1 even so, which lets a script tell a faulty schedule
// from a good one. \" in the answer is an escape of JSON and is printed as a plain quote.
TEST_F(DaemonTest, ScheduleCheckNamesTheBadLinesWithStatusOne) {
    FakeDaemon daemon(
        userSocket(),
        {.answers = {
             R"({"id":1,"ok":true,"result":{"file":"/e/schedule.ini","read":true,)"
             R"("problems":[{"line":4,"reason":"\"25:00\" is not a time: hh:mm, dawn or dusk"}]}})"}});
    Result r = run({"schedule", "reload"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "/e/schedule.ini line 4: \"25:00\" is not a time: hh:mm, dawn or dusk\n");
    // "schedule reload" is one command on the wire, its two words joined by a hyphen.
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{R"({"id":1,"command":"schedule-reload"})"});
}

// An empty list of problems is the good case: status 0 and no output, so that only trouble is
// reported.
TEST_F(DaemonTest, ScheduleCheckOfAGoodFileSaysNothing) {
    FakeDaemon daemon(userSocket(), {.answers = {R"({"id":1,"ok":true,"result":{"file":"/e/s",)"
                                                 R"("read":true,"problems":[]}})"}});
    Result r = run({"schedule", "check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{R"({"id":1,"command":"schedule-check"})"});
}

// Apart from the other usage cases because the words after "schedule" have rules of their own.
class ScheduleUsageTest : public DaemonTest,
                          public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ScheduleUsageTest, IsAUsageErrorAndNothingGoesToTheDaemon) {
    FakeDaemon daemon(userSocket(), {.answers = {kDone}});
    Result r = run(GetParam());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(daemon.lines().empty());
}

// "next" takes a number, and both 0 and 1001 are refused while 2 is accepted above. "later" is no
// word of this command, "check" takes nothing behind it, and --direct makes no sense where the
// schedule is the daemon's.
INSTANTIATE_TEST_SUITE_P(Arguments, ScheduleUsageTest,
                         ::testing::Values(std::vector<std::string>{"schedule", "later"},
                                           std::vector<std::string>{"schedule", "next", "0"},
                                           std::vector<std::string>{"schedule", "next", "1001"},
                                           std::vector<std::string>{"schedule", "next", "x"},
                                           std::vector<std::string>{"schedule", "check", "x"},
                                           std::vector<std::string>{"schedule", "--direct"}));
