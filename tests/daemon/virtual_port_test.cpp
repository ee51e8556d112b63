// The window's virtual port on a real pseudo-terminal: a program opens it
// through the link and finds it raw with no echo, the device's own mode
// 0600, bytes both ways, and after a hang-up a fresh device behind the same
// link that opens and works.
#include "virtual_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/wait.h"

using x10d::VirtualPort;
namespace fs = std::filesystem;

namespace {

class DaemonVirtualPort : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "x10d-vport-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
};

int openLink(const fs::path& link) {
    return ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

std::vector<uint8_t> readSome(int fd) {
    std::vector<uint8_t> got;
    testsupport::eventually([&] {
        uint8_t buffer[64];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
        }
        return !got.empty();
    });
    return got;
}

}  // namespace

TEST_F(DaemonVirtualPort, OpenedThroughTheLinkRawWithNoEchoAndTheDevicesMode0600) {
    VirtualPort port(dir / "COM1", std::nullopt);
    EXPECT_EQ(fs::read_symlink(dir / "COM1"), fs::path(port.device()));
    struct stat st {};
    ASSERT_EQ(::stat(port.device().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    int fd = openLink(dir / "COM1");
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(::cfgetospeed(&t), speed_t{B600});

    // Bytes that a cooked terminal would change or echo go through as they are.
    const uint8_t frame[] = {0xFF, 0x0D, 0x0A, 0x03, 0x11, 0x04};
    ASSERT_EQ(::write(fd, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    std::vector<uint8_t> got;
    ASSERT_TRUE(testsupport::eventually([&] {
        auto more = port.read();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= sizeof frame;
    }));
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x0D, 0x0A, 0x03, 0x11, 0x04}));
    const uint8_t reply[] = {0xFF, 0xFF, 0x0A, 0x01};
    ASSERT_EQ(port.write(reply, sizeof reply), sizeof reply);
    EXPECT_EQ(readSome(fd), (std::vector<uint8_t>{0xFF, 0xFF, 0x0A, 0x01}));
    ::close(fd);
}

TEST_F(DaemonVirtualPort, AfterAHangUpAFreshDeviceBehindTheSameLink) {
    VirtualPort port(dir / "COM2", std::nullopt);
    EXPECT_FALSE(port.hungUp());  // not yet opened is no hang-up
    int fd = openLink(dir / "COM2");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(testsupport::eventually([&] { return !port.hungUp(); }));
    // An exclusive open left set, as a killed program may leave it.
    ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
    ::close(fd);
    ASSERT_TRUE(testsupport::eventually([&] { return port.hungUp(); }));

    const std::string old = port.device();
    port.renew();
    EXPECT_NE(port.device(), old);
    EXPECT_EQ(fs::read_symlink(dir / "COM2"), fs::path(port.device()));
    struct stat st {};
    ASSERT_EQ(::stat(port.device().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    fd = openLink(dir / "COM2");
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    const uint8_t bytes[] = {0xFF, 0x04};
    ASSERT_EQ(::write(fd, bytes, sizeof bytes), 2);
    std::vector<uint8_t> got;
    ASSERT_TRUE(testsupport::eventually([&] {
        auto more = port.read();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x04}));
    ::close(fd);
}

TEST_F(DaemonVirtualPort, AProgramThatEmptiesItsInputQueueIsHeardAndItsBytesStayWhole) {
    VirtualPort port(dir / "COM1", std::nullopt);
    int fd = openLink(dir / "COM1");
    ASSERT_GE(fd, 0);
    // Its output emptied is no emptying of its input.
    ASSERT_EQ(::tcflush(fd, TCOFLUSH), 0);
    const uint8_t first[] = {0xFF, 0x00, 0x04};
    ASSERT_EQ(::write(fd, first, sizeof first), 3);
    std::vector<uint8_t> got;
    ASSERT_TRUE(testsupport::eventually([&] {
        auto more = port.read();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x00, 0x04}));
    EXPECT_FALSE(port.takeFlush());

    // As the window does when it sets its line up, and before each frame.
    const uint8_t pending[] = {0xFF, 0xFF, 0x01};
    ASSERT_EQ(port.write(pending, sizeof pending), sizeof pending);
    ASSERT_EQ(::tcflush(fd, TCIFLUSH), 0);
    const uint8_t next[] = {0x02, 0x03};
    ASSERT_EQ(::write(fd, next, sizeof next), 2);
    got.clear();
    bool flushed = false;
    ASSERT_TRUE(testsupport::eventually([&] {
        auto more = port.read();
        flushed = flushed || port.takeFlush();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 2;
    }));
    EXPECT_TRUE(flushed);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x02, 0x03}));
    EXPECT_FALSE(port.takeFlush());  // told once
    ::close(fd);
}

TEST_F(DaemonVirtualPort, LinkRemovedWhenThePortGoes) {
    {
        VirtualPort port(dir / "COM3", std::nullopt);
        EXPECT_TRUE(fs::is_symlink(dir / "COM3"));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM3")));
}

TEST_F(DaemonVirtualPort, TheSystemsDeviceIs0660WithItsGroup) {
    // A group the device has not by default stands in for x10: root may give
    // it any group, any other process a file it owns to its own group.
    const gid_t group = ::geteuid() == 0 ? gid_t{4242} : ::getgid();
    VirtualPort port(dir / "COM4", group);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first" : "renewed");
        struct stat st {};
        ASSERT_EQ(::stat(port.device().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_gid, group);
        port.renew();
    }
}

TEST_F(DaemonVirtualPort, ALockBesideTheLinkIsHeldWhileThePortIsServed) {
    auto held = [&] {
        int fd = ::open((dir / "COM1.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return busy;
    };
    {
        VirtualPort port(dir / "COM1", std::nullopt);
        EXPECT_TRUE(held());
        // A second server of the same port is refused.
        EXPECT_THROW(VirtualPort(dir / "COM1", std::nullopt), std::runtime_error);
        port.renew();
        EXPECT_TRUE(held());
    }
    EXPECT_FALSE(held());
}

TEST_F(DaemonVirtualPort, TheSystemsLockIsOfItsGroupAndReadableByItWhateverTheUmask) {
    // As x10d@.service runs the daemon: UMask=0027, which would leave the
    // lock to the daemon's own group alone, and the members' windows could
    // not tell that the port is served.
    const gid_t group = ::geteuid() == 0 ? gid_t{4242} : ::getgid();
    const mode_t old = ::umask(0077);
    VirtualPort port(dir / "COM1", group);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "COM1.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, group);
}
