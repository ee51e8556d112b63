// x10ctl as a user runs it: the built program in a process of its own, with
// no display and no Qt platform in its environment, against the simulated
// interface on a pseudo-terminal; the bytes on the wire are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ctl_fixture.h"
#include "instance.h"
#include "portlock.h"
#include "support/peer.h"
#include "support/pty.h"
#include "support/wait.h"

namespace {

using namespace ctltest;

// ---------------------------------------------------------------------------
// Every command's bytes on the wire.

struct WireCase {
    // The words after the program's name, options included, as a shell would pass them.
    std::vector<std::string> args;
    // The whole stream the interface must have heard, with the sixteen bytes that go ahead of each
    // command: a six-byte command makes 22 bytes, and a line with units of two house codes makes
    // 44.
    Bytes wire;
};

// gtest finds this by argument-dependent lookup when it names a parameter, so it has to stay in
// the namespace of WireCase. A failed case then shows the command line that was run and not a dump
// of the struct's bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
    for (const std::string& a : c.args) {
        *os << a << ' ';
    }
}

// The fixture brings the simulated interface and the private work directory, the parameter
// interface the case; each case gets a fresh fixture, so no bytes are left over from the case
// before.
class WireTest : public CtlTest, public ::testing::WithParamInterface<WireCase> {};

// Status 0 needs the interface's answer as well as the frame, since a silent interface gives
// status 1. Standard error has to stay empty too: off a terminal, the wait for the answer leaves
// no trace.
TEST_P(WireTest, SendsItsFramesAndEndsWhenTheInterfaceHasAnswered) {
    const WireCase& c = GetParam();
    Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The length asked for is the expected one, with up to ten seconds for the bytes to come
    // through the pseudo-terminal. The comparison then covers the order of the frames as well as
    // their content.
    EXPECT_EQ(peer.received(c.wire.size(), 10000), c.wire);
    EXPECT_EQ(r.err, "");
}

// A unit command is 0x01, a byte with the level in its high and the function in its low four bits,
// the house code, units 9-16, units 1-8, and the sum of the four bytes after 0x01, modulo 256. In
// each unit byte the highest bit is the lowest unit. "dim P16 15" gives 0xF5 for level 15 and
// function 5, 0xC0 for P and 0x01 for unit 16; 0xF5 + 0xC0 + 0x01 is 0x1B6, so 0xB6 ends the
// frame. The clock frame sums minutes, hours and day bit the same way: 0x2D + 0x0D + 0x04 = 0x3E.
// The base frame carries no sum.
INSTANTIATE_TEST_SUITE_P(
    Commands, WireTest,
    ::testing::Values(
        WireCase{{"on", "A1"}, frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2})},
        // One frame per house code, in the order the house codes come.
        WireCase{
            {"off", "A1", "b3", "A2"},
            frames({{0x01, 0x03, 0x60, 0x00, 0xC0, 0x23}, {0x01, 0x03, 0xE0, 0x00, 0x20, 0x03}})},
        WireCase{{"dim", "P16", "15"}, frame({0x01, 0xF5, 0xC0, 0x01, 0x00, 0xB6})},
        WireCase{{"dim", "A9", "0"}, frame({0x01, 0x05, 0x60, 0x80, 0x00, 0xE5})},
        WireCase{{"fade", "A1"}, frame({0x01, 0x04, 0x60, 0x00, 0x80, 0xE4})},
        WireCase{{"up", "a1"}, frame({0x01, 0x06, 0x60, 0x00, 0x80, 0xE6})},
        WireCase{{"all-on", "C"}, frame({0x01, 0x02, 0x20, 0xFF, 0xFF, 0x20})},
        WireCase{{"all-off", "c"}, frame({0x01, 0x03, 0x20, 0xFF, 0xFF, 0x21})},
        WireCase{{"all-lamps-dim", "A", "8"}, frame({0x01, 0x85, 0x60, 0xFF, 0xFF, 0xE3})},
        WireCase{{"all-lamps-fade", "M"}, frame({0x01, 0x04, 0x00, 0xFF, 0xFF, 0x02})},
        WireCase{{"clock", "set", "13:45", "wed"}, frame({0x02, 0x2D, 0x0D, 0x04, 0x3E})},
        WireCase{{"clock", "set", "0:00", "Sunday"}, frame({0x02, 0x00, 0x00, 0x40, 0x40})},
        WireCase{{"clock"}, frame({0x04})}, WireCase{{"base"}, frame({0x04})},
        WireCase{{"--port", "COM1", "base", "P", "--yes"}, frame({0x00, 0xC0})}));

// The time sent is whatever it is when the command runs, so the frame is checked for form and
// range, and its hour against this process's own clock in the same zone. EST5 is five hours behind
// UTC all year, with no summer time to reckon with.
TEST_F(CtlTest, ClockSetNowSendsThisComputersLocalTime) {
    // 2026-12-21 23:59:30 UTC is a Monday; in UTC-5 it is 18:59 the same day,
    // and a minute later still 19:00 on Monday.
    Result r = run({"clock", "set", "now"}, {"TZ=EST5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Sixteen bytes go first, then the command byte, minutes, hours, day and checksum: 21 in all,
    // with the command at index 16.
    Bytes wire = peer.received(21, 10000);
    // This has to be an ASSERT: the lines below index the vector up to 20, and a shorter stream
    // would be read past its end.
    ASSERT_EQ(wire.size(), 21u);
    // Which minute it is cannot be fixed from outside; its checksum and the
    // day bit's place can: exactly one of bits 0-6.
    uint8_t minutes = wire[17], hours = wire[18], days = wire[19];
    EXPECT_EQ(wire[16], 0x02);
    EXPECT_LT(minutes, 60);
    EXPECT_LT(hours, 24);
    // The days are a bit mask, Monday 0x01 up to Sunday 0x40. A clock reply may have several bits
    // or none, but setting the clock names one day, so the seven single bits are the values
    // allowed.
    EXPECT_TRUE(days == 0x01 || days == 0x02 || days == 0x04 || days == 0x08 || days == 0x10 ||
                days == 0x20 || days == 0x40);
    // The operands are promoted to int, and the mask brings the sum back to the one byte that is
    // sent. With the latest time on a Sunday it is 59 + 23 + 64 = 146, which fits as it stands.
    EXPECT_EQ(wire[20], (minutes + hours + days) & 0xFF);
    std::time_t now = std::time(nullptr);
    std::tm t{};
    // This process needs the zone the child was given, or the two hours could not be compared.
    // localtime_r is not required to look at TZ itself, which is why tzset follows the change.
    setenv("TZ", "EST5", 1);
    tzset();
    localtime_r(&now, &t);
    // The zone is taken away again and tzset repeated, so that local times in the tests run later
    // in this process do not come out in EST5.
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(hours, t.tm_hour == 0 && minutes == 59 ? 23 : t.tm_hour) << "local time, not UTC";
}

// Changing the base leaves two traces, the frame and the profile's Base entry, and both have to be
// there when the command has ended with 0. The letter is given in lower case and stored in upper
// case.
TEST_F(CtlTest, TheBaseHouseCodeIsKeptInTheProfileBeforeTheFrameGoes) {
    writeProfile("[Interface]\nPort=COM1:\n");
    Result r = run({"base", "k", "--yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Base frames are two bytes long, 0x00 and the house code in the high four bits, so 16 + 2 =
    // 18 bytes are awaited. K is 0x30.
    EXPECT_EQ(peer.received(18, 10000), frame({0x00, 0x30}));
    std::ifstream in(work / "profile" / "X10.INI");
    // Stream-buffer iterators take the file byte for byte, line ends included; formatted reading
    // would skip white space and hide a change in it.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The comparison is of the whole file: the Port line has to survive as it was, with its colon,
    // and Base joins the same section behind it.
    EXPECT_EQ(text, "[Interface]\nPort=COM1:\nBase=K\n");
}

// ---------------------------------------------------------------------------
// What the interface's clock reply prints.

struct ClockCase {
    // What the simulated interface reports as its time: hour and minute come first, and the last
    // member is the mask of days.
    cp290sim::ClockTime clock;
    // The base house code as an index from 0 for A to 15 for P; this is not the code that goes
    // over the wire.
    int base;
    // What "clock" prints, without the line end that the test adds.
    std::string clockLine;
    // What "base" prints for the same interface: the letter alone.
    std::string baseLine;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.clockLine;
}

// These cases make an interface of their own, since the clock and the base are given to a Peer
// when it is constructed; the fixture's own peer stays idle.
class ClockPrintTest : public CtlTest, public ::testing::WithParamInterface<ClockCase> {};

// Two commands go to one interface: "clock" prints the days, the time and the base letter, "base"
// just the letter.
TEST_P(ClockPrintTest, PrintsTheDaysTheTimeAndTheBaseHouseCode) {
    const ClockCase& c = GetParam();
    testsupport::Peer interface(c.base, c.clock);
    // COM3 is mapped to this case's interface, and --port COM3 leads there, so the fixture's peer
    // on COM1 does not answer in its place.
    std::vector<std::string> env = environment({"X10_COM3=" + interface.path()});
    {
        // Each Process lives in a block of its own, so the first is gone before the second opens
        // the same port; x10ctl takes the port exclusively.
        Process p(X10CTL_BINARY, {"--port", "COM3", "clock"}, env);
        EXPECT_EQ(p.finish(), 0) << p.err;
        EXPECT_EQ(p.out, c.clockLine + "\n");
    }
    {
        // The port is written in lower case and with a colon here, and has to reach the same
        // device as COM3 above.
        Process p(X10CTL_BINARY, {"--port", "com3:", "base"}, env);
        EXPECT_EQ(p.finish(), 0) << p.err;
        EXPECT_EQ(p.out, c.baseLine + "\n");
    }
}

// The mask 0x05 is Monday (0x01) and Wednesday (0x04), printed as "Mon,Wed" in the order of the
// week; an empty mask prints "-" so that the line keeps its three fields. Hours and minutes are
// padded to two digits, 7:05 as 07:05, and base 15 is P.
INSTANTIATE_TEST_SUITE_P(Replies, ClockPrintTest,
                         ::testing::Values(ClockCase{{13, 45, 0, 0x04}, 0, "Wed 13:45 A", "A"},
                                           ClockCase{{7, 5, 0, 0x05}, 15, "Mon,Wed 07:05 P", "P"},
                                           ClockCase{{0, 0, 0, 0x00}, 6, "- 00:00 G", "G"},
                                           ClockCase{{23, 59, 0, 0x40}, 1, "Sun 23:59 B", "B"}));

// A garbled reply ends as a missing one does, with status 1, but names the checksum. Nothing of it
// may reach standard output, where a script would take it for the time.
TEST_F(CtlTest, AClockReplyThatFailsItsChecksumIsAFailure) {
    peer.server().setBadChecksum(true);
    Result r = run({"clock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("checksum"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Units by description, and the port of the profile.

constexpr const char* kUnitsProfile =
    "[Interface]\n"
    "Port=COM1:\n"
    "[Units]\n"
    "A3=\n"
    "B12=\n"
    "C1=\n"
    "[A3]\n"
    "TYPE=Lamp\n"
    "DESCR=Porch Light\n"
    "[B12]\n"
    "TYPE=Lamp\n"
    "DESCR=Hall Lamp\n"
    "[C1]\n"
    "TYPE=Appliance\n"
    "DESCR=Hall Lamp Two\n";

// Three words name two units. "porch light" and "PORCH" are both A3 and set the same bit once,
// 0x20; "hall lamp" begins two descriptions but equals that of B12, which is 0x10 among units
// 9-16. One frame for A and one for B go out, in that order.
TEST_F(CtlTest, AUnitIsFoundByItsDescriptionWithoutRegardToCase) {
    writeProfile(kUnitsProfile);
    // The whole description, or a beginning only one unit has; an exact
    // description wins over the longer one it begins.
    Result r = run({"on", "porch light", "PORCH", "hall lamp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two frames of 22 bytes are awaited together. A unit named twice must not make a third.
    EXPECT_EQ(peer.received(44, 10000),
              frames({{0x01, 0x02, 0x60, 0x00, 0x20, 0x82}, {0x01, 0x02, 0xE0, 0x10, 0x00, 0xF2}}));
}

// "hall" begins the descriptions of B12 and C1 and equals neither, so x10ctl does not choose. A1
// before it is a good address, yet it is not switched either: all the units have to be resolved
// before the first frame goes.
TEST_F(CtlTest, AnAmbiguousDescriptionListsTheCandidatesAndSendsNothing) {
    writeProfile(kUnitsProfile);
    Result r = run({"off", "A1", "hall"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
    // Each candidate stands on a line with its address, so that the user can repeat the command
    // with that.
    EXPECT_NE(r.err.find("B12  Hall Lamp\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("C1  Hall Lamp Two\n"), std::string::npos) << r.err;
    // A3 has a description too, but it does not begin with the word given and must not be offered.
    EXPECT_EQ(r.err.find("A3"), std::string::npos) << r.err;
    EXPECT_TRUE(peer.received().empty());
}

// Three runs take the port from the profile, from --port with a COM name, and from --port= with a
// device path. In each, the port that should not be used leads elsewhere, so a wrong choice shows
// in the status or in the bytes.
TEST_F(CtlTest, ThePortIsTheProfilesUnlessOneIsGiven) {
    writeProfile("[Interface]\nPort=COM4:\n");
    // COM4 is the interface here, COM1 a device that is not there.
    Result r = run({"on", "A1"}, {"X10_COM4=" + peer.path(), "X10_COM1=/nonexistent/tty"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peer.received(22, 10000).size(), 22u);
    // The frame of the first run is dropped here, so that it cannot satisfy the count of 22 for
    // the third.
    peer.clearReceived();

    // The profile still says COM4, which would work. Ending with status 3 shows that --port wins
    // and that x10ctl does not fall back on the profile's port when the one given cannot be
    // opened.
    r = run({"--port", "COM1", "on", "A1"},
            {"X10_COM4=" + peer.path(), "X10_COM1=/nonexistent/tty"});
    EXPECT_EQ(r.status, 3);
    // The message gives both the name the user knows and the device it was mapped to.
    EXPECT_NE(r.err.find("COM1 (/nonexistent/tty)"), std::string::npos) << r.err;

    // A path needs no COM name to be mapped. COM4, still the profile's port, now leads nowhere, so
    // success can only come from the path.
    r = run({"--port=" + peer.path(), "on", "A1"}, {"X10_COM4=/nonexistent/tty"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peer.received(22, 10000).size(), 22u);
}

// ---------------------------------------------------------------------------
// Usage errors send nothing.

class UsageTest : public CtlTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// Status 2 is kept for what the user typed, apart from 1 for an interface that fails and 3 for a
// port that cannot be had. All of the message goes to standard error, and the wire stays empty.
TEST_P(UsageTest, IsAUsageErrorAndSendsNothing) {
    Result r = run(GetParam());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("x10ctl: "), std::string::npos);
    // One pointer to the help, on a line of its own at the end.
    const size_t hint = r.err.find("--help");
    // The search that follows starts at hint + 1, so the position has to be a real one before it
    // is used.
    ASSERT_NE(hint, std::string::npos) << r.err;
    // Starting one past the first match finds a second pointer to the help if there is one.
    EXPECT_EQ(r.err.find("--help", hint + 1), std::string::npos) << r.err;
    // The optional group is the command's name: a known command points to its own help, as in "Try
    // 'x10ctl on --help'.", while an empty command line has none to name. The line end in front of
    // "Try" keeps the hint on a line of its own.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\nTry 'x10ctl ([a-z-]+ )?--help'\\.\n$")))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(peer.received().empty());
}

// The cases sit just outside what is accepted: units 0 and 17 where 1 to 16 exist, house Q after
// P, level 16 after 15, the hour 24. Others leave out an argument, add one, or give an option to a
// command that has no use for it, such as --json with "on".
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"frobnicate"},
        std::vector<std::string>{"on"}, std::vector<std::string>{"on", "Q1"},
        std::vector<std::string>{"on", "A17"}, std::vector<std::string>{"on", "A0"},
        std::vector<std::string>{"on", "A1", "garage"}, std::vector<std::string>{"dim", "A1", "16"},
        std::vector<std::string>{"dim", "A1"}, std::vector<std::string>{"all-on", "Q"},
        std::vector<std::string>{"all-lamps-dim", "A"},
        std::vector<std::string>{"clock", "set", "24:00", "Mon"},
        std::vector<std::string>{"clock", "set", "12:00", "Funday"},
        std::vector<std::string>{"clock", "set", "12:00"},
        // Two letters name two days: Tue and Thu, Sat and Sun.
        std::vector<std::string>{"clock", "set", "12:00", "tu"},
        std::vector<std::string>{"clock", "set", "12:00", "th"},
        std::vector<std::string>{"clock", "set", "12:00", "Sa"},
        std::vector<std::string>{"clock", "set", "12:00", "SU"},
        std::vector<std::string>{"clock", "set", "12:00", "m"},
        std::vector<std::string>{"base", "C"}, std::vector<std::string>{"on", "A1", "--yes"},
        std::vector<std::string>{"on", "A1", "--json"},
        std::vector<std::string>{"on", "A1", "--bogus"},
        std::vector<std::string>{"monitor", "extra"}));

// The confirmation comes before both effects of the command: without --yes the user gets the
// warning and status 2, and the profile is left byte for byte as it was.
TEST_F(CtlTest, TheBaseHouseCodeIsNotChangedWithoutYesAndTheWindowsWarningIsGiven) {
    writeProfile("[Interface]\nPort=COM1:\n");
    Result r = run({"base", "C"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("changing the housecode will cause all events to be erased"),
              std::string::npos)
        << r.err;
    std::ifstream in(work / "profile" / "X10.INI");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "[Interface]\nPort=COM1:\n");
}

// No interface is needed to tell the version, so nothing may go out.
TEST_F(CtlTest, VersionIsPrintedAndNothingIsSent) {
    Result r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // X10_VERSION is a string literal that the build defines and the compiler joins to its
    // neighbours. The output is held against it exactly.
    EXPECT_EQ(r.out, "x10ctl " X10_VERSION "\n");
    // The form is checked apart from the value: at least two numbers with a dot between them. An
    // empty or malformed X10_VERSION would pass the line above, where both sides would carry it.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("x10ctl [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(peer.received().empty());
}

// Help is a result and not an error, so it goes to standard output with status 0, unlike the usage
// errors.
TEST_F(CtlTest, HelpIsGivenForTheProgramAndForEachCommand) {
    Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("all-lamps-dim HOUSE LEVEL"), std::string::npos);
    for (const char* command : {"on", "off", "dim", "fade", "up", "all-on", "all-off",
                                "all-lamps-dim", "all-lamps-fade", "clock", "base", "monitor"}) {
        r = run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        // rfind with position 0 can match at the start alone, which makes it a test for a prefix:
        // the command's own usage line has to come first.
        EXPECT_EQ(r.out.rfind(std::string("Usage: x10ctl ") + command, 0), 0u) << r.out;
    }
    EXPECT_TRUE(peer.received().empty());
}

// ---------------------------------------------------------------------------
// A silent interface, a busy port.

TEST_F(CtlTest, ASilentInterfaceEndsWithStatusOneNamingThePort) {
    // The interface is there and can be opened, but it does not answer. This is what sets status 1
    // apart from status 3, where the port could not be had.
    peer.setSilent(true);
    // One command waits for an acknowledgement and a report, the other for the clock's reply; both
    // waits have to run out in the same way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"on", "A1"}, std::vector<std::string>{"clock"}}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("no response from the interface on COM1 (" + peer.path() + ")"),
                  std::string::npos)
            << r.err;
    }
}

// Three messages for one state: the port is held throughout, so each run ends with 3. What changes
// is whether the X10 window's lock is held as well, and where, and with that whom the message
// names.
TEST_F(CtlTest, APortInUseEndsWithStatusThreeAndNothingIsSent) {
    // The descriptor is plain and belongs to this test, which closes it after the last run;
    // closing it sooner would free the port.
    auto held = platform::comm::openExclusive(peer.path());
    ASSERT_GE(held.fd, 0) << held.why;
    Result r = run({"on", "A1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;

    // While the window runs (its single-copy lock is held), it is the window
    // that has the port.
    {
        // The lock of the window's name is taken as a running window would take it. It is given up
        // at the end of the block, so the next block can take another.
        platform::instance::InstanceLock window("x10");
        ASSERT_FALSE(window.otherCopyRuns());
        r = run({"on", "A1"});
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("the X10 window has the port"), std::string::npos) << r.err;
    }
    // Under cron there is no XDG_RUNTIME_DIR; the window's lock is found all
    // the same where a window without one keeps it (the test's TMPDIR).
    {
        // The lock picks its place from this process's environment, so the variable has to be away
        // while it is constructed and is put back straight after. The child is given an empty
        // value, which has to count as none.
        unsetenv("XDG_RUNTIME_DIR");
        platform::instance::InstanceLock window("x10");
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
        ASSERT_FALSE(window.otherCopyRuns());
        r = run({"on", "A1"}, {"XDG_RUNTIME_DIR="});
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("the X10 window has the port"), std::string::npos) << r.err;
    }
    close(held.fd);
    EXPECT_TRUE(peer.received().empty());
}

// ---------------------------------------------------------------------------
// The line as x10ctl leaves it.

struct LeaveCase {
    // Names the case in gtest's messages and, with its blanks replaced, in the test's name.
    const char* what;
    std::vector<std::string> args;
    // Whether the interface keeps quiet, so that the command's wait runs out.
    bool silent;
    // The exit status this way of ending must give; the state of the line is checked for all of
    // them alike.
    int status;
};

void PrintTo(const LeaveCase& c, std::ostream* os) {
    *os << c.what;
}

class LeaveTest : public CtlTest, public ::testing::WithParamInterface<LeaveCase> {};

// Exclusive mode belongs to the device, not to x10ctl's descriptor: left on,
// it keeps every later open of an ordinary user out while anything else (the
// simulator, here the test) holds the device open.
TEST_P(LeaveTest, ExclusiveModeEndsAndTheLineIsPutBackHoweverTheCommandEnds) {
    const LeaveCase& c = GetParam();
    peer.setSilent(c.silent);
    // The probe is opened before x10ctl and stays open until the end: an open of the device after
    // x10ctl had left it in exclusive mode would fail, and the settings need a descriptor to be
    // read through on both sides of the run.
    int probe = openProbe(peer.path());  // 9600 baud, as another program left it
    // Zeroed before it is filled, as is its counterpart below: the two are compared as raw memory,
    // padding included, and bytes that tcgetattr does not write would otherwise be arbitrary.
    termios before{};
    ASSERT_EQ(tcgetattr(probe, &before), 0);
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Neither on nor off, so that a value the ioctl did not write cannot pass for "off".
    int exclusive = -1;
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "x10ctl left the line in exclusive mode";
    termios after{};
    ASSERT_EQ(tcgetattr(probe, &after), 0);
    // The speed is contained in the comparison that follows, but checked by itself it names what
    // went wrong.
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "the line is not as it was";
    close(probe);
}

// An answered command, one whose wait runs out and one that reads a reply: the line has to be
// given back after success and failure alike.
INSTANTIATE_TEST_SUITE_P(Ends, LeaveTest,
                         ::testing::Values(LeaveCase{"answered", {"on", "A1"}, false, 0},
                                           LeaveCase{"unanswered", {"clock"}, true, 1},
                                           LeaveCase{"answered clock", {"base"}, false, 0}),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             // gtest takes only letters, digits and underscores in the names of
                             // cases, so "answered clock" becomes "answered_clock".
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// ---------------------------------------------------------------------------
// Replies that are not the command's.

TEST_F(CtlTest, ALateReplyToTheCommandBeforeIsNotTheNextCommandsReply) {
    // The interface answers late: "on A1" gives up before its reply comes.
    peer.setLateMs(600000);
    Result r = run({"on", "A1"});
    ASSERT_EQ(r.status, 1) << r.err;
    // The next command's frame is heard but never answered; the held reply
    // to "on A1" (its acknowledgement and its report) comes while "off A2"
    // waits.
    peer.setSilent(true);
    // The first command's frame is dropped, or the comparison below would find it in front of the
    // frame of "off A2".
    peer.clearReceived();
    // A Process and not run(): the test has to act while the command is still waiting.
    Process next(X10CTL_BINARY, {"off", "A2"}, environment());
    // The whole frame has to be heard before the held reply is released. Sooner, the reply would
    // lie there before the frame, which is a different case. A2 is 0x40, and 0x03 + 0x60 + 0x40 =
    // 0xA3.
    ASSERT_EQ(peer.received(22, 20000), frame({0x01, 0x03, 0x60, 0x00, 0x40, 0xA3}));
    peer.releaseLate();
    // The reply names On and A1 where Off and A2 were sent. It must not end the wait, which then
    // runs out as with no reply at all.
    EXPECT_EQ(next.finish(), 1) << "the reply to on A1 was taken for off A2's: " << next.err;
    EXPECT_NE(next.err.find("no response from the interface"), std::string::npos) << next.err;
}

TEST_F(CtlTest, WhatCameBeforeAFrameIsNotItsReply) {
    // A1's reply comes with what looks like B1's (an acknowledgement and a
    // report of B1 On) behind it, before B1's frame has gone; B1's frame
    // itself is never answered.
    peer.setSilent(true);
    Process p(X10CTL_BINARY, {"on", "A1", "B1"}, environment());
    // When A1's 22 bytes are in, the command is waiting for A1's reply and has not sent the second
    // frame yet.
    ASSERT_EQ(peer.received(22, 20000).size(), 22u);
    Bytes bytes = report({0x01});
    // In the reports the house code and the function share a byte: 0x62 is A On, 0xE2 is B On,
    // each with 0x80 for unit 1. Both pairs are complete and have the right sums, 0x62 + 0x80 =
    // 0xE2 and 0xE2 + 0x80 = 0x162, so 0x62. Only the moment they came tells that the second is no
    // reply.
    for (const Bytes& b : {report({0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}), report({0x01}),
                           report({0x01, 0xE2, 0x00, 0x80, 0x00, 0x62})}) {
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // One write for everything, so that the part that looks like B1's reply comes in with A1's and
    // not after B1's frame.
    peer.server().sendRaw(bytes);
    EXPECT_EQ(p.finish(), 1) << "stale bytes were taken for B1's reply: " << p.err;
    // The first unit was answered, so the message has to say which part of the command failed.
    EXPECT_NE(p.err.find("(on B1)"), std::string::npos) << p.err;
    // Nothing was cleared, so the 44 bytes are the frames of A1 and B1 together: the failure is an
    // unanswered frame and not one that was held back.
    EXPECT_EQ(peer.received(44, 20000).size(), 44u) << "B1's frame went";
}

TEST_F(CtlTest, AReportOfTheLinesOwnTrafficIsNotTheCommandsReply) {
    // The acknowledgement, then a report of another controller's B3 Off,
    // then the command's own report: the command waits for its own.
    peer.setSilent(true);
    Process p(X10CTL_BINARY, {"dim", "A1", "8"}, environment());
    ASSERT_EQ(peer.received(22, 20000).size(), 22u);
    Bytes bytes = report({0x01});
    // House and function are 0xE3, B Off, where the command was a dim in house A. The report is
    // whole and its sum is right, so it can be refused only for what it says.
    Bytes traffic = report({0x01, 0xE3, 0x20, 0x00, 0x00, 0x03});
    bytes.insert(bytes.end(), traffic.begin(), traffic.end());
    peer.server().sendRaw(bytes);
    // The report awaited: 0x65 is house A with function 5, and 0x80 is unit 1. Coming after the
    // traffic, it shows that the foreign report neither ended the wait nor spoiled it.
    peer.server().sendRaw(report({0x01, 0x65, 0x00, 0x80, 0x80, 0xE5}));
    EXPECT_EQ(p.finish(), 0) << p.err;

    // With only the traffic, no reply has come.
    peer.clearReceived();
    Process q(X10CTL_BINARY, {"dim", "A1", "8"}, environment());
    ASSERT_EQ(peer.received(22, 20000).size(), 22u);
    // The same acknowledgement and foreign report again, but no report of its own follows: an
    // acknowledgement alone is not enough for status 0.
    peer.server().sendRaw(bytes);
    EXPECT_EQ(q.finish(), 1) << q.err;
}

// ---------------------------------------------------------------------------
// Devices that are no port.

TEST_F(CtlTest, TheControllingTerminalIsNoPortAndIsLeftAlone) {
    testsupport::PtyPair terminal;
    termios cooked = terminal.lineSettings();
    // Settings as in a shell, with line editing, echo and signals on. A serial set-up would change
    // them, so any such change shows in the comparison below.
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cfsetspeed(&cooked, B38400);
    terminal.setLineSettings(cooked);
    for (const std::string& device : {std::string("/dev/tty"), terminal.path()}) {
        SCOPED_TRACE(device);
        // The terminal is made the controlling one while the messages are still read from p.err,
        // so anything found on the terminal would be a frame.
        Process p(X10CTL_BINARY, {"--port", device, "on", "A1"}, environment(), terminal.path(),
                  Process::Terminal::Controlling);
        EXPECT_EQ(p.finish(), 3) << p.err;
        EXPECT_NE(p.err.find("the terminal this program runs in"), std::string::npos) << p.err;
        EXPECT_TRUE(terminal.drain().empty()) << "a frame went onto the user's terminal";
        termios after = terminal.lineSettings();
        // The settings are compared with those put in before the loop, so the second device is
        // also checked against the first run's leavings.
        EXPECT_EQ(std::memcmp(&after, &cooked, sizeof after), 0) << "the terminal was changed";
        int exclusive = -1;
        ASSERT_EQ(ioctl(terminal.slaveFd(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
}

TEST_F(CtlTest, WhatIsNotACharacterDeviceIsNeverOpened) {
    // A pipe: opening it for writing is an event its reader sees (its hang-up
    // when the writer goes).
    const fs::path fifo = work / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would block until there is a writer, and none is to come. The
    // reader has to be there first in order to notice one.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Result r = run({"--port", fifo.string(), "on", "A1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("not a character device"), std::string::npos) << r.err;
    pollfd p{reader, POLLIN, 0};
    // With a timeout of 0 this asks for what has happened so far. A pipe that has had no writer
    // reports nothing; one whose writer has come and gone reports a hang-up, so 0 means that the
    // path was not opened for writing.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the pipe was opened";
    close(reader);

    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before x10ctl sees it.
    std::ofstream(work / "file") << "text\n";
    for (const fs::path& path : {work / "file", work}) {
        r = run({"--port", path.string(), "on", "A1"});
        EXPECT_EQ(r.status, 3) << path;
        EXPECT_NE(r.err.find("not a character device"), std::string::npos) << r.err;
    }
}

// Standard error goes to a pseudo-terminal here, which is what brings out the progress line. The
// test follows it from the first second to its clearing.
TEST_F(CtlTest, OnATerminalTheWaitIsShownAndClearedAtItsEnd) {
    testsupport::PtyPair terminal;
    peer.setLateMs(60000);  // held until the test has seen the wait
    Process p(X10CTL_BINARY, {"all-lamps-fade", "A"}, environment(), terminal.path());
    std::string shown;
    // Each drain takes what has come since the one before, so the pieces are joined and the text
    // is looked for in the whole; it may be split between two reads. Seeing "1 s" shows that the
    // line is renewed as time passes.
    ASSERT_TRUE(testsupport::eventually([&] {
        testsupport::Bytes b = terminal.drain();
        shown.append(b.begin(), b.end());
        return shown.find("1 s of 20") != std::string::npos;
    })) << shown;
    EXPECT_NE(shown.find("x10ctl: all-lamps-fade A: waiting for the interface, 0 s of 20"),
              std::string::npos)
        << shown;
    // The reply is let go within the 20 seconds that the line counts, so the command still ends
    // with 0.
    peer.releaseLate();
    EXPECT_EQ(p.finish(), 0);
    // Read after the process has ended, so that what it wrote last is included.
    testsupport::Bytes rest = terminal.drain();
    shown.append(rest.begin(), rest.end());
    // A carriage return and the sequence that erases to the end of the line: the cursor is left at
    // the start of an empty line for whatever is printed next.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the line is cleared when the wait ends";
}

// ---------------------------------------------------------------------------
// Monitor.

TEST_F(CtlTest, MonitorPrintsTheWindowsLineForEachReport) {
    int probe = openProbe(peer.path());
    Process p(X10CTL_BINARY, {"monitor"}, environment());
    // The reports wait until the monitor has set the line up, seen through the probe as a change
    // from the settings openProbe left. Sent sooner, they could meet a line that is not ready.
    ASSERT_TRUE(lineIsSetUp(probe));
    // 0x62 is A On, and 0xA0 among units 1-8 is 0x80 + 0x20, units 1 and 3.
    Bytes reports = report({0x01, 0x62, 0x00, 0xA0, 0x00, 0x02});
    // These cover the names that have to be made up: all sixteen bits print as AllUnits, a mask of
    // 0 as "Unit()", and function 7, which has no name here, by its number. 0xF3 + 0xFF + 0xFF
    // ends in 0xF1 while the first of them ends in 0x00, and its line is expected all the same.
    for (const Bytes& b : {report({0x01, 0xF3, 0xFF, 0xFF, 0x00, 0x00}),
                           report({0x01, 0x64, 0x01, 0x00, 0x00, 0x00}),
                           report({0x01, 0x67, 0x00, 0x00, 0xFF, 0xFF})}) {
        reports.insert(reports.end(), b.begin(), b.end());
    }
    peer.server().sendRaw(reports);
    std::vector<std::string> lines = p.lines(4);
    // "On " ends in a blank, and "Off" and "Dim" do not. The lines are compared exactly, so the
    // blank belongs to the format.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "001 House A, Unit(1,3), On ", "002 House J, AllUnits, Off",
                         "003 House A, Unit(16), Dim", "004 House A, Unit(), Function 7"}));
    // An interrupt is the ordinary way to end a monitor, so it gives status 0.
    p.signal(SIGINT);
    EXPECT_EQ(p.finish(), 0);
    close(probe);
    EXPECT_TRUE(peer.received().empty()) << "monitor sends nothing";
}

TEST_F(CtlTest, MonitorStampsAndJsonLines) {
    int probe = openProbe(peer.path());
    // TZ is fixed so that the stamps do not depend on the computer the test runs on.
    Process text(X10CTL_BINARY, {"monitor", "--date", "--time"}, environment({"TZ=UTC"}));
    ASSERT_TRUE(lineIsSetUp(probe));
    peer.server().sendRaw(report({0x01, 0x65, 0x00, 0x80, 0x00, 0xE5}));
    std::vector<std::string> lines = text.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    // The time of arrival cannot be known beforehand, so its form is matched: weekday, month, day,
    // then hours, minutes and seconds, between the number and the report. "Up" ends in a blank, as
    // "On" does.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("001 (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
                                                      "Nov|Dec) [0-3][0-9] [0-2][0-9]:[0-5][0-9]:"
                                                      "[0-5][0-9] House A, Unit\\(1\\), Up ")))
        << lines[0];
    // SIGTERM ends a monitor with 0 just as SIGINT does.
    text.signal(SIGTERM);
    EXPECT_EQ(text.finish(), 0);

    // The line back at another speed, so the next x10ctl's set-up shows.
    termios t{};
    tcgetattr(probe, &t);
    // lineIsSetUp looks for a change on the line. Without this, settings left from the first
    // monitor could be taken for those of the second, and the report would be sent too soon.
    cfsetispeed(&t, B9600);
    tcsetattr(probe, TCSANOW, &t);
    Process json(X10CTL_BINARY, {"monitor", "--json"}, environment({"TZ=UTC"}));
    ASSERT_TRUE(lineIsSetUp(probe));
    peer.server().sendRaw(report({0x01, 0x62, 0x00, 0xA0, 0x00, 0x02}));
    peer.server().sendRaw(report({0x01, 0xE3, 0xFF, 0xFF, 0x00, 0xE1}));
    lines = json.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    // Both lines begin with the same stamp, ISO 8601 with its offset, which is +00:00 under
    // TZ=UTC.
    const std::string time =
        "\\{\"time\":\"20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
        "[0-5][0-9]\\+00:00\",";
    // Numbers start at 1 in each process: this is the second monitor of the test, yet its first
    // line is 1. The raw bytes are kept beside their meaning, from 0x01 to the checksum.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(time + "\"number\":1,\"house\":\"A\",\"units\":\\[1,3\\],"
                                    "\"all_units\":false,\"function\":\"On\",\"code\":2,"
                                    "\"raw\":\"01 62 00 A0 00 02\"\\}")))
        << lines[0];
    // In JSON all sixteen units are written out and all_units says so as well, where the text form
    // has just the word AllUnits.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(time + "\"number\":2,\"house\":\"B\",\"units\":\\[1,2,3,4,5,6,7,8,9,"
                                    "10,11,12,13,14,15,16\\],\"all_units\":true,\"function\":"
                                    "\"Off\",\"code\":3,\"raw\":\"01 E3 FF FF 00 E1\"\\}")))
        << lines[1];
    json.signal(SIGINT);
    EXPECT_EQ(json.finish(), 0);
    close(probe);
}

// cp290-sim's own power-line traffic, read by x10ctl as it comes: one line
// for each report, naming what the simulator says went out on the line.
TEST_F(CtlTest, MonitorLogsTheSimulatorsTrafficOneLinePerReport) {
    const fs::path link = work / "tty";
    Process sim(CP290_SIM_BINARY, {"--traffic", "--link", link.string()}, {"PATH=/usr/bin:/bin"});
    // The simulator makes the link itself once it runs, so the test waits for it before anything
    // opens it.
    ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(link); }, 20s));
    int probe = openProbe(link.string());
    // Text and JSON are taken from the same running simulator, so the second round begins in the
    // middle of its traffic.
    for (bool json : {false, true}) {
        termios t{};
        tcgetattr(probe, &t);
        // The speed is set back to 9600 before each monitor starts; lineIsSetUp needs a difference
        // to see, in the second round as in the first.
        cfsetispeed(&t, B9600);
        tcsetattr(probe, TCSANOW, &t);
        std::vector<std::string> args = {"--port", link.string(), "monitor"};
        if (json) {
            args.push_back("--json");
        }
        Process monitor(X10CTL_BINARY, args, environment());
        ASSERT_TRUE(lineIsSetUp(probe));
        // The simulator's lines from now on; each "(traffic)" line is a report.
        sim.out.clear();
        std::vector<std::string> traffic;
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                // The output of the simulator is collected only when it is pumped; without this,
                // sim.out would not grow and the wait would run out.
                sim.pump(50ms);
                // sim.out keeps growing and is searched from its start each time, so the list has
                // to start empty or earlier matches would be counted twice.
                traffic.clear();
                // The expression has a name because the iterators keep a pointer to it; a
                // temporary would be gone while they still search. A line cut off before
                // "(traffic)" does not match yet and is found in a later round.
                std::regex line("([A-P])([0-9]+) (on|off|dim [0-9]+|up) \\(traffic\\)");
                std::smatch m;
                for (auto it = std::sregex_iterator(sim.out.begin(), sim.out.end(), line);
                     it != std::sregex_iterator(); ++it) {
                    traffic.push_back((*it).str());
                }
                return traffic.size() >= 3;
            },
            60s));
        std::vector<std::string> lines = monitor.lines(3);
        ASSERT_GE(lines.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            std::smatch m;
            // A copy with a name, since the matches in m point into the string they were found in
            // and are used down to the end of the loop.
            std::string t = traffic[i];
            ASSERT_TRUE(std::regex_match(t, m, std::regex("([A-P])([0-9]+) (on|off|dim|up).*")));
            // The level after "dim" is dropped, so "dim 7" is looked for as plain Dim, the word
            // alone.
            std::string function = m[3] == "on"    ? "On"
                                   : m[3] == "off" ? "Off"
                                   : m[3] == "dim" ? "Dim"
                                                   : "Up";
            char number[8];
            // The text form pads its number to three digits, 1 as "001", while JSON has it as a
            // plain 1.
            std::snprintf(number, sizeof number, "%03zu", i + 1);
            if (json) {
                EXPECT_NE(lines[i].find("\"number\":" + std::to_string(i + 1) + ",\"house\":\"" +
                                        m[1].str() + "\",\"units\":[" + m[2].str() +
                                        "],\"all_units\":false,\"function\":\"" + function + "\""),
                          std::string::npos)
                    << lines[i] << " for " << t;
            } else {
                std::string expected = std::string(number) + " House " + m[1].str() + ", Unit(" +
                                       m[2].str() + "), " + function;
                // A prefix is enough here: the blank behind On and Up is left out of what is
                // expected.
                EXPECT_EQ(lines[i].rfind(expected, 0), 0u) << lines[i] << " for " << t;
            }
        }
        monitor.signal(SIGINT);
        EXPECT_EQ(monitor.finish(), 0);
    }
    close(probe);
}

}  // namespace
