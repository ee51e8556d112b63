// Private profile files: reading values and key lists, writing, deleting,
// and replacing the file atomically.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win16.h"

namespace fs = std::filesystem;

namespace {

const char* const kFile = "TEST.INI";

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

class Profile : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/io-profile-XXXXXX";
        root = mkdtemp(templ);
        dir = root / "config" / "x10";  // does not exist yet
        setenv("X10_PROFILE_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    void put(const std::string& text) {
        fs::create_directories(dir);
        std::ofstream(dir / kFile, std::ios::binary) << text;
    }
    std::string contents() const {
        std::ifstream in(dir / kFile, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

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

    BOOL write(const char* section, const char* key, const char* value) {
        return WritePrivateProfileString(section, key, value, kFile);
    }

    fs::path root;
    fs::path dir;
};

struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    int size;
    const char* expected;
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
        {"Nowhere", "Port", "dflt", 80, "dflt"},
        {"Units", "C3", "", 80, "x"},
        {"Interface", "this line means nothing", "", 80, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
        int result = -1;
        EXPECT_EQ(get(c.section, c.key, c.def, c.size, &result), c.expected);
        EXPECT_EQ(result, static_cast<int>(std::strlen(c.expected)));
    }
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
    EXPECT_EQ(filesInDir(), std::vector<std::string>{kFile}) << "the missing directory was made";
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
              "Crlf=yes\n"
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
// which holds for every user, root included.
TEST_F(Profile, AWriteThatFailsOnAFullDiskLeavesTheOldFile) {
    const std::string old = "[Interface]\nPort=COM1:\n";
    put(old);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = old.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    BOOL ok = write("Interface", "Base", "a value that makes the file longer");
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_EQ(contents(), old);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{kFile}) << "a temporary file was left";
    EXPECT_EQ(get("Interface", "Base", "none"), "none");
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

TEST_F(Profile, TheFileKeepsItsPermissions) {
    put("[Interface]\nPort=COM1:\n");
    fs::permissions(dir / kFile, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write("Interface", "Port", "COM2:"));
    EXPECT_EQ(fs::status(dir / kFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
