// Private profile files: reading values and key lists, writing, deleting,
// and replacing the file atomically.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/locks.h"
#include "support/wait.h"
#include "win16.h"

namespace fs = std::filesystem;

namespace {

const char* const kFile = "TEST.INI";
const char* const kLock = "TEST.INI.lock";

// A hand-edited profile: odd spacing, quotes, a CR LF line end, comments and
// lines that are neither keys nor sections.
const char* const kHandEdited =
    "; written by hand\n"
    "[Interface]\n"
    "  Port = COM2:   \n"
    "Quoted=\"  padded  \"\n"
    "Half=\"open\n"
    "Empty=\n"
    "Crlf=yes\r\n"
    "this line means nothing\n"
    "\n"
    "[Units]\n"
    "A1=\n"
    "B12=\n"
    "; a note among the units\n"
    "C3=x\n"
    "\n"
    "[Empty]\n"
    "; trailing comment\n";

// One value read with its default into a buffer of `size`, and what it must
// give.
struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    int size;
    const char* expected;
};

class Profile : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/io-profile-XXXXXX";
        root = mkdtemp(templ);
        dir = root / "config" / "x10";  // does not exist yet
        setenv("X10_PROFILE_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        faults.undo();
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    void put(const std::string& text) {
        fs::create_directories(dir);
        std::ofstream(dir / kFile, std::ios::binary) << text;
    }
    std::string contents() const { return testsupport::readFile(dir / kFile); }
    std::vector<std::string> filesInDir() const { return filesIn(dir); }

    std::string get(const char* section, const char* key, const char* def = "", int size = 80,
                    int* result = nullptr) {
        std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
        int n = GetPrivateProfileString(section, key, def, buffer.data(), size, kFile);
        if (result != nullptr) {
            *result = n;
        }
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '#') << "wrote past the buffer";
        return std::string(buffer.data());
    }

    // A key or section list as the names it holds, and the call's result.
    struct List {
        std::vector<std::string> names;
        int result;
        std::vector<char> raw;
    };
    List list(const char* section, int size = 384) {
        List l;
        l.raw.assign(static_cast<size_t>(size) + 8, '#');
        l.result = GetPrivateProfileString(section, nullptr, "", l.raw.data(), size, kFile);
        EXPECT_EQ(l.raw[static_cast<size_t>(size)], '#') << "wrote past the buffer";
        for (const char* p = l.raw.data(); *p != '\0'; p += std::strlen(p) + 1) {
            l.names.emplace_back(p);
        }
        return l;
    }

    // Reads each case: the text copied out, and the call's result its length.
    void expectReads(std::span<const ReadCase> cases) {
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
            int result = -1;
            EXPECT_EQ(get(c.section, c.key, c.def, c.size, &result), c.expected);
            EXPECT_EQ(result, static_cast<int>(std::strlen(c.expected)));
        }
    }

    BOOL write(const char* section, const char* key, const char* value) {
        return WritePrivateProfileString(section, key, value, kFile);
    }

    std::vector<std::string> filesIn(const fs::path& d) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(d)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    // A small file system of the test's own, seen by this process alone (a
    // mount namespace of its own, so nothing stays mounted if the test dies).
    // Needs the privilege to mount; empty when that is missing.
    std::optional<fs::path> mountSmallDisk(const char* size) {
        fs::path at = root / "disk";
        fs::create_directories(at);
        if (!faults.mountSmallDisk(at, size)) {
            return std::nullopt;
        }
        return at;
    }

    fs::path root;
    fs::path dir;
    testsupport::DiskFaults faults;
};

TEST_F(Profile, ReadingOneValue) {
    put(kHandEdited);
    const ReadCase cases[] = {
        {"Interface", "Port", "", 80, "COM2:"},
        {"INTERFACE", "port", "", 80, "COM2:"},
        {"interface", "PORT", "", 6, "COM2:"},
        {"Interface", "Port", "", 5, "COM2"},
        {"Interface", "Port", "", 1, ""},
        {"Interface", "Quoted", "", 80, "  padded  "},
        {"Interface", "Half", "", 80, "\"open"},
        {"Interface", "Empty", "dflt", 80, ""},
        {"Interface", "Crlf", "", 80, "yes"},
        {"Interface", "Missing", "", 80, ""},
        {"Interface", "Missing", "dflt", 80, "dflt"},
        {"Interface", "Missing", "dflt", 3, "df"},
        {"Interface", "Missing", "abc  ", 80, "abc"},
        {"Nowhere", "Port", "a b \t ", 80, "a b"},
        {"Interface", "Empty", "abc  ", 80, ""},
        {"Nowhere", "Port", "dflt", 80, "dflt"},
        {"Units", "C3", "", 80, "x"},
        {"Interface", "this line means nothing", "", 80, ""},
    };
    expectReads(cases);
}

// What is copied out is cut to the buffer, but never inside a character:
// a character that does not fit in full is left out.
TEST_F(Profile, ACutNeverSplitsACharacter) {
    put("[Units]\nE=Caf\xC3\xA9\nEuro=x\xE2\x82\xAC\n");
    const ReadCase cases[] = {
        {"Units", "E", "", 6, "Caf\xC3\xA9"},
        {"Units", "E", "", 5, "Caf"},
        {"Units", "E", "", 4, "Caf"},
        {"Units", "Euro", "", 5, "x\xE2\x82\xAC"},
        {"Units", "Euro", "", 4, "x"},
        {"Units", "Euro", "", 3, "x"},
        {"Units", "Euro", "", 2, "x"},
        {"Units", "Missing", "\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9"},
        {"Units", "Missing", "\xC3\xA9t\xC3\xA9", 5, "\xC3\xA9t"},
        {"Units", "Missing", "\xC3\xA9t\xC3\xA9", 2, ""},
    };
    expectReads(cases);
    // Lists are cut between names, so a name with such characters goes whole or not at all.
    put("[Units]\nA1=\n\xC3\xA9\xC3\xA9=\n");
    EXPECT_EQ(list("Units", 9).names, (std::vector<std::string>{"A1", "\xC3\xA9\xC3\xA9"}));
    EXPECT_EQ(list("Units", 8).names, std::vector<std::string>{"A1"});
}

TEST_F(Profile, EmptyBracketsAreNoSection) {
    put("[A]\nk=1\n[]\nm=2\n[ ]\nn=3\n[B]\nq=4\n");
    EXPECT_EQ(list(nullptr).names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list("A").names, (std::vector<std::string>{"k", "m", "n"}));
    EXPECT_EQ(get("A", "n"), "3");
    EXPECT_EQ(get("", "m", "none"), "none");
    EXPECT_EQ(list("").names, std::vector<std::string>{});
    ASSERT_TRUE(write("A", "p", "5"));
    EXPECT_EQ(contents(), "[A]\nk=1\n[]\nm=2\n[ ]\nn=3\np=5\n[B]\nq=4\n");
}

// A file with CR LF line ends keeps them, on the lines a write adds too; a
// file with LF ends keeps those. New lines end like the file's first line.
TEST_F(Profile, TheFileKeepsItsLineEnds) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"[Interface]\r\nPort=COM1:\r\n",
         "[Interface]\r\nPort=COM2:\r\nBase=A\r\n\r\n[Units]\r\nA1=\r\n"},
        {"[Interface]\r\nPort=COM1:",  // no line end after the last line
         "[Interface]\r\nPort=COM2:\r\nBase=A\r\n\r\n[Units]\r\nA1=\r\n"},
        {"[Interface]\nPort=COM1:\n", "[Interface]\nPort=COM2:\nBase=A\n\n[Units]\nA1=\n"},
        {"; mixed\r\n[Interface]\nPort=COM1:\n",
         "; mixed\r\n[Interface]\nPort=COM2:\nBase=A\r\n\r\n[Units]\r\nA1=\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        put(c.before);
        ASSERT_TRUE(write("Interface", "Port", "COM2:"));
        ASSERT_TRUE(write("Interface", "Base", "A"));
        ASSERT_TRUE(write("Units", "A1", ""));
        EXPECT_EQ(contents(), c.after);
        EXPECT_EQ(get("Interface", "Port"), "COM2:");
    }
    put("[Units]\r\nA1=\r\nB2=\r\n\r\n[A1]\r\nTYPE=Lamp\r\n");
    ASSERT_TRUE(write("Units", "A1", nullptr));
    ASSERT_TRUE(write("A1", nullptr, nullptr));
    EXPECT_EQ(contents(), "[Units]\r\nB2=\r\n");
}

TEST_F(Profile, AMissingFileReadsAsEmpty) {
    EXPECT_EQ(get("Interface", "Port", "dflt"), "dflt");
    List keys = list("Units");
    EXPECT_TRUE(keys.names.empty());
    EXPECT_EQ(keys.result, 0);
    EXPECT_FALSE(fs::exists(dir)) << "reading created something";
}

TEST_F(Profile, KeyListsInFileOrder) {
    put(kHandEdited);
    struct Case {
        const char* section;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"Units", {"A1", "B12", "C3"}},
        {"units", {"A1", "B12", "C3"}},
        {"Interface", {"Port", "Quoted", "Half", "Empty", "Crlf"}},
        {"Empty", {}},
        {"Missing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        List l = list(c.section);
        EXPECT_EQ(l.names, c.names);
        int length = 0;
        for (const auto& n : c.names) {
            length += static_cast<int>(n.size()) + 1;
        }
        EXPECT_EQ(l.result, length);
        EXPECT_EQ(l.raw[static_cast<size_t>(length)], '\0') << "the list ends with an empty name";
    }
}

TEST_F(Profile, SectionListInFileOrder) {
    put(kHandEdited);
    List l = list(nullptr);
    EXPECT_EQ(l.names, (std::vector<std::string>{"Interface", "Units", "Empty"}));
    EXPECT_EQ(l.result, 10 + 6 + 6);
}

TEST_F(Profile, AKeyListThatDoesNotFitIsCutBetweenNames) {
    put("[Units]\nA1=\nB12=\nC3=\n");
    struct Case {
        int size;
        std::vector<std::string> names;
        int result;
    };
    // The whole list "A1\0B12\0C3\0\0" takes 11 bytes.
    const Case cases[] = {
        {384, {"A1", "B12", "C3"}, 10},
        {11, {"A1", "B12", "C3"}, 10},
        {10, {"A1", "B12"}, 8},
        {8, {"A1", "B12"}, 6},
        {7, {"A1"}, 5},
        {3, {}, 1},
        {2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        List l = list("Units", c.size);
        EXPECT_EQ(l.names, c.names);
        EXPECT_EQ(l.result, c.result);
        EXPECT_EQ(l.raw[static_cast<size_t>(c.size) - 1], '\0');
        EXPECT_EQ(l.raw[static_cast<size_t>(c.size) - 2], '\0');
    }
}

TEST_F(Profile, WritesBuildTheFileKeyByKey) {
    ASSERT_TRUE(write("Interface", "Port", "COM2:"));
    ASSERT_TRUE(write("Interface", "Base", "A"));
    ASSERT_TRUE(write("Units", "A1", ""));
    ASSERT_TRUE(write("Units", "B12", ""));
    ASSERT_TRUE(write("A1", "DESCR", "Porch light"));
    ASSERT_TRUE(write("A1", "TYPE", "Lamp"));
    ASSERT_TRUE(write("B12", "TYPE", "Appliance"));
    EXPECT_EQ(contents(),
              "[Interface]\nPort=COM2:\nBase=A\n\n"
              "[Units]\nA1=\nB12=\n\n"
              "[A1]\nDESCR=Porch light\nTYPE=Lamp\n\n"
              "[B12]\nTYPE=Appliance\n");
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{kFile, kLock}))
        << "the missing directory was made";
}

TEST_F(Profile, WritingAgainReplacesInPlaceAndNewKeysGoToTheEndOfTheirSection) {
    put("[Interface]\nPort=COM2:\nBase=A\n\n[Units]\nA1=\n\n[A1]\nTYPE=Lamp\n");
    ASSERT_TRUE(write("INTERFACE", "port", "COM3:"));
    ASSERT_TRUE(write("units", "C5", ""));
    ASSERT_TRUE(write("A1", "TYPE", "Misc"));
    EXPECT_EQ(contents(),
              "[Interface]\nPort=COM3:\nBase=A\n\n[Units]\nA1=\nC5=\n\n[A1]\nTYPE=Misc\n");
    EXPECT_EQ(get("Interface", "Port"), "COM3:") << "seen by the next read";
    EXPECT_EQ(list("Units").names, (std::vector<std::string>{"A1", "C5"}));
}

TEST_F(Profile, DeletingKeysAndSections) {
    put("[Units]\nA1=\nB12=\nC3=\n\n[A1]\nDESCR=x\nTYPE=Lamp\n\n[B12]\nTYPE=Misc\n");
    ASSERT_TRUE(write("units", "b12", nullptr));
    ASSERT_TRUE(write("b12", nullptr, nullptr));
    EXPECT_EQ(contents(), "[Units]\nA1=\nC3=\n\n[A1]\nDESCR=x\nTYPE=Lamp\n");
    ASSERT_TRUE(write("A1", nullptr, nullptr));
    EXPECT_EQ(contents(), "[Units]\nA1=\nC3=\n");
    EXPECT_EQ(get("A1", "TYPE", "gone"), "gone");
    EXPECT_EQ(list("Units").names, (std::vector<std::string>{"A1", "C3"}));

    // Deleting what is not there changes nothing.
    const std::string before = contents();
    EXPECT_TRUE(write("Units", "Q9", nullptr));
    EXPECT_TRUE(write("Nowhere", "A1", nullptr));
    EXPECT_TRUE(write("Nowhere", nullptr, nullptr));
    EXPECT_EQ(contents(), before);
}

TEST_F(Profile, DeletingFromAMissingFileCreatesNothing) {
    EXPECT_TRUE(write("Units", "A1", nullptr));
    EXPECT_TRUE(write("A1", nullptr, nullptr));
    EXPECT_FALSE(fs::exists(dir / kFile));
}

TEST_F(Profile, AHandEditedFileKeepsWhatTheWriteDoesNotTouch) {
    put(kHandEdited);
    ASSERT_TRUE(write("Units", "D4", ""));
    ASSERT_TRUE(write("Interface", "Empty", "now set"));
    ASSERT_TRUE(write("Empty", "K", "v"));
    EXPECT_EQ(contents(),
              "; written by hand\n"
              "[Interface]\n"
              "  Port = COM2:   \n"
              "Quoted=\"  padded  \"\n"
              "Half=\"open\n"
              "Empty=now set\n"
              "Crlf=yes\r\n"
              "this line means nothing\n"
              "\n"
              "[Units]\n"
              "A1=\n"
              "B12=\n"
              "; a note among the units\n"
              "C3=x\n"
              "D4=\n"
              "\n"
              "[Empty]\n"
              "K=v\n"
              "; trailing comment\n");
}

TEST_F(Profile, AnEditByAnotherProgramIsSeenAtOnce) {
    put("[Interface]\nPort=COM1:\n");
    EXPECT_EQ(get("Interface", "Port"), "COM1:");
    put("[Interface]\nPort=COM4:\n");
    EXPECT_EQ(get("Interface", "Port"), "COM4:");
    ASSERT_TRUE(write("Interface", "Base", "C"));
    EXPECT_EQ(contents(), "[Interface]\nPort=COM4:\nBase=C\n");
}

TEST_F(Profile, AFileNameWithADirectoryIsUsedAsGiven) {
    fs::path elsewhere = root / "elsewhere" / "my.ini";
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", elsewhere.c_str()));
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, elsewhere.c_str()), 1);
    EXPECT_STREQ(buffer, "v");
    EXPECT_FALSE(fs::exists(dir)) << "the profile directory is not involved";
}

TEST_F(Profile, NamesTheFileCouldNotHoldAreRefused) {
    put("[Units]\nA1=\n");
    const std::string before = contents();
    EXPECT_FALSE(write("Units", "a=b", "x"));
    EXPECT_FALSE(write("Units", "", "x"));
    EXPECT_FALSE(write("Un]its", "k", "x"));
    EXPECT_FALSE(write("", "k", "x"));
    EXPECT_FALSE(write("Units", "line\nbreak", "x"));
    EXPECT_EQ(contents(), before);
    // A value is kept to its first line.
    ASSERT_TRUE(write("Units", "A1", "one\ntwo"));
    EXPECT_EQ(contents(), "[Units]\nA1=one\n");
}

// A write that cannot complete leaves the old file exactly as it was and no
// temporary file beside it. The disk is made "full" by the file size limit,
// which holds for every user, root included. The new contents differ from the
// old from the first line on, so a write in place that stopped at the limit
// would leave other bytes.
TEST_F(Profile, AWriteThatFailsOnAFullDiskLeavesTheOldFile) {
    const std::string old = "[Interface]\nPort=COM1:\nBase=A\n";
    put(old);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = old.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    BOOL ok = write("Interface", "Port", "COM2: on a line longer than it was");
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_EQ(contents(), old);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{kFile, kLock}))
        << "a temporary file was left";
    EXPECT_EQ(get("Interface", "Port"), "COM1:");
}

// On a disk with no room left, even a write that makes the file shorter
// fails: the new contents need room of their own before they replace the
// old, which a write in place would not. The old bytes stay, exactly.
TEST_F(Profile, OnAFullDiskEvenAShorterFileIsNotWrittenOverTheOld) {
    auto disk = mountSmallDisk("64k");
    if (!disk) {
        GTEST_SKIP() << "cannot mount a file system here";
    }
    dir = *disk / "x10";
    setenv("X10_PROFILE_DIR", dir.c_str(), 1);
    const std::string old = "[Interface]\nPort=COM1:\nBase=A\n\n[Units]\nA1=\n";
    put(old);
    ASSERT_TRUE(testsupport::DiskFaults::fill(*disk / "filler"));

    EXPECT_FALSE(write("Units", nullptr, nullptr));
    EXPECT_FALSE(write("Interface", "Port", "COM2:"));
    EXPECT_EQ(contents(), old);
    std::vector<std::string> left = filesInDir();
    left.erase(std::remove(left.begin(), left.end(), kLock), left.end());
    EXPECT_EQ(left, std::vector<std::string>{kFile}) << "a temporary file was left";

    fs::remove(*disk / "filler");
    EXPECT_TRUE(write("Units", nullptr, nullptr)) << "room again";
    EXPECT_EQ(contents(), "[Interface]\nPort=COM1:\nBase=A\n");
}

TEST_F(Profile, AWriteWhoseDirectoryCannotBeMadeFails) {
    fs::create_directories(root);
    std::ofstream(root / "plain") << "not a directory\n";
    setenv("X10_PROFILE_DIR", (root / "plain" / "x10").c_str(), 1);
    EXPECT_FALSE(write("Interface", "Port", "COM1:"));
    std::ifstream in(root / "plain");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "not a directory");
    EXPECT_EQ(get("Interface", "Port", "none"), "none");
}

TEST_F(Profile, AFileThatCannotBeReadIsNeverReplaced) {
    fs::create_directories(dir / kFile);  // a directory where the file should be
    EXPECT_FALSE(write("Interface", "Port", "COM1:"));
    EXPECT_TRUE(fs::is_directory(dir / kFile));
    EXPECT_EQ(get("Interface", "Port", "none"), "none");
}

TEST_F(Profile, TheFileKeepsItsMode) {
    for (mode_t mode : {0640, 0604, 0600}) {
        SCOPED_TRACE(std::to_string(mode));
        put("[Interface]\nPort=COM1:\n");
        ASSERT_EQ(chmod((dir / kFile).c_str(), mode), 0);
        ASSERT_TRUE(write("Interface", "Port", "COM2:"));
        EXPECT_EQ(modeOf(dir / kFile), mode);
        fs::remove(dir / kFile);
    }
}

// Only a privileged process can give a file to another user, so only then
// can the rewrite keep an owner that is not the writer.
TEST_F(Profile, TheFileKeepsItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    put("[Interface]\nPort=COM1:\n");
    ASSERT_EQ(chown((dir / kFile).c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod((dir / kFile).c_str(), 02750), 0);  // a change of owner clears set-id bits
    ASSERT_TRUE(write("Interface", "Port", "COM2:"));
    struct stat st {};
    ASSERT_EQ(stat((dir / kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
    EXPECT_EQ(contents(), "[Interface]\nPort=COM2:\n");
}

TEST_F(Profile, ANewFileTakesTheUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    for (Case c : {Case{027, 0640}, Case{022, 0644}, Case{077, 0600}, Case{0, 0666}}) {
        SCOPED_TRACE(std::to_string(c.umask));
        fs::remove(dir / kFile);
        mode_t saved = umask(c.umask);
        BOOL ok = write("Interface", "Port", "COM1:");
        umask(saved);
        ASSERT_TRUE(ok);
        EXPECT_EQ(modeOf(dir / kFile), c.mode);
    }
}

TEST_F(Profile, TheDirectoriesItMakesAreForTheOwnerAlone) {
    mode_t saved = umask(022);
    BOOL ok = write("Interface", "Port", "COM1:");
    umask(saved);
    ASSERT_TRUE(ok);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir.parent_path()), 0700u) << "its missing parent too";

    // A directory that is there already keeps its mode.
    fs::path shared = root / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    setenv("X10_PROFILE_DIR", shared.c_str(), 1);
    ASSERT_TRUE(write("Interface", "Port", "COM1:"));
    EXPECT_EQ(modeOf(shared), 0755u);
}

// A profile reached through a symbolic link is updated where the link
// points, and the link stays: whether the target exists, is reached through
// a chain of links, or is named relative to the link.
TEST_F(Profile, AProfileBehindASymbolicLinkStaysALink) {
    fs::create_directories(dir);
    fs::path real = root / "real";
    fs::create_directories(real);
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // link -> what it says
        fs::path target;
        const char* before;  // null: the target does not exist yet
    };
    const Case cases[] = {
        {"relative link to a file",
         {{dir / kFile, "../../real/actual.ini"}},
         real / "actual.ini",
         "[Interface]\nPort=COM1:\n"},
        {"absolute link to no file yet",
         {{dir / kFile, real / "new.ini"}},
         real / "new.ini",
         nullptr},
        {"chain of two links",
         {{dir / kFile, real / "hop"}, {real / "hop", "actual2.ini"}},
         real / "actual2.ini",
         "[Interface]\nPort=COM1:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, to] : c.links) {
            fs::create_symlink(to, link);
        }
        if (c.before != nullptr) {
            std::ofstream(c.target, std::ios::binary) << c.before;
        }
        ASSERT_TRUE(write("Interface", "Port", "COM3:"));
        for (const auto& [link, to] : c.links) {
            ASSERT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), to);
        }
        std::ifstream in(c.target, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "[Interface]\nPort=COM3:\n");
        EXPECT_EQ(get("Interface", "Port"), "COM3:");
        std::vector<std::string> expected;
        for (const auto& [link, to] : c.links) {
            if (link.parent_path() == real) {
                expected.push_back(link.filename().string());
            }
        }
        expected.push_back(c.target.filename().string());
        expected.push_back(c.target.filename().string() + ".lock");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(real), expected) << "no temporary file, the lock beside the target";
        EXPECT_EQ(filesInDir(), std::vector<std::string>{kFile});
        fs::remove_all(real);
        fs::create_directories(real);
        fs::remove(dir / kFile);
    }
}

// The link's target on another file system: the new file must be made
// beside the target, since a rename cannot cross file systems.
TEST_F(Profile, ALinkToAnotherFileSystemIsFollowed) {
    auto disk = mountSmallDisk("1m");
    if (!disk) {
        GTEST_SKIP() << "cannot mount a file system here";
    }
    fs::create_directories(dir);
    std::ofstream(*disk / "x10.ini", std::ios::binary) << "[Interface]\nPort=COM1:\n";
    fs::create_symlink(*disk / "x10.ini", dir / kFile);
    EXPECT_TRUE(write("Interface", "Port", "COM4:"));
    EXPECT_TRUE(fs::is_symlink(dir / kFile));
    EXPECT_EQ(contents(), "[Interface]\nPort=COM4:\n");
}

// One run of the profile probe, a process of its own; its standard input and
// output on pipes.
class Probe : public testsupport::Child {
  public:
    explicit Probe(std::vector<std::string> args) : Child(IO_PROFILE_PROBE, std::move(args)) {}

    // Closes the probe's input: a writer starts writing.
    void go() { closeInput(); }
    // Everything the probe prints, once it has ended; its exit status.
    int finish(std::string* output = nullptr) {
        go();
        std::string text = readAll(std::chrono::seconds(60));
        if (output != nullptr) {
            *output = text;
        }
        return wait();
    }
};

// Two processes that write at once, 200 keys each into the same section,
// both keep all their keys: each holds the profile's lock from reading the
// file to renaming the new one over it.
TEST_F(Profile, TwoWritersAtOnceLoseNothing) {
    put("[Units]\n");
    const std::string file = (dir / kFile).string();
    Probe first({"write", file, "Units", "A", "200"});
    Probe second({"write", file, "Units", "B", "200"});
    first.go();
    second.go();
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0);

    std::vector<std::string> expected;
    for (char prefix : {'A', 'B'}) {
        for (int i = 0; i < 200; i++) {
            expected.push_back(prefix + std::to_string(i));
        }
    }
    std::vector<std::string> names = list("Units", 1 << 16).names;
    EXPECT_EQ(names.size(), 400u);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(get("Units", "A199"), "v199");
    EXPECT_EQ(get("Units", "B0"), "v0");
}

using testsupport::waitsForALock;

// While another process holds the lock file beside the profile, a writer
// waits for it before it reads the file, and a reader waits too; both go on
// once the lock is let go, and the writer keeps what the holder wrote.
TEST_F(Profile, WritersAndReadersWaitForTheLock) {
    put("[Interface]\nPort=COM1:\n");
    const std::string file = (dir / kFile).string();
    int holder = open((dir / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    Probe writer({"write", file, "Interface", "Key", "1"});
    writer.go();
    ASSERT_TRUE(testsupport::eventually([&] { return waitsForALock(writer.pid()); }))
        << "the writer did not wait for the lock";
    Probe reader({"read", file, "Interface", "Port"});
    ASSERT_TRUE(testsupport::eventually([&] { return waitsForALock(reader.pid()); }))
        << "the reader did not wait for the lock";
    EXPECT_EQ(contents(), "[Interface]\nPort=COM1:\n");

    // What the holder writes while it holds the lock.
    put("[Interface]\nPort=COM3:\n");
    close(holder);

    std::string read;
    EXPECT_EQ(reader.finish(&read), 0);
    EXPECT_EQ(writer.finish(), 0);
    EXPECT_EQ(read, "COM3:\n");
    EXPECT_EQ(contents(), "[Interface]\nPort=COM3:\nKey0=v0\n");
}

}  // namespace
