// The believed state: the window's rules for the daemon's own commands and
// for the line's reports, and the state file (round trip, atomic replace,
// a missing or damaged file).
#include "state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "link/wire.h"

using namespace x10d;

namespace {

// A1 a lamp, A2 an appliance, A3 a misc unit, C5 a lamp; nothing else.
std::vector<ProfileUnit> profile() {
    // House codes count from 0 and units from 1, then comes whether the unit is a lamp: {2, 5,
    // true} is C5.
    return {{0, 1, true, "Hall lamp"},
            {0, 2, false, "Kettle"},
            {0, 3, false, "Fan"},
            {2, 5, true, "Porch"}};
}

// The word and the mask number the units from opposite ends, so a mask has to be mirrored before
// it is applied: 0xA000 has the first and third bits from the top set, units 1 and 3, which are
// bits 0 and 2 of the word, 0x0005.
struct RuleCase {
    const char* name;
    uint16_t before;  // house code A's word, unit n bit n - 1
    int function;
    int hc;
    uint16_t mask;  // the interface's mask, unit 1 the top bit
    uint16_t after;
};

}  // namespace

// On, Off and Fade act on the units the mask names, in the profile or not, and Fade clears them as
// Off does. Dim and Up set the bits of the profile's lamps and leave other units as they were:
// mask 0xC000 names A1 and A2, but a Dim sets A1 alone, 0x0001.
TEST(DaemonState, CommandsAsTheWindowBelievesThem) {
    const RuleCase cases[] = {
        {"on A1", 0x0000, FUNC_ON, 0, 0x8000, 0x0001},
        {"on A5, not in the profile", 0x0000, FUNC_ON, 0, 0x0800, 0x0010},
        {"off A1", 0x0007, FUNC_OFF, 0, 0x8000, 0x0006},
        {"fade A2, an appliance", 0x0003, FUNC_FADE, 0, 0x4000, 0x0001},
        {"dim lamp A1", 0x0000, FUNC_DIM, 0, 0x8000, 0x0001},
        {"dim appliance A2", 0x0000, FUNC_DIM, 0, 0x4000, 0x0000},
        {"up misc A3", 0x0000, FUNC_UP, 0, 0x2000, 0x0000},
        {"up appliance A2 already on", 0x0002, FUNC_UP, 0, 0x4000, 0x0002},
        {"up lamp A1", 0x0000, FUNC_UP, 0, 0x8000, 0x0001},
        {"dim A1 and A2 at once", 0x0000, FUNC_DIM, 0, 0xC000, 0x0001},
        {"on A1 and A3", 0x0000, FUNC_ON, 0, 0xA000, 0x0005},
        {"all units on", 0x0000, FUNC_ON, 0, 0xFFFF, 0xFFFF},
        {"all units off", 0xFFFF, FUNC_OFF, 0, 0xFFFF, 0x0000},
        {"all lamps fade: appliances too", 0x0006, FUNC_FADE, 0, 0xFFFF, 0x0000},
        {"all lamps dim: the lamps only", 0x0004, FUNC_DIM, 0, 0xFFFF, 0x0005},
        {"on another house code", 0x0002, FUNC_ON, 1, 0x8000, 0x0002},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        BelievedState s(profile());
        s.setWord(0, c.before);
        s.applyCommand(c.function, c.hc, c.mask);
        EXPECT_EQ(s.word(0), c.after);
    }
}

// Unlike commands, reports touch only units of the profile: On with mask 0xFFFF gives 0x0007,
// units 1 to 3, where the On command gives 0xFFFF. Reports have their own function numbers too, so
// 6, an Up among commands, changes nothing here.
TEST(DaemonState, ReportsAsTheWindowsMonitorReadsThem) {
    const RuleCase cases[] = {
        {"On A1 and A3", 0x0000, REPORT_ON, 0, 0xA000, 0x0005},
        {"Off A1", 0x0003, REPORT_OFF, 0, 0x8000, 0x0002},
        {"Dim of lamp A1", 0x0000, REPORT_DIM, 0, 0x8000, 0x0001},
        {"Dim of appliance A2", 0x0000, REPORT_DIM, 0, 0x4000, 0x0000},
        {"Up of misc A3", 0x0000, REPORT_UP, 0, 0x2000, 0x0000},
        {"Up of lamp A1", 0x0000, REPORT_UP, 0, 0x8000, 0x0001},
        {"Off of appliance A2", 0x0002, REPORT_OFF, 0, 0x4000, 0x0000},
        {"function 6 changes nothing", 0x0002, 6, 0, 0xE000, 0x0002},
        {"function 0 changes nothing", 0x0000, 0, 0, 0x8000, 0x0000},
        {"all units On: the profile's units", 0x0000, REPORT_ON, 0, 0xFFFF, 0x0007},
        {"all units Off", 0x0007, REPORT_OFF, 0, 0xFFFF, 0x0000},
        {"all units Dim: the lamps", 0x0000, REPORT_DIM, 0, 0xFFFF, 0x0001},
        {"A5, not in the profile", 0x0000, REPORT_ON, 0, 0x0800, 0x0000},
        {"mask 0", 0x0000, REPORT_ON, 0, 0x0000, 0x0000},
        {"another house code", 0x0000, REPORT_ON, 2, 0x8000, 0x0000},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        BelievedState s(profile());
        s.setWord(0, c.before);
        s.applyReport(c.function, c.hc, c.mask);
        EXPECT_EQ(s.word(0), c.after);
    }
    // The table reads house code A alone, so this checks a change under another. 0x0800 is the
    // fifth bit from the top, unit 5, which is bit 4 of the word.
    BelievedState s(profile());
    s.applyReport(REPORT_UP, 2, 0x0800);
    EXPECT_EQ(s.word(2), 0x0010);  // C5, a lamp
}

namespace {

class DaemonStateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/x10d-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir / "state";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void put(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string contents() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Tells a replaced file from one rewritten in place, which would keep its inode.
    ino_t inode() const {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_ino;
    }

    std::filesystem::path dir, file;
};

}  // namespace

// 0x8010 has bits 4 and 15 set, units 5 and 16. The file lists the units that are on, in address
// order, and leaves out the rest.
TEST_F(DaemonStateFile, RoundTrip) {
    BelievedState s;
    s.setWord(0, 0x0001);   // A1
    s.setWord(2, 0x8010);   // C5, C16
    s.setWord(15, 0x8000);  // P16
    ASSERT_EQ(s.save(file), std::nullopt);
    EXPECT_EQ(contents(),
              "# x10d believed state: one address a line, on or off\n"
              "A1 on\nC5 on\nC16 on\nP16 on\n");
    BelievedState back;
    ASSERT_EQ(back.load(file), std::nullopt);
    EXPECT_EQ(back.word(0), 0x0001);
    EXPECT_EQ(back.word(2), 0x8010);
    EXPECT_EQ(back.word(15), 0x8000);
    EXPECT_EQ(back.word(1), 0x0000);
}

// Blank lines and # lines are passed over, and a later line for an address overrides an earlier
// one, so B2 ends off. J is the tenth house code, index 9.
TEST_F(DaemonStateFile, ReadsOnAndOffLinesWrittenByHand) {
    put("A1 on\n\n# a note\nB2 on\nB2 off\nJ16 on\n");
    BelievedState s;
    ASSERT_EQ(s.load(file), std::nullopt);
    EXPECT_EQ(s.word(0), 0x0001);
    EXPECT_EQ(s.word(1), 0x0000);
    EXPECT_EQ(s.word(9), 0x8000);
}

TEST_F(DaemonStateFile, ReplacedWholeByRename) {
    put("A1 on\n");
    const ino_t before = inode();
    BelievedState s;
    s.setWord(1, 0x0002);  // B2
    ASSERT_EQ(s.save(file), std::nullopt);
    EXPECT_NE(inode(), before);  // a new file renamed over the old
    EXPECT_FALSE(std::filesystem::exists(dir / "state.new"));
    EXPECT_EQ(contents(), "# x10d believed state: one address a line, on or off\nB2 on\n");
}

TEST_F(DaemonStateFile, FailedWriteLeavesTheOldFile) {
    put("A1 on\n");
    // A directory under the temporary file's name makes the open fail even for root, which
    // permissions would not.
    std::filesystem::create_directory(dir / "state.new");  // no file can be made beside it
    BelievedState s;
    s.setWord(1, 0x0002);
    auto problem = s.save(file);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("state.new"), std::string::npos) << *problem;
    EXPECT_EQ(contents(), "A1 on\n");
}

TEST_F(DaemonStateFile, MissingFileStartsFromOffAndSaysWhy) {
    BelievedState s;
    auto problem = s.load(file);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("no state file"), std::string::npos) << *problem;
    for (int hc = 0; hc < 16; hc++) {
        EXPECT_EQ(s.word(hc), 0);
    }
}

// A load is all or nothing: one bad line discards the good ones before it. An address is an
// upper-case A to P and a unit 1 to 16 with no leading zero, followed by on or off and no further
// word.
TEST_F(DaemonStateFile, DamagedFileStartsFromOffAndSaysWhichLine) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"A1 on\nA2 maybe\n", "line 2"},      {"A1 on\nQ1 on\n", "line 2"}, {"A17 on\n", "line 1"},
        {"A1 on\nB2 on\nA01 on\n", "line 3"}, {"A1 on extra\n", "line 1"},  {"A1\n", "line 1"},
        {"\x01\x02\xFF garbage\n", "line 1"}, {"a1 on\n", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put(c.text);
        BelievedState s;
        auto problem = s.load(file);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(c.line), std::string::npos) << *problem;
        EXPECT_EQ(s.word(0), 0x0000);  // A1 on in a good line is not taken either
        EXPECT_EQ(s.word(1), 0x0000);
    }
}

TEST_F(DaemonStateFile, FileFarTooLargeIsNotRead) {
    std::string text = "A1 on\n";
    // Stops at the first size past 65536: 6 bytes and 2260 lines of 29 make 65546. The lines
    // themselves are well formed, so size is the one reason to refuse the file.
    while (text.size() <= 64 * 1024) {
        text += "# a line of no use to anyone\n";
    }
    put(text);
    BelievedState s;
    auto problem = s.load(file);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("too large"), std::string::npos) << *problem;
    EXPECT_EQ(s.word(0), 0x0000);
}
