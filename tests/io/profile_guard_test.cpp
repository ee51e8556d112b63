// Private profiles that other users or odd files could turn against the
// store: the lock (for its owner alone, and waited for 10 s at most, a wait
// that SIGTERM ends), directories and links others may write, a read-only
// file, a FIFO, a device and a huge file, keys by the hundred thousand, a
// byte order mark, and the readings kept while the file is unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "support/locks.h"
#include "support/shell.h"
#include "support/wait.h"
#include "win16.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kFile = "TEST.INI";
const char* const kLock = "TEST.INI.lock";
const std::string kOld = "[Interface]\nPort=COM1:\n\n[Units]\nA1=\n";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

using testsupport::waitsForALock;

// One run of the profile probe; its output once it has ended.
class Probe : public testsupport::Child {
  public:
    explicit Probe(std::vector<std::string> args) : Child(IO_PROFILE_PROBE, std::move(args)) {}
    // Starts a writer, ends its input, and gives its status and output;
    // -2 when it has not ended within the deadline.
    int finish(std::string* output, std::chrono::milliseconds deadline = 60s) {
        closeInput();
        std::string text = readAll(deadline);
        if (output != nullptr) {
            *output = text;
        }
        return endsWithin(1s) ? status_ : -2;
    }
    // Whether the probe has ended within the deadline; its status is then
    // status(): the exit status, or -1 for a signal (signal() says which).
    bool endsWithin(std::chrono::milliseconds deadline) {
        int raw = 0;
        bool ended = testsupport::eventually([&] { return waitpid(pid(), &raw, WNOHANG) == pid(); },
                                             deadline);
        if (ended) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            signal_ = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
            wait();  // forgets the pid, which is reaped already
        }
        return ended;
    }
    int signal() const { return signal_; }

  private:
    int status_ = -2;
    int signal_ = 0;
};

class ProfileGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/io-profile-guard-XXXXXX";
        root = mkdtemp(templ);
        dir = root / "x10";
        fs::create_directories(dir);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        setenv("X10_PROFILE_DIR", dir.c_str(), 1);
        unsetenv("X10_PROFILE_LOCK_WAIT_MS");
    }
    void TearDown() override {
        unsetenv("X10_PROFILE_LOCK_WAIT_MS");
        if (holder >= 0) {
            close(holder);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path file() const { return dir / kFile; }
    void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string contents() const { return readFile(file()); }
    // A read through the window's calls: the value, or "error: <text>".
    std::string get(const char* section, const char* key) const {
        char buffer[80];
        SetLastError(ERROR_SUCCESS);
        GetPrivateProfileString(section, key, "none", buffer, sizeof buffer, kFile);
        if (GetLastError() != ERROR_SUCCESS) {
            return "error: " + lastErrorText();
        }
        return buffer;
    }
    // A write: "ok", or "error: <text>".
    std::string write(const char* section, const char* key, const char* value) const {
        SetLastError(ERROR_SUCCESS);
        if (WritePrivateProfileString(section, key, value, kFile)) {
            return "ok";
        }
        return "error: " + lastErrorText();
    }
    static std::string lastErrorText() {
        char text[512];
        FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                      GetLastError(), 0, text, sizeof text, nullptr);
        return text;
    }
    // Another program's lock on the profile, held until the test ends.
    void holdLock(int op = LOCK_EX) {
        holder = open((dir / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, op), 0);
    }
    void letGo() {
        close(holder);
        holder = -1;
    }
    static bool root_user() { return geteuid() == 0; }

    fs::path root;
    fs::path dir;
    int holder = -1;
};

// --- The lock

TEST_F(ProfileGuard, TheLockFileIsForItsOwnerAlone) {
    mode_t saved = umask(0);
    std::string result = write("Interface", "Port", "COM2:");
    umask(saved);
    ASSERT_EQ(result, "ok");
    EXPECT_EQ(modeOf(dir / kLock), 0600u) << "a new lock file, even with no umask";

    // One made open to others by an older version is closed at the next write.
    ASSERT_EQ(chmod((dir / kLock).c_str(), 0644), 0);
    ASSERT_EQ(write("Interface", "Port", "COM3:"), "ok");
    EXPECT_EQ(modeOf(dir / kLock), 0600u);
}

// Another user, who may read the directory, cannot take the lock (a
// descriptor open for reading would be enough to hold it), so cannot keep
// the owner from reading or writing the profile.
TEST_F(ProfileGuard, AnotherUserCannotHoldTheLock) {
    if (!root_user() || access("/usr/bin/setpriv", X_OK) != 0 ||
        access("/usr/bin/flock", X_OK) != 0) {
        GTEST_SKIP() << "needs root, setpriv and flock to act as another user";
    }
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    mode_t saved = umask(022);
    std::string result = write("Interface", "Port", "COM2:");
    umask(saved);
    ASSERT_EQ(result, "ok");
    const std::string command =
        "/usr/bin/setpriv --reuid=4321 --regid=4321 --clear-groups "
        "/usr/bin/flock --nonblock --shared " +
        (dir / kLock).string() + " true 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0) << "another user took the lock";
    const std::string own =
        "/usr/bin/flock --nonblock --shared " + (dir / kLock).string() + " true";
    EXPECT_EQ(std::system(own.c_str()), 0) << "the owner takes it";
}

// A lock file that belongs to another user is refused by writers and
// readers alike: its owner could hold it for ever.
TEST_F(ProfileGuard, ALockFileOfAnotherUserIsRefused) {
    if (!root_user()) {
        GTEST_SKIP() << "needs root to give the lock file to another user";
    }
    put(kOld);
    ASSERT_EQ(write("Interface", "Port", "COM1:"), "ok");
    ASSERT_EQ(chown((dir / kLock).c_str(), 4321, 4321), 0);
    const std::string refused = "error: " + (dir / kLock).string() + " belongs to another user";
    EXPECT_EQ(write("Interface", "Port", "COM2:"), refused);
    EXPECT_EQ(contents(), kOld);
    EXPECT_EQ(get("Units", "A1"), refused);
    // Root's own lock file is sound.
    ASSERT_EQ(chown((dir / kLock).c_str(), 0, 0), 0);
    EXPECT_EQ(write("Interface", "Port", "COM2:"), "ok");
}

// A lock held longer than the wait: the write and the read give up with
// "locked by another program", and the file is as it was.
TEST_F(ProfileGuard, ALockHeldLongerThanTheWaitIsRefused) {
    put(kOld);
    setenv("X10_PROFILE_LOCK_WAIT_MS", "300", 1);
    ASSERT_NO_FATAL_FAILURE(holdLock());
    std::string output;
    Probe writer({"write", file().string(), "Interface", "Base", "1"});
    EXPECT_EQ(writer.finish(&output), 1);
    EXPECT_EQ(output, "error: TEST.INI is locked by another program\n");
    Probe reader({"read", file().string(), "Interface", "Port"});
    EXPECT_EQ(reader.finish(&output), 1);
    EXPECT_EQ(output, "error: TEST.INI is locked by another program\n");
    EXPECT_EQ(contents(), kOld);

    // Once it is let go, both go through.
    letGo();
    EXPECT_EQ(write("Interface", "Base", "B"), "ok");
    EXPECT_EQ(get("Interface", "Base"), "B");
}

// Without the setting the wait is 10 s: the writer waits in the kernel's
// table of locks, and gives up no sooner than that.
TEST_F(ProfileGuard, TheWaitIsTenSecondsByDefault) {
    put(kOld);
    ASSERT_NO_FATAL_FAILURE(holdLock());
    const auto start = std::chrono::steady_clock::now();
    Probe writer({"write", file().string(), "Interface", "Base", "1"});
    writer.closeInput();
    ASSERT_TRUE(testsupport::eventually([&] { return waitsForALock(writer.pid()); }))
        << "the writer did not wait for the lock";
    std::string output;
    EXPECT_EQ(writer.finish(&output), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(output, "error: TEST.INI is locked by another program\n");
    EXPECT_EQ(contents(), kOld);
}

// SIGTERM while a process waits for the lock ends it at once, even when the
// process has a handler of its own that would only note the signal for
// later (as the window's does), and for a reader as for a writer.
TEST_F(ProfileGuard, SigtermWhileWaitingForTheLockEndsTheProcessAtOnce) {
    put(kOld);
    setenv("X10_PROFILE_LOCK_WAIT_MS", "600000", 1);
    ASSERT_NO_FATAL_FAILURE(holdLock());
    for (const char* what : {"write", "read"}) {
        SCOPED_TRACE(what);
        std::vector<std::string> args = {"caught", what, file().string(), "Interface"};
        args.push_back(std::strcmp(what, "write") == 0 ? "Base" : "Port");
        if (std::strcmp(what, "write") == 0) {
            args.push_back("1");
        }
        Probe probe(args);
        probe.closeInput();
        ASSERT_TRUE(testsupport::eventually([&] { return waitsForALock(probe.pid()); }))
            << "the probe did not wait for the lock";
        ASSERT_EQ(kill(probe.pid(), SIGTERM), 0);
        ASSERT_TRUE(probe.endsWithin(20s)) << "SIGTERM did not end the wait";
        EXPECT_EQ(probe.signal(), SIGTERM);
    }
    EXPECT_EQ(contents(), kOld);
}

// --- Where a write may go

// A directory others may write in (without the sticky bit), or of another
// user, is refused with its name and the mend; a sticky one, such as /tmp,
// and one that is only readable by others are sound.
TEST_F(ProfileGuard, AWriteGoesOnlyWhereNoOtherUserCanPutALink) {
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;  // of the directory
        bool refused;
        bool foreign;  // refused for its owner, not its mode
    };
    const Case cases[] = {
        {"group may write", 0775, 0, true, false},
        {"others may write", 0757, 0, true, false},
        {"others may write, sticky", 01777, 0, false, false},
        {"readable by all", 0755, 0, false, false},
        {"for its owner alone", 0700, 0, false, false},
        {"another user's", 0755, 4321, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != geteuid() && !root_user()) {
            continue;  // only root can give a directory away
        }
        fs::remove_all(dir);
        fs::create_directories(dir);
        put(kOld);
        ASSERT_EQ(chown(dir.c_str(), c.owner == 0 ? geteuid() : c.owner, 0), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        const std::string d = dir.string();
        const std::string expected =
            !c.refused  ? "ok"
            : c.foreign ? "error: " + d + " belongs to another user"
                        : "error: other users may write in " + d + "; mend it with chmod go-w " + d;
        EXPECT_EQ(write("Interface", "Base", "B"), expected);
        if (c.refused) {
            EXPECT_EQ(contents(), kOld);
            EXPECT_FALSE(fs::exists(dir / kLock)) << "not even the lock file is made there";
            EXPECT_EQ(get("Interface", "Port"), "COM1:") << "reading stays allowed";
        }
    }
}

// Another user who may write in the directory puts X10.INI there as a link
// to a file of the user's: the write is refused and the file keeps its
// bytes. In a sticky directory another user's link is refused too, while
// the user's own link is followed.
TEST_F(ProfileGuard, APlantedLinkDoesNotLeadTheWriteToAnotherFile) {
    const fs::path victim = root / "bashrc";
    const std::string kept = "export PATH=$HOME/bin:$PATH\n";
    std::ofstream(victim, std::ios::binary) << kept;
    fs::create_symlink(victim, file());

    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(write("Interface", "Base", "B"), "error: other users may write in " + dir.string() +
                                                   "; mend it with chmod go-w " + dir.string());
    EXPECT_EQ(readFile(victim), kept);

    if (!root_user()) {
        GTEST_SKIP() << "needs root to make a link of another user";
    }
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_EQ(lchown(file().c_str(), 4321, 4321), 0);
    EXPECT_EQ(write("Interface", "Base", "B"),
              "error: " + file().string() + " is a link made by another user");
    EXPECT_EQ(readFile(victim), kept);

    ASSERT_EQ(lchown(file().c_str(), geteuid(), getegid()), 0);
    EXPECT_EQ(write("Interface", "Base", "B"), "ok") << "the user's own link";
    EXPECT_EQ(readFile(victim), kept + "\n[Interface]\nBase=B\n");
    EXPECT_TRUE(fs::is_symlink(file()));
}

// A read-only profile is kept as it is, for every kind of write, though
// root could write it: the mode is honoured by the store itself.
TEST_F(ProfileGuard, AReadOnlyFileIsNeverReplaced) {
    struct Write {
        const char* what;
        const char* section;
        const char* key;
        const char* value;
    };
    const Write writes[] = {
        {"value replaced", "Interface", "Port", "COM2:"},
        {"key added", "Units", "B2", ""},
        {"key deleted", "Units", "A1", nullptr},
        {"section deleted", "Units", nullptr, nullptr},
    };
    for (mode_t mode : {0444, 0400, 0555}) {
        SCOPED_TRACE(std::to_string(mode));
        put(kOld);
        ASSERT_EQ(chmod(file().c_str(), mode), 0);
        for (const Write& w : writes) {
            SCOPED_TRACE(w.what);
            EXPECT_EQ(write(w.section, w.key, w.value), "error: TEST.INI is read-only");
            EXPECT_EQ(contents(), kOld);
            EXPECT_EQ(modeOf(file()), mode);
        }
        EXPECT_EQ(write("Interface", "Port", "COM1:"), "ok") << "a write that changes nothing";
        fs::remove(file());
    }
}

// --- What is read

// A FIFO, a device and a link to one are not plain files: a read and a
// write each end at once and say so (a FIFO would block the open, and
// /dev/zero never ends). Run in probes, which a hang cannot take along.
TEST_F(ProfileGuard, OnlyAPlainFileIsRead) {
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file());
        c.make();
        std::string output;
        Probe reader({"read", file().string(), "Interface", "Port"});
        EXPECT_EQ(reader.finish(&output, 20s), 1);
        EXPECT_EQ(output, "error: TEST.INI is not a plain file\n");
        Probe writer({"write", file().string(), "Interface", "Base", "1"});
        EXPECT_EQ(writer.finish(&output, 20s), 1);
        EXPECT_EQ(output, "error: TEST.INI is not a plain file\n");
    }
    EXPECT_TRUE(fs::is_symlink(file()));
}

// A file of 4 MiB is read; one byte more and it is refused, and kept.
TEST_F(ProfileGuard, AFileLargerThanFourMebibytesIsRefused) {
    const std::string head = "[Interface]\nPort=COM2:\n;";
    const std::string tail = "\n[Units]\nA1=\n";
    const size_t limit = 4u << 20;
    std::string text = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(text.size(), limit);
    put(text);
    EXPECT_EQ(get("Interface", "Port"), "COM2:");
    EXPECT_EQ(write("Interface", "Base", "B"), "ok");

    text = head + std::string(limit + 1 - head.size() - tail.size(), 'x') + tail;
    put(text);
    EXPECT_EQ(get("Interface", "Port"), "error: TEST.INI is larger than 4 MiB");
    EXPECT_EQ(write("Interface", "Base", "C"), "error: TEST.INI is larger than 4 MiB");
    EXPECT_EQ(contents(), text);
}

// 400,000 keys are listed in a few seconds at most (a listing whose time
// grew with the square of their number took minutes), each name once
// without regard to case.
TEST_F(ProfileGuard, AListOfHundredsOfThousandsOfKeysComesAtOnce) {
    std::string text = "[Units]\n";
    for (int i = 0; i < 400000; i++) {
        text += "K" + std::to_string(i) + "=\n";
    }
    text += "k7=\nK399999=\n";  // names already listed
    put(text);
    std::string output;
    Probe lister({"list", file().string(), "Units"});
    EXPECT_EQ(lister.finish(&output, 60s), 0);
    EXPECT_EQ(output, "400000\n");
}

// A byte order mark before the first section does not hide it, and stays
// in front when the file is written.
TEST_F(ProfileGuard, AByteOrderMarkIsSkippedOnReadingAndKeptOnWriting) {
    const std::string bom = "\xEF\xBB\xBF";
    put(bom + "[Interface]\r\nPort=COM2:\r\n");
    EXPECT_EQ(get("Interface", "Port"), "COM2:");
    char names[64];
    GetPrivateProfileString(nullptr, nullptr, "", names, sizeof names, kFile);
    EXPECT_STREQ(names, "Interface");
    ASSERT_EQ(write("Interface", "Base", "B"), "ok");
    EXPECT_EQ(contents(), bom + "[Interface]\r\nPort=COM2:\r\nBase=B\r\n");
}

// --- Readings kept

// The reading of a file is kept while its device, inode, size and time stay
// the same: a change of any of them is seen, a change in place that keeps
// them all is not (which is what shows the reading kept).
TEST_F(ProfileGuard, AReadingIsKeptUntilTheFileChanges) {
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    const timespec twoHoursAgo[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    auto stamp = [&](const timespec* times) {
        ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* seen;
    };
    const Case cases[] = {
        {"in place, same size and time",
         [&] {
             put("[Interface]\nPort=COM3:\n");
             stamp(anHourAgo);
         },
         "COM2:"},
        {"another size",
         [&] {
             put("[Interface]\nPort=COM3: \n");
             stamp(anHourAgo);
         },
         "COM3:"},
        {"another time",
         [&] {
             put("[Interface]\nPort=COM3:\n");
             stamp(twoHoursAgo);
         },
         "COM3:"},
        {"another inode",
         [&] {
             std::ofstream(dir / "new", std::ios::binary) << "[Interface]\nPort=COM3:\n";
             ASSERT_EQ(utimensat(AT_FDCWD, (dir / "new").c_str(), anHourAgo, 0), 0);
             fs::rename(dir / "new", file());
         },
         "COM3:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("[Interface]\nPort=COM2:\n");
        stamp(anHourAgo);
        fs::path moved = dir / "old";
        // A fresh inode for each case, so that each starts from its own reading.
        fs::rename(file(), moved);
        std::ofstream(file(), std::ios::binary) << "[Interface]\nPort=COM2:\n";
        stamp(anHourAgo);
        fs::remove(moved);
        ASSERT_EQ(get("Interface", "Port"), "COM2:");
        c.change();
        EXPECT_EQ(get("Interface", "Port"), c.seen);
    }
}

// A file read and kept is read on while another program holds the lock:
// the window does not wait for a file it has read already.
TEST_F(ProfileGuard, AKeptReadingNeedsNoLock) {
    put(kOld);
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), anHourAgo, 0), 0);
    ASSERT_EQ(get("Interface", "Port"), "COM1:");
    setenv("X10_PROFILE_LOCK_WAIT_MS", "200", 1);
    ASSERT_NO_FATAL_FAILURE(holdLock());
    EXPECT_EQ(get("Interface", "Port"), "COM1:");
    EXPECT_EQ(get("Units", "A1"), "");
    // A file just written is not kept (the next change might leave its time
    // as it is), so it is read again, under the lock, which waits.
    put("[Interface]\nPort=COM4:\n");
    EXPECT_EQ(get("Interface", "Port"), "error: TEST.INI is locked by another program");
    letGo();
    EXPECT_EQ(get("Interface", "Port"), "COM4:");
}

// x10ctl on a profile that another program keeps locked: status 1 and the
// message, and nothing is sent.
TEST_F(ProfileGuard, X10ctlOnALockedProfileEndsWithStatusOne) {
    std::ofstream(dir / "X10.INI", std::ios::binary) << kOld;
    setenv("X10_PROFILE_LOCK_WAIT_MS", "300", 1);
    setenv("X10_COM1", (dir / "no-such-tty").c_str(), 1);
    holder = open((dir / "X10.INI.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::string command =
        std::string(X10CTL_BINARY) + " on A1 2>&1 >/dev/null; echo \"status $?\"";
    const std::string output = testsupport::output(command);
    unsetenv("X10_COM1");
    EXPECT_EQ(output, "x10ctl: X10.INI is locked by another program\nstatus 1");
}

}  // namespace
