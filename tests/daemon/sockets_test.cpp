// The socket's directory of the system's daemon: one that systemd made
// beforehand (RuntimeDirectory=, of the daemon's own user and group, of the
// mode it was given) is given to the members' group, who may enter it, as a
// directory the daemon makes itself (0750) is; the user's daemon leaves its
// own as it is.
#include "sockets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class DaemonSocketDirectory : public ::testing::Test {
  protected:
    fs::path dir;
    // A group the directory has not by default stands in for x10: root may
    // give it any group, any other process a file it owns to its own group.
    const gid_t group = ::geteuid() == 0 ? gid_t{4242} : ::getgid();

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "x10d-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    struct stat statOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st;
    }
};

}  // namespace

TEST_F(DaemonSocketDirectory, MadeBeforehandItIsGivenToTheGroupWhichMayEnterIt) {
    const struct {
        mode_t made, given;
    } cases[] = {{0700, 0750}, {0750, 0750}, {0710, 0750}, {0751, 0751}, {0755, 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made);
        const fs::path run = dir / ("x10-" + std::to_string(c.made));
        ASSERT_EQ(::mkdir(run.c_str(), c.made), 0);
        ASSERT_EQ(::chmod(run.c_str(), c.made), 0);
        EXPECT_EQ(x10d::prepareSocketDirectory(run, true, group), std::nullopt);
        const struct stat st = statOf(run);
        EXPECT_EQ(st.st_mode & 07777, c.given);
        EXPECT_EQ(st.st_gid, group);
    }
}

TEST_F(DaemonSocketDirectory, MadeByTheDaemonItIsOfTheGroupWith0750) {
    const fs::path run = dir / "x10";
    EXPECT_EQ(x10d::prepareSocketDirectory(run, true, group), std::nullopt);
    const struct stat st = statOf(run);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_gid, group);
}

TEST_F(DaemonSocketDirectory, TheUsersDirectoryIsLeftAsItIs) {
    const fs::path run = dir / "x10";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    const gid_t before = statOf(run).st_gid;
    EXPECT_EQ(x10d::prepareSocketDirectory(run, false, std::nullopt), std::nullopt);
    const struct stat st = statOf(run);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_gid, before);
}
