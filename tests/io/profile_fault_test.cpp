// Private profile writes that cannot be done, and say why: the reason kept
// for GetLastError and its text from FormatMessage, the file left as it was;
// a file replaced by another program under the writer; the temporary file of
// a writer that died, cleared by the next writer and by it alone; and the
// directory that GetWindowsDirectory names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/wait.h"
#include "win16.h"

namespace fs = std::filesystem;

namespace {

const char* const kFile = "TEST.INI";
const char* const kLock = "TEST.INI.lock";
const std::string kOld = "[Interface]\nPort=COM1:\n\n[Units]\nA1=\n\n[A1]\nTYPE=Lamp\n";

class ProfileFault : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/io-profile-fault-XXXXXX";
        root = mkdtemp(templ);
        dir = root / "x10";
        fs::create_directories(dir);
        setenv("X10_PROFILE_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        faults.undo();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void put(const std::string& text) const {
        std::ofstream(dir / kFile, std::ios::binary) << text;
    }
    std::string contents() const { return testsupport::readFile(dir / kFile); }
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string get(const char* section, const char* key) const {
        char buffer[80];
        GetPrivateProfileString(section, key, "none", buffer, sizeof buffer, kFile);
        return buffer;
    }
    static std::string reasonText(DWORD error) {
        char text[128];
        DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
        EXPECT_EQ(n, std::strlen(text));
        return text;
    }

    fs::path root;
    fs::path dir;
    testsupport::DiskFaults faults;
};

// A write of each kind: a value replaced, a key added, a key deleted, a
// section deleted.
struct Write {
    const char* what;
    const char* section;
    const char* key;
    const char* value;
};
const Write kWrites[] = {
    {"value replaced", "Interface", "Port", "COM2:"},
    {"key added", "Units", "B2", ""},
    {"key deleted", "Units", "A1", nullptr},
    {"section deleted", "A1", nullptr, nullptr},
};

// Each write fails with the directory's error, whether the lock file is
// there already (a file the store wrote before) or not (a file put there by
// hand): the file keeps its bytes, no temporary file is left, and the file
// still reads.
TEST_F(ProfileFault, InAReadOnlyDirectoryEveryWriteFailsAndSaysWhy) {
    for (bool lockThere : {false, true}) {
        SCOPED_TRACE(lockThere ? "the lock file there" : "no lock file");
        faults.undo();
        fs::remove_all(dir);
        fs::create_directories(dir);
        put(kOld);
        if (lockThere) {
            ASSERT_TRUE(WritePrivateProfileString("Interface", "Port", "COM1:", kFile));
            ASSERT_TRUE(fs::exists(dir / kLock));
        }
        const std::vector<std::string> before = filesInDir();
        testsupport::WriteError ro = faults.makeReadOnly(dir);
        if (ro.error == 0) {
            GTEST_SKIP() << "cannot make a directory read-only here";
        }
        for (const Write& w : kWrites) {
            SCOPED_TRACE(w.what);
            SetLastError(ERROR_SUCCESS);
            EXPECT_FALSE(WritePrivateProfileString(w.section, w.key, w.value, kFile));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ro.error));
            EXPECT_EQ(reasonText(GetLastError()), ro.text);
            EXPECT_EQ(contents(), kOld);
            EXPECT_EQ(filesInDir(), before) << "something was left in the directory";
        }
        EXPECT_EQ(get("Interface", "Port"), "COM1:") << "the file still reads";
        EXPECT_EQ(get("A1", "TYPE"), "Lamp");
    }
    // A file that is not there yet cannot be made either.
    faults.undo();
    fs::remove(dir / kFile);
    fs::remove(dir / kLock);
    testsupport::WriteError ro = faults.makeReadOnly(dir);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WritePrivateProfileString("Interface", "Port", "COM1:", kFile));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ro.error));
    EXPECT_TRUE(filesInDir().empty());
}

// On a full disk each write fails with "No space left on device" and leaves
// the old bytes; once there is room again the same write goes through.
TEST_F(ProfileFault, OnAFullDiskEveryWriteFailsAndSaysWhy) {
    if (!faults.mountSmallDisk(dir, "64k")) {
        GTEST_SKIP() << "cannot mount a file system here";
    }
    put(kOld);
    ASSERT_TRUE(testsupport::DiskFaults::fill(dir / "filler"));
    for (const Write& w : kWrites) {
        SCOPED_TRACE(w.what);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(WritePrivateProfileString(w.section, w.key, w.value, kFile));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOSPC));
        EXPECT_EQ(reasonText(GetLastError()), "No space left on device");
        EXPECT_EQ(contents(), kOld);
        EXPECT_EQ(filesInDir(), (std::vector<std::string>{kFile, kLock, "filler"}))
            << "a temporary file was left";
    }
    fs::remove(dir / "filler");
    EXPECT_TRUE(WritePrivateProfileString("Units", "A1", nullptr, kFile));
    EXPECT_EQ(contents(), "[Interface]\nPort=COM1:\n\n[Units]\n\n[A1]\nTYPE=Lamp\n");
}

// Other causes, each from its own step of the write: the directory cannot
// be made, a directory stands where the file should be, the file may grow
// no further, a name the file could not hold.
TEST_F(ProfileFault, EachCauseReachesGetLastError) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Write write;
        int error;
        const char* text;
    };
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    const Case cases[] = {
        {"a plain file where the directory should be",
         [&] {
             std::ofstream(root / "plain") << "not a directory\n";
             setenv("X10_PROFILE_DIR", (root / "plain" / "x10").c_str(), 1);
         },
         {"", "Interface", "Port", "COM1:"},
         ENOTDIR,
         "Not a directory"},
        {"a directory where the file should be",
         [&] { fs::create_directories(dir / kFile); },
         {"", "Interface", "Port", "COM1:"},
         EISDIR,
         "Is a directory"},
        {"the file size limit",
         [&] {
             put(kOld);
             rlimit small = saved;
             small.rlim_cur = kOld.size();
             setrlimit(RLIMIT_FSIZE, &small);
         },
         {"", "Interface", "Port", "COM2: on a line longer than it was"},
         EFBIG,
         "File too large"},
        {"a key the file could not hold",
         [&] { put(kOld); },
         {"", "Units", "A=1", ""},
         EINVAL,
         "Invalid argument"},
        {"no section", [&] { put(kOld); }, {"", nullptr, "Port", "x"}, EINVAL, "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "plain");
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("X10_PROFILE_DIR", dir.c_str(), 1);
        c.arrange();
        SetLastError(ERROR_SUCCESS);
        BOOL ok = WritePrivateProfileString(c.write.section, c.write.key, c.write.value, kFile);
        DWORD error = GetLastError();
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, static_cast<DWORD>(c.error));
        EXPECT_EQ(reasonText(error), c.text);
        if (fs::is_regular_file(dir / kFile)) {
            EXPECT_EQ(contents(), kOld);
        }
    }
    signal(SIGXFSZ, previous);
}

TEST_F(ProfileFault, FormatMessageGivesTheSystemsTextOnly) {
    char text[16];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, text, 8, nullptr), 7u);
    EXPECT_STREQ(text, "No such") << "cut to the buffer";
    EXPECT_EQ(text[8], '#');
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(FormatMessage(0x0800, nullptr, ENOENT, 0, text, sizeof text, nullptr), 0u)
        << "from anything but the system";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

TEST_F(ProfileFault, GetWindowsDirectoryNamesTheProfileDirectory) {
    const std::string expected = dir.string();
    char buffer[512];
    EXPECT_EQ(GetWindowsDirectory(buffer, sizeof buffer), expected.size());
    EXPECT_EQ(buffer, expected);
    // Too small a buffer: the size needed, NUL included, and nothing copied.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetWindowsDirectory(buffer, static_cast<UINT>(expected.size())), expected.size() + 1);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetWindowsDirectory(buffer, static_cast<UINT>(expected.size() + 1)), expected.size());
    EXPECT_EQ(buffer, expected);
}

// Another program saves the file as editors do, a new file renamed over the
// old one: the next read and the next write see the new file, and the write
// keeps all of it and brings nothing of the old back.
TEST_F(ProfileFault, AFileReplacedByAnotherProgramIsWhatTheNextWriteEdits) {
    put(kOld);
    ASSERT_TRUE(WritePrivateProfileString("Units", "A2", "", kFile));
    std::ofstream(dir / "new.tmp", std::ios::binary)
        << "[Interface]\nPort=COM3:\n\n[Units]\nB7=\n\n[B7]\nDESCR=Garage\n";
    fs::rename(dir / "new.tmp", dir / kFile);
    EXPECT_EQ(get("Interface", "Port"), "COM3:");
    ASSERT_TRUE(WritePrivateProfileString("Units", "C1", "", kFile));
    EXPECT_EQ(contents(), "[Interface]\nPort=COM3:\n\n[Units]\nB7=\nC1=\n\n[B7]\nDESCR=Garage\n");
}

// A writer killed between making its temporary file and renaming it leaves
// the file behind. The next writer removes it, once it holds the lock (so
// never a live writer's); reads, writes that change nothing and other
// files leave it be.
TEST_F(ProfileFault, TheNextWriterClearsWhatAKilledWriterLeft) {
    put(kOld);
    ASSERT_TRUE(WritePrivateProfileString("Interface", "Port", "COM1:", kFile));  // the lock file
    const std::vector<std::string> others = {".OTHER.INI.a1B2c3", ".TEST.INI.a1B2c", "TEST.INI.bak",
                                             ".TEST.INI.a1B2c3d"};
    for (const std::string& name : others) {
        std::ofstream(dir / name) << "keep\n";
    }
    std::ofstream(dir / ".TEST.INI.Xy9z0Q") << "[Interface]\nPort=CO";
    const std::vector<std::string> before = filesInDir();
    EXPECT_EQ(get("Interface", "Port"), "COM1:");
    ASSERT_TRUE(WritePrivateProfileString("Interface", "Port", "COM1:", kFile));
    EXPECT_EQ(filesInDir(), before) << "a read or an unchanged file removed something";

    // While another process holds the lock, a writer waits and removes nothing.
    int holder = open((dir / kLock).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    testsupport::Child writer(IO_PROFILE_PROBE,
                              {"write", (dir / kFile).string(), "Units", "B", "1"});
    writer.closeInput();
    ASSERT_TRUE(testsupport::eventually([&] {
        std::ifstream locks("/proc/locks");
        std::string line;
        const std::string me = " " + std::to_string(writer.pid()) + " ";
        while (std::getline(locks, line)) {
            if (line.find("->") != std::string::npos && line.find(me) != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << "the writer did not wait for the lock";
    EXPECT_TRUE(fs::exists(dir / ".TEST.INI.Xy9z0Q")) << "removed while another held the lock";
    close(holder);
    EXPECT_EQ(writer.finish(), 0);

    std::vector<std::string> after = others;
    after.push_back(kFile);
    after.push_back(kLock);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(filesInDir(), after);
    EXPECT_EQ(get("Units", "B0"), "v0");
}

}  // namespace
