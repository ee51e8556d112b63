// The communications driver on real pseudo-terminals: bytes both ways, the
// input queue filled by the event loop, overflow, line settings, port names,
// open failures, a device that vanishes, and ids that name no open port. What
// a pseudo-terminal cannot do (refuse a lock or a setting, count line errors)
// comes from device calls of the test's own.
#include "comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/device_lock.h"
#include "support/pty.h"
#include "support/wait.h"
#include "win16.h"

using testsupport::Bytes;
using testsupport::PtyPair;

namespace {

// Runs Qt's event loop until done() holds or a generous time has passed.
bool runEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A tick, so that a condition that no event announces is looked at too.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Waits for the next event (a byte on the line, the tick) and handles it.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A test name from a mode string: letters and digits kept, the rest '_'.
std::string testName(const char* text) {
    std::string name;
    for (const char* p = text; *p; p++) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

WORD queued(int cid) {
    COMSTAT stat{};
    GetCommError(cid, &stat);
    return stat.cbInQue;
}

class Comm : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"X10_COM1", "X10_COM2", "X10_COM3", "X10_COM4"}) {
            setenv(name, pty.path().c_str(), 1);
        }
        // No platform.ini of the user's can get in the way.
        setenv("X10_PROFILE_DIR", "/nonexistent/io-comm-test", 1);
    }
    void TearDown() override {
        platform::comm::closeAll();
        platform::comm::setDeviceCalls({});
    }

    // Opens COM1 and sets it up the way the program does.
    int openLikeTheProgram(UINT inQueue = 256, UINT outQueue = 128) {
        int cid = OpenComm("COM1:", inQueue, outQueue);
        EXPECT_GE(cid, 0);
        DCB dcb{};
        EXPECT_EQ(GetCommState(cid, &dcb), 0);
        EXPECT_EQ(BuildCommDCB("COM1:600,n,8,1", &dcb), 0);
        dcb.fNull = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        EXPECT_EQ(SetCommState(&dcb), 0);
        return cid;
    }

    // Opens COM1 as the program does, with XON/XOFF on, and has the far end
    // stop the line with XOFF until the driver's transmit queue holds output.
    int openWithOutputHeld() {
        int cid = openLikeTheProgram();
        DCB dcb{};
        EXPECT_EQ(GetCommState(cid, &dcb), 0);
        dcb.fOutX = 1;
        EXPECT_EQ(SetCommState(&dcb), 0);
        pty.send({0x13});
        unsigned char byte = 0x55;
        COMSTAT stat{};
        EXPECT_TRUE(runEventsUntil([&] {
            pty.drain();
            WriteComm(cid, &byte, 1);
            GetCommError(cid, &stat);
            return stat.cbOutQue > 0;
        })) << "no output stayed queued behind XOFF";
        return cid;
    }

    // Sends bytes from the far end and waits until the driver has taken them
    // off the device.
    void arrive(const Bytes& bytes) {
        pty.sendToDevice(bytes);
        ASSERT_TRUE(runEventsUntil([&] { return pty.unread() == 0; }))
            << pty.unread() << " bytes were never read off the device";
    }

    Bytes readAll(int cid) {
        Bytes got(1024);
        int n = ReadComm(cid, got.data(), static_cast<int>(got.size()));
        got.resize(static_cast<size_t>(std::abs(n)));
        return got;
    }

    PtyPair pty;
};

TEST_F(Comm, BytesThatMeanSomethingToATerminalPassBothWaysUnchanged) {
    int cid = openLikeTheProgram();
    // NUL, XON, XOFF, 0xFF, CR, LF, interrupt, delete, end of file.
    const Bytes bytes = {0x00, 0x11, 0x13, 0xFF, 0x0D, 0x0A, 0x03, 0x7F, 0x04, 0x1A, 0x00};

    arrive(bytes);
    EXPECT_EQ(queued(cid), bytes.size());
    EXPECT_EQ(readAll(cid), bytes);

    EXPECT_EQ(WriteComm(cid, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    EXPECT_EQ(pty.receive(bytes.size(), 10000), bytes);
}

TEST_F(Comm, TheEventLoopQueuesArrivingBytesWithoutAnyCall) {
    int cid = openLikeTheProgram();
    pty.sendToDevice({1, 2, 3, 4, 5});
    // Only Qt's loop runs here: the bytes leave the device all the same.
    ASSERT_TRUE(runEventsUntil([&] { return pty.unread() == 0; }));

    COMSTAT stat{};
    EXPECT_EQ(GetCommError(cid, &stat), 0);
    EXPECT_EQ(stat.cbInQue, 5);
    EXPECT_EQ(stat.cbOutQue, 0);
    EXPECT_EQ(readAll(cid), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(Comm, AByteIsCountedAsSoonAsItHasArrived) {
    int cid = openLikeTheProgram();
    pty.send({0x42});
    // No event loop at all: the count itself looks at the device.
    WORD count = 0;
    testsupport::eventually([&] { return (count = queued(cid)) != 0; });
    EXPECT_EQ(count, 1);
}

TEST_F(Comm, ReadingAnEmptyQueueReturnsZeroAndTakesNothing) {
    int cid = openLikeTheProgram();
    unsigned char byte = 0xAA;
    EXPECT_EQ(ReadComm(cid, &byte, 1), 0);
    EXPECT_EQ(byte, 0xAA);

    arrive({0x01});
    EXPECT_EQ(ReadComm(cid, &byte, 1), 1);
    EXPECT_EQ(byte, 0x01);
    EXPECT_EQ(ReadComm(cid, &byte, 1), 0);
}

TEST_F(Comm, AFullInputQueueDropsLaterBytesAndReportsTheOverrun) {
    int cid = openLikeTheProgram(8, 128);
    Bytes sent(20);
    std::iota(sent.begin(), sent.end(), 0);
    arrive(sent);

    // While the overrun is pending, reads are negated.
    unsigned char buffer[16] = {};
    EXPECT_EQ(ReadComm(cid, buffer, 3), -3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0, 1, 2}));

    COMSTAT stat{};
    EXPECT_EQ(GetCommError(cid, &stat), CE_RXOVER);
    EXPECT_EQ(stat.cbInQue, 5);
    EXPECT_EQ(GetCommError(cid, &stat), 0) << "the error is cleared once reported";

    EXPECT_EQ(ReadComm(cid, buffer, 16), 5);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{3, 4, 5, 6, 7}));
    EXPECT_EQ(ReadComm(cid, buffer, 16), 0);
}

TEST_F(Comm, ReceivedNulBytesAreDroppedOnlyWhenTheDcbSaysSo) {
    struct Case {
        BYTE fNull;
        Bytes expected;
    };
    for (const Case& c : {Case{0, {1, 0, 2, 0, 0, 3}}, Case{1, {1, 2, 3}}}) {
        SCOPED_TRACE("fNull " + std::to_string(c.fNull));
        int cid = openLikeTheProgram();
        DCB dcb{};
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        dcb.fNull = c.fNull;
        ASSERT_EQ(SetCommState(&dcb), 0);
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        EXPECT_EQ(dcb.fNull, c.fNull);

        arrive({1, 0, 2, 0, 0, 3});
        EXPECT_EQ(readAll(cid), c.expected);
        ASSERT_EQ(CloseComm(cid), 0);
    }
}

void expectRaw600Baud8N1(const termios& t) {
    EXPECT_EQ(cfgetospeed(&t), B600);
    EXPECT_EQ(cfgetispeed(&t), B600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_oflag & OPOST);
}

TEST_F(Comm, OpeningLeavesTheLineAsItIsAndGetCommStateReportsIt) {
    struct Case {
        const char* what;
        speed_t speed;
        tcflag_t iflags, cflags;
        WORD baud;
        BYTE stopBits, fOutX, fInX, fOutxCtsFlow;
    };
    const Case cases[] = {
        {"9600 baud, 2 stop bits, XON/XOFF on output, RTS/CTS", B9600, IXON, CSTOPB | CRTSCTS, 9600,
         TWOSTOPBITS, 1, 0, 1},
        {"1200 baud, XON/XOFF on input", B1200, IXOFF, 0, 1200, ONESTOPBIT, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A cooked, echoing line, as a terminal device usually starts out.
        termios before = pty.lineSettings();
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_oflag |= OPOST;
        before.c_iflag &= ~(IXON | IXOFF);
        before.c_iflag |= c.iflags;
        before.c_cflag &= ~(CSTOPB | CRTSCTS);
        before.c_cflag |= c.cflags;
        cfsetspeed(&before, c.speed);
        pty.setLineSettings(before);

        int cid = OpenComm("COM1", 256, 128);
        ASSERT_EQ(cid, 0);
        termios t = pty.lineSettings();
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << "OpenComm changed the line";
        EXPECT_TRUE(t.c_lflag & ICANON);

        DCB dcb{};
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        EXPECT_EQ(dcb.Id, 0);
        EXPECT_EQ(dcb.BaudRate, c.baud);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        EXPECT_EQ(dcb.fOutX, c.fOutX);
        EXPECT_EQ(dcb.fInX, c.fInX);
        EXPECT_EQ(dcb.fOutxCtsFlow, c.fOutxCtsFlow);
        ASSERT_EQ(CloseComm(cid), 0);
    }
}

TEST_F(Comm, TheProgramsSetupGivesARaw600Baud8N1Line) {
    // The device starts out cooked, echoing, at another speed.
    termios cooked = pty.lineSettings();
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= IXON | ICRNL;
    cooked.c_oflag |= OPOST;
    cfsetspeed(&cooked, B9600);
    pty.setLineSettings(cooked);

    int cid = openLikeTheProgram();
    expectRaw600Baud8N1(pty.lineSettings());
    DCB dcb{};
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    EXPECT_EQ(dcb.Id, cid);
    EXPECT_EQ(dcb.BaudRate, 600);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutX, 0);
    EXPECT_EQ(dcb.fInX, 0);
    EXPECT_EQ(dcb.fNull, 0);
}

// What a pseudo-terminal holds of the line settings: speed, stop bits and
// flow control (it keeps itself at 8 data bits without parity whatever it
// is told, so those are checked on the conversion itself, elsewhere).
struct LineCase {
    const char* definition;
    BYTE fOutX, fInX, fOutxCtsFlow;
    speed_t speed;
    bool twoStopBits;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.definition << " fOutX " << int(c.fOutX) << " fInX " << int(c.fInX) << " fOutxCtsFlow "
        << int(c.fOutxCtsFlow);
}

class LineSettings : public Comm, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettings, SetCommStateReachesTheLineAndGetCommStateReadsItBack) {
    const LineCase& c = GetParam();
    int cid = OpenComm("COM1:", 256, 128);
    ASSERT_GE(cid, 0);
    DCB dcb{};
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    ASSERT_EQ(BuildCommDCB(c.definition, &dcb), 0);
    dcb.fOutX = c.fOutX;
    dcb.fInX = c.fInX;
    dcb.fOutxCtsFlow = c.fOutxCtsFlow;
    ASSERT_EQ(SetCommState(&dcb), 0);

    termios t = pty.lineSettings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.fOutX != 0);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.fInX != 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.fOutxCtsFlow != 0);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) << "still raw";
    EXPECT_FALSE(t.c_oflag & OPOST) << "still raw";

    DCB back{};
    ASSERT_EQ(GetCommState(cid, &back), 0);
    EXPECT_EQ(back.Id, cid);
    EXPECT_EQ(back.BaudRate, dcb.BaudRate);
    EXPECT_EQ(back.StopBits, dcb.StopBits);
    EXPECT_EQ(back.fOutX, c.fOutX);
    EXPECT_EQ(back.fInX, c.fInX);
    EXPECT_EQ(back.fOutxCtsFlow, c.fOutxCtsFlow);
}

INSTANTIATE_TEST_SUITE_P(Table, LineSettings,
                         ::testing::Values(LineCase{"COM1:600,n,8,1", 0, 0, 0, B600, false},
                                           LineCase{"COM1:9600,n,8,2", 0, 0, 0, B9600, true},
                                           LineCase{"1200,n,8,1", 1, 0, 0, B1200, false},
                                           LineCase{"2400,n,8,1", 0, 1, 0, B2400, false},
                                           LineCase{"300,n,8,2", 1, 1, 1, B300, true},
                                           LineCase{"57600,n,8,1", 0, 0, 1, B57600, false}),
                         [](const auto& info) { return testName(info.param.definition); });

TEST_F(Comm, ImpossibleSettingsAreRefusedAndLeaveTheLineAlone) {
    int cid = openLikeTheProgram();
    struct Case {
        const char* what;
        std::function<void(DCB&)> change;
        int expected;
    };
    const Case cases[] = {
        {"unknown baud rate", [](DCB& d) { d.BaudRate = 1234; }, IE_BAUDRATE},
        {"zero baud rate", [](DCB& d) { d.BaudRate = 0; }, IE_BAUDRATE},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }, IE_BYTESIZE},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, IE_BYTESIZE},
        {"parity 5", [](DCB& d) { d.Parity = 5; }, IE_DEFAULT},
        {"stop bits 3", [](DCB& d) { d.StopBits = 3; }, IE_DEFAULT},
        {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, IE_DEFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DCB dcb{};
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        dcb.Parity = EVENPARITY;  // a valid change that must not slip through either
        c.change(dcb);
        EXPECT_EQ(SetCommState(&dcb), c.expected);
        termios t = pty.lineSettings();
        EXPECT_EQ(cfgetospeed(&t), B600);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_FALSE(t.c_cflag & PARENB);
    }
    DCB other{};
    ASSERT_EQ(GetCommState(cid, &other), 0);
    other.Id = 2;  // COM3, not open
    EXPECT_LT(SetCommState(&other), 0);
    EXPECT_LT(SetCommState(nullptr), 0);
}

TEST_F(Comm, PortNames) {
    struct Case {
        const char* name;
        int expected;
    };
    const Case cases[] = {
        {"COM1", 0},         {"COM1:", 0},         {"com2:", 1},        {"Com3", 2},
        {"COM4:", 3},        {"COM5", IE_BADID},   {"COM0:", IE_BADID}, {"LPT1", IE_BADID},
        {"", IE_BADID},      {"COM1::", IE_BADID}, {"COM", IE_BADID},   {" COM1", IE_BADID},
        {"COM12", IE_BADID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        int cid = OpenComm(c.name, 256, 128);
        EXPECT_EQ(cid, c.expected);
        if (cid >= 0) {
            EXPECT_EQ(CloseComm(cid), 0);
        }
    }
    EXPECT_EQ(OpenComm(nullptr, 256, 128), IE_BADID);
}

TEST_F(Comm, APortCannotBeOpenedTwice) {
    ASSERT_EQ(OpenComm("COM1:", 256, 128), 0);
    EXPECT_EQ(OpenComm("com1", 256, 128), IE_OPEN);
    // Another holder of the device's lock, as another program would be.
    EXPECT_EQ(CloseComm(0), 0);
    int other = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OpenComm("COM1:", 256, 128), IE_OPEN);
    close(other);
    EXPECT_EQ(OpenComm("COM1:", 256, 128), 0) << "free again once the other holder is gone";
}

TEST_F(Comm, DevicesThatCannotServeAsAPort) {
    // A pipe and a plain file are never opened at all: opening them has
    // effects of their own (a pipe's reader sees its writer come and go).
    char dir[] = "/tmp/io-comm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    const std::string file = std::string(dir) + "/file";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    close(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    for (const char* device : {"/nonexistent/ttyUSB9", "/dev/null", fifo.c_str(), file.c_str()}) {
        SCOPED_TRACE(device);
        setenv("X10_COM2", device, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(OpenComm("COM2:", 256, 128), IE_HARDWARE);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(device), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        COMSTAT stat{};
        EXPECT_EQ(GetCommError(1, &stat), CE_MODE) << "nothing is open after the failure";
    }
    pollfd p{reader, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the pipe was opened";
    close(reader);
    unlink(fifo.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(Comm, ClosingPutsTheLineBackAsItWasFoundAndEndsExclusiveMode) {
    // A cooked, echoing line at 9600 baud, as a terminal device starts out.
    termios before = pty.lineSettings();
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_oflag |= OPOST;
    cfsetspeed(&before, B9600);
    pty.setLineSettings(before);

    int cid = openLikeTheProgram();
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.slaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the open port keeps unprivileged programs out";
    termios during = pty.lineSettings();
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B600));
    ASSERT_EQ(CloseComm(cid), 0);

    termios after = pty.lineSettings();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0)
        << "the line was left as the port set it";
    ASSERT_EQ(ioctl(pty.slaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "exclusive mode outlived the close";
}

TEST_F(Comm, FlushCommEmptiesTheReceiveQueueTheDriversAndTheDevicesAlike) {
    int cid = openLikeTheProgram();
    arrive({1, 2, 3});  // in the driver's queue
    ASSERT_EQ(queued(cid), 3);
    // And bytes still in the device, which the driver has not read yet: no
    // event loop runs until FlushComm.
    pty.sendToDevice({4, 5});
    ASSERT_EQ(pty.unread(), 2);

    EXPECT_EQ(FlushComm(cid, 1), 0);
    EXPECT_EQ(pty.unread(), 0) << "the device's input was not discarded";
    EXPECT_EQ(queued(cid), 0) << "the driver's input queue was not emptied";
    Bytes got(16);
    EXPECT_EQ(ReadComm(cid, got.data(), 16), 0);

    // What comes afterwards is read as usual.
    arrive({6});
    EXPECT_EQ(readAll(cid), (Bytes{6}));
}

TEST_F(Comm, FlushCommEmptiesTheTransmitQueue) {
    std::vector<int> flushes;
    platform::comm::setDeviceCalls({.flush = [&](int fd, int queues) {
        flushes.push_back(queues);
        return tcflush(fd, queues);
    }});
    // The far end has stopped the line with XOFF, so output stays queued.
    int cid = openWithOutputHeld();
    COMSTAT stat{};
    flushes.clear();

    EXPECT_EQ(FlushComm(cid, 0), 0);
    GetCommError(cid, &stat);
    EXPECT_EQ(stat.cbOutQue, 0) << "the driver's transmit queue was not emptied";
    EXPECT_EQ(flushes, std::vector<int>{TCOFLUSH}) << "what the device held was not discarded";
}

TEST_F(Comm, CloseCommFailsWhenTheDeviceWillNotDiscardOutputThatCannotLeave) {
    // Output held by XOFF, which the close gives a while and then discards.
    int cid = openWithOutputHeld();
    COMSTAT stat{};
    platform::comm::setDeviceCalls({.flush = [](int, int) {
        errno = EIO;
        return -1;
    }});
    EXPECT_LT(CloseComm(cid), 0);
    EXPECT_EQ(GetCommError(cid, &stat), CE_MODE) << "the port is closed all the same";
}

TEST_F(Comm, FlushCommFailsForAPortNotOpenAQueueThatIsNoneAndADeviceThatRefuses) {
    EXPECT_LT(FlushComm(0, 1), 0) << "no port is open";
    int cid = openLikeTheProgram();
    EXPECT_LT(FlushComm(cid, 2), 0) << "there is no queue 2";
    EXPECT_LT(FlushComm(cid, -1), 0);
    EXPECT_LT(FlushComm(4, 1), 0);
    platform::comm::setDeviceCalls({.flush = [](int, int) {
        errno = EIO;
        return -1;
    }});
    EXPECT_LT(FlushComm(cid, 1), 0);
    EXPECT_LT(FlushComm(cid, 0), 0);
}

TEST_F(Comm, ADeviceThatCannotDiscardWhatItHeldFailsSetCommState) {
    int cid = OpenComm("COM1:", 256, 128);
    ASSERT_EQ(cid, 0);
    DCB dcb{};
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    ASSERT_EQ(BuildCommDCB("COM1:600,n,8,1", &dcb), 0);
    platform::comm::setDeviceCalls({.flush = [](int, int) {
        errno = EIO;
        return -1;
    }});
    EXPECT_EQ(SetCommState(&dcb), IE_HARDWARE);
}

TEST_F(Comm, ClosingAndReopeningWorks) {
    int cid = openLikeTheProgram();
    EXPECT_EQ(CloseComm(cid), 0);
    EXPECT_LT(CloseComm(cid), 0) << "closed twice";
    cid = openLikeTheProgram();
    arrive({7, 8});
    EXPECT_EQ(readAll(cid), (Bytes{7, 8}));
}

TEST_F(Comm, ADeviceThatVanishesFailsCleanly) {
    int cid = openLikeTheProgram();
    arrive({0x10, 0x20, 0x30});
    pty.hangUp();
    // The loop keeps running with the device gone: a few passes, each of
    // which hands the hang-up to the driver's notifiers if they still watch.
    for (int i = 0; i < 20; i++) {
        QCoreApplication::processEvents();
    }

    // What had arrived can still be read; the error comes with it.
    unsigned char buffer[8] = {};
    EXPECT_EQ(ReadComm(cid, buffer, 2), -2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x10, 0x20}));
    COMSTAT stat{};
    EXPECT_TRUE(GetCommError(cid, &stat) & CE_IOE);
    EXPECT_EQ(stat.cbInQue, 1);
    EXPECT_EQ(ReadComm(cid, buffer, 8), 1);
    EXPECT_EQ(buffer[0], 0x30);
    EXPECT_EQ(ReadComm(cid, buffer, 8), 0);

    const unsigned char byte = 0x55;
    EXPECT_LT(WriteComm(cid, &byte, 1), 0);
    DCB dcb{};
    EXPECT_LT(GetCommState(cid, &dcb), 0);
    dcb.Id = static_cast<BYTE>(cid);
    dcb.BaudRate = 600;
    dcb.ByteSize = 8;
    EXPECT_LT(SetCommState(&dcb), 0);
    EXPECT_EQ(CloseComm(cid), 0);
}

TEST_F(Comm, WritingWhileTheFarEndGoesAwayFailsCleanly) {
    int cid = openLikeTheProgram();
    pty.hangUp();
    const unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_LT(WriteComm(cid, bytes, 4), 0);
    COMSTAT stat{};
    EXPECT_TRUE(GetCommError(cid, &stat) & CE_IOE);
    EXPECT_EQ(stat.cbOutQue, 0);
    EXPECT_EQ(CloseComm(cid), 0);
}

TEST_F(Comm, OutputTheDeviceCannotTakeYetWaitsInTheOutputQueue) {
    // The far end has stopped the line with XOFF, so the device takes nothing
    // and the queue of 128 bytes takes what it has room for. (A device that
    // fills up because nobody reads it would do, but a pseudo-terminal frees
    // room in the background at moments of its own.) A write the queue cannot
    // take whole gives the count it queued, negated.
    int cid = openWithOutputHeld();
    COMSTAT stat{};
    GetCommError(cid, &stat);
    const int held = stat.cbOutQue;
    ASSERT_GT(held, 0);
    ASSERT_LT(held, 128);
    unsigned char chunk[1000];
    for (size_t i = 0; i < sizeof chunk; i++) {
        chunk[i] = static_cast<unsigned char>(i * 7 % 251);
    }
    EXPECT_EQ(WriteComm(cid, chunk, sizeof chunk), -(128 - held))
        << "a short write was not negated, or the queue took more or less than its room";
    const unsigned char more = 0x5A;
    EXPECT_EQ(WriteComm(cid, &more, 1), 0) << "a full queue takes nothing";
    EXPECT_EQ(GetCommError(cid, &stat), CE_TXFULL);
    EXPECT_EQ(stat.cbOutQue, 128);

    // The far end lets the line go on (XON) and reads; the event loop hands
    // the queue to the device, in order: the bytes held before, then the
    // start of the chunk.
    Bytes queued(static_cast<size_t>(held), 0x55);
    queued.insert(queued.end(), chunk, chunk + (128 - held));
    pty.send({0x11});
    Bytes got;
    auto tail = [&] {
        return got.size() < queued.size() ? Bytes{} : Bytes(got.end() - 128, got.end());
    };
    EXPECT_TRUE(runEventsUntil(
        [&] {
            Bytes more = pty.drain();
            got.insert(got.end(), more.begin(), more.end());
            GetCommError(cid, &stat);
            return stat.cbOutQue == 0 && tail() == queued;
        },
        10000));
    EXPECT_TRUE(tail() == queued) << "bytes lost or out of order";
    EXPECT_EQ(GetCommError(cid, &stat), 0);
    EXPECT_EQ(stat.cbOutQue, 0);
}

TEST_F(Comm, IdsThatNameNoOpenPortGiveNegativeResults) {
    openLikeTheProgram();  // COM1 open, the others not
    for (int cid : {-1, 1, 3, 4, -32768, 255}) {
        SCOPED_TRACE("cid " + std::to_string(cid));
        unsigned char buffer[4] = {};
        EXPECT_LT(ReadComm(cid, buffer, 1), 0);
        EXPECT_LT(WriteComm(cid, buffer, 1), 0);
        EXPECT_LT(CloseComm(cid), 0);
        DCB dcb{};
        EXPECT_LT(GetCommState(cid, &dcb), 0);
        COMSTAT stat;
        std::memset(&stat, 0xFF, sizeof stat);
        EXPECT_EQ(GetCommError(cid, &stat), CE_MODE);
        EXPECT_EQ(stat.cbInQue, 0);
        EXPECT_EQ(stat.cbOutQue, 0);
        EXPECT_EQ(GetCommError(cid, nullptr), CE_MODE);
    }
}

TEST_F(Comm, SettingUpTheLineDiscardsWhatTheDeviceHeldFromBefore) {
    termios raw = pty.lineSettings();
    cfmakeraw(&raw);
    pty.setLineSettings(raw);
    std::vector<int> flushes;
    platform::comm::setDeviceCalls({.flush = [&](int fd, int queues) {
        flushes.push_back(queues);
        return tcflush(fd, queues);
    }});
    int cid = OpenComm("COM1:", 256, 128);
    ASSERT_EQ(cid, 0);
    // Received before the line was set up: no event loop runs meanwhile, so
    // the bytes wait on the device.
    pty.sendToDevice({0x55, 0xAA, 0x55});
    ASSERT_EQ(pty.unread(), 3);

    DCB dcb{};
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    ASSERT_EQ(BuildCommDCB("COM1:600,n,8,1", &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
    EXPECT_EQ(pty.unread(), 0) << "input from before the set-up is still on the device";
    EXPECT_EQ(flushes, std::vector<int>{TCIOFLUSH}) << "input and output both go";
    EXPECT_EQ(queued(cid), 0);

    arrive({0x01, 0x02});
    EXPECT_EQ(readAll(cid), (Bytes{0x01, 0x02})) << "what comes after is kept";
}

TEST_F(Comm, TheDeviceIsGivenEveryLineFieldOfTheDcb) {
    // A pseudo-terminal forces itself to 8 data bits without parity, so what
    // the driver hands to the device is looked at on its way there.
    std::vector<termios> given;
    platform::comm::setDeviceCalls({.setLine = [&](int fd, int when, const termios* t) {
        given.push_back(*t);
        return tcsetattr(fd, when, t);
    }});
    int cid = OpenComm("COM1:", 256, 128);
    ASSERT_EQ(cid, 0);
    DCB dcb{};
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    ASSERT_EQ(BuildCommDCB("2400,e,7,2", &dcb), 0);
    dcb.fOutX = 1;
    dcb.fInX = 1;
    ASSERT_EQ(SetCommState(&dcb), 0);
    ASSERT_EQ(given.size(), 1u);
    const termios& t = given[0];
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), static_cast<tcflag_t>(PARENB));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) << "raw";
}

TEST_F(Comm, ADeviceThatRefusesTheSettingsFailsSetCommStateAndKeepsTheOldOnes) {
    int cid = openLikeTheProgram();
    platform::comm::setDeviceCalls({.setLine = [](int, int, const termios*) {
        errno = EIO;
        return -1;
    }});
    DCB dcb{};
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    dcb.BaudRate = 9600;
    dcb.fNull = 1;
    EXPECT_LT(SetCommState(&dcb), 0);
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    EXPECT_EQ(dcb.BaudRate, 600);
    EXPECT_EQ(dcb.fNull, 0);
    arrive({0x00, 0x01});
    EXPECT_EQ(readAll(cid), (Bytes{0x00, 0x01})) << "NUL bytes still kept";
}

TEST_F(Comm, APortKeepsItsLastDcbAcrossCloseAndOpen) {
    int cid = openLikeTheProgram();
    DCB dcb{};
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    dcb.fNull = 1;
    dcb.XonLim = 77;  // a field the device does not hold
    ASSERT_EQ(SetCommState(&dcb), 0);
    ASSERT_EQ(CloseComm(cid), 0);

    // COM2 is another port with a DCB of its own.
    cid = OpenComm("COM2", 256, 128);
    ASSERT_EQ(cid, 1);
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    EXPECT_EQ(dcb.fNull, 0);
    EXPECT_EQ(dcb.XonLim, 0);
    ASSERT_EQ(CloseComm(cid), 0);

    // The close put the line back as the first open found it; a raw line,
    // as another program may leave it, lets every byte through at once.
    termios raw = pty.lineSettings();
    cfmakeraw(&raw);
    pty.setLineSettings(raw);
    cid = OpenComm("COM1", 256, 128);
    ASSERT_EQ(cid, 0);
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    EXPECT_EQ(dcb.Id, 0);
    EXPECT_EQ(dcb.fNull, 1);
    EXPECT_EQ(dcb.XonLim, 77);
    // Stripping NUL bytes goes on before any SetCommState.
    arrive({0x01, 0x00, 0x02});
    EXPECT_EQ(readAll(cid), (Bytes{0x01, 0x02}));
    ASSERT_EQ(CloseComm(cid), 0);

    // A new process starts afresh.
    platform::comm::closeAll();
    ASSERT_EQ(OpenComm("COM1", 256, 128), 0);
    ASSERT_EQ(GetCommState(0, &dcb), 0);
    EXPECT_EQ(dcb.fNull, 0);
    EXPECT_EQ(dcb.XonLim, 0);
}

// A line that cannot send: the far end never reads, or it has stopped the
// line with XOFF. Only XOFF holds a pseudo-terminal for good: one that nobody
// reads may still make room for a little more as the kernel moves what it
// holds along, so whether anything is left to discard at the close is up to
// the kernel there.
struct StuckCase {
    const char* name;
    bool byXoff;
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckLine : public Comm, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckLine, CloseCommReturnsAndDiscardsTheOutput) {
    std::vector<int> flushes;
    platform::comm::setDeviceCalls({.flush = [&](int fd, int queues) {
        flushes.push_back(queues);
        return tcflush(fd, queues);
    }});
    int cid = openLikeTheProgram();
    unsigned char chunk[512] = {};
    if (GetParam().byXoff) {
        DCB dcb{};
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        dcb.fOutX = 1;
        ASSERT_EQ(SetCommState(&dcb), 0);
        pty.send({0x13});
        // Once the XOFF has stopped the line, output stays in the driver's queue.
        COMSTAT stat{};
        ASSERT_TRUE(runEventsUntil([&] {
            pty.drain();
            WriteComm(cid, chunk, 1);
            GetCommError(cid, &stat);
            return stat.cbOutQue > 0;
        }));
    }
    int result = 0;
    for (int round = 0; round < 20000 && result >= 0; round++) {
        result = WriteComm(cid, chunk, sizeof chunk);
    }
    ASSERT_LT(result, 0) << "the output queue never filled";
    flushes.clear();

    // Should the close wait for the line, this frees the line after a while,
    // so that the test fails on the time rather than hanging.
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return closed; })) {
            return;
        }
        do {
            lock.unlock();
            if (GetParam().byXoff) {
                pty.send({0x11});
            }
            pty.drain();
            lock.lock();
        } while (!changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return closed; }));
    });
    auto start = std::chrono::steady_clock::now();
    int closeResult = CloseComm(cid);
    auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    changed.notify_all();
    rescue.join();

    EXPECT_EQ(closeResult, 0);
    EXPECT_LT(took, std::chrono::seconds(10)) << "the close waited for a line that cannot send";
    if (GetParam().byXoff) {
        EXPECT_EQ(flushes, std::vector<int>{TCOFLUSH}) << "what the device holds is not discarded";
    }
    EXPECT_EQ(OpenComm("COM1:", 256, 128), 0) << "closed";
}

INSTANTIATE_TEST_SUITE_P(Table, StuckLine,
                         ::testing::Values(StuckCase{"FarEndNeverReads", false},
                                           StuckCase{"StoppedByXoff", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Comm, OutputThatLeavesIsNotDiscardedAtClose) {
    std::vector<int> flushes;
    int cid = openLikeTheProgram();
    platform::comm::setDeviceCalls({.flush = [&](int fd, int queues) {
        flushes.push_back(queues);
        return tcflush(fd, queues);
    }});
    const Bytes bytes = {0x01, 0x02, 0x03};
    ASSERT_EQ(WriteComm(cid, bytes.data(), 3), 3);
    EXPECT_EQ(CloseComm(cid), 0);
    EXPECT_TRUE(flushes.empty());
    EXPECT_EQ(pty.receive(3, 10000), bytes);
}

TEST_F(Comm, LockAndExclusiveModeFailuresAreReportedAsWhatTheyAre) {
    auto failWith = [](int error) {
        return [error](auto...) {
            errno = error;
            return -1;
        };
    };
    struct Case {
        const char* what;
        platform::comm::DeviceCalls calls;
        int expected;
        const char* said;  // in the line on standard error
    };
    const Case cases[] = {
        {"another program holds the lock",
         {.lock = failWith(EWOULDBLOCK)},
         IE_OPEN,
         "in use by another program"},
        {"the system has no locks left",
         {.lock = failWith(ENOLCK)},
         IE_HARDWARE,
         "No locks available"},
        {"exclusive mode refused", {.exclusive = failWith(EIO)}, IE_HARDWARE, "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::comm::setDeviceCalls(c.calls);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(OpenComm("COM1:", 256, 128), c.expected);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.expected != IE_OPEN) {
            EXPECT_EQ(said.find("in use"), std::string::npos) << said;
        }
        COMSTAT stat{};
        EXPECT_EQ(GetCommError(0, &stat), CE_MODE) << "nothing is open after the failure";
        // The device was closed, and its lock with it.
        ASSERT_NO_FATAL_FAILURE(testsupport::expectDeviceLockFree(pty.path()));
    }
    platform::comm::setDeviceCalls({});
    EXPECT_EQ(OpenComm("COM1:", 256, 128), 0);
}

class LineErrors : public Comm {
  protected:
    void SetUp() override {
        Comm::SetUp();
        // Errors counted before the port was opened are not the port's.
        counts = {3, 3, 3, 3, 3};
        platform::comm::setDeviceCalls(
            {.errorCounts = [this](int, platform::comm::LineErrorCounts* c) {
                if (!keepsCounts) {
                    errno = EINVAL;
                    return -1;
                }
                *c = counts;
                return 0;
            }});
    }
    platform::comm::LineErrorCounts counts;
    bool keepsCounts = true;
};

TEST_F(LineErrors, EachCountThatGrowsIsReportedOnce) {
    struct Case {
        const char* what;
        uint32_t platform::comm::LineErrorCounts::*count;
        WORD bit;
    };
    const Case cases[] = {
        {"overrun", &platform::comm::LineErrorCounts::overrun, 0x0002},
        {"framing error", &platform::comm::LineErrorCounts::frame, 0x0008},
        {"parity error", &platform::comm::LineErrorCounts::parity, 0x0004},
        {"break", &platform::comm::LineErrorCounts::brk, 0x0010},
        {"kernel buffer overrun", &platform::comm::LineErrorCounts::bufOverrun, 0x0001},
    };
    int cid = openLikeTheProgram();
    COMSTAT stat{};
    EXPECT_EQ(GetCommError(cid, &stat), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        counts.*c.count += 2;
        EXPECT_EQ(GetCommError(cid, &stat), c.bit);
        EXPECT_EQ(GetCommError(cid, &stat), 0) << "cleared once reported";
    }
    counts.overrun++;
    counts.frame++;
    counts.parity++;
    EXPECT_EQ(GetCommError(cid, &stat), 0x0002 | 0x0008 | 0x0004);
}

TEST_F(LineErrors, ReadsAreNegatedWhileALineErrorIsPending) {
    int cid = openLikeTheProgram();
    arrive({0x05, 0x06, 0x07});
    counts.frame++;
    unsigned char buffer[4] = {};
    EXPECT_EQ(ReadComm(cid, buffer, 2), -2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x05, 0x06}));
    COMSTAT stat{};
    EXPECT_EQ(GetCommError(cid, &stat), CE_FRAME);
    EXPECT_EQ(ReadComm(cid, buffer, 4), 1);
    EXPECT_EQ(buffer[0], 0x07);
}

TEST_F(LineErrors, ADeviceWithoutCountsReportsNone) {
    keepsCounts = false;
    int cid = openLikeTheProgram();
    arrive({0x05});
    COMSTAT stat{};
    EXPECT_EQ(GetCommError(cid, &stat), 0);
    EXPECT_EQ(stat.cbInQue, 1);
    // Counts that appear later are only a starting point.
    keepsCounts = true;
    EXPECT_EQ(GetCommError(cid, &stat), 0);
    counts.parity++;
    EXPECT_EQ(GetCommError(cid, &stat), CE_RXPARITY);
}

}  // namespace

// The window's COM1 is the virtual port a daemon serves, when it serves one:
// the link in the user's runtime directory, its lock held. Without the lock
// held (a daemon that died) platform.ini's device is opened; the environment
// comes before both.
class ServedPort : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/io-served-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        std::filesystem::create_directories(dir / "runtime" / "x10");
        std::filesystem::create_directories(dir / "profile");
        std::ofstream(dir / "profile" / "platform.ini") << "[Ports]\nCOM1=" << ini.path() << "\n";
        for (const char* name : {"X10_COM1", "X10_COM2", "X10_COM3", "X10_COM4"}) {
            unsetenv(name);
        }
        setenv("X10_PROFILE_DIR", (dir / "profile").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
        std::filesystem::create_symlink(served.path(), dir / "runtime" / "x10" / "COM1");
        lock = ::open((dir / "runtime" / "x10" / "COM1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0644);
        ASSERT_GE(lock, 0);
    }
    void TearDown() override {
        platform::comm::closeAll();
        ::close(lock);
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(dir);
    }

    // Which of the two pseudo-terminals COM1 opens: the one that receives
    // the byte written to it.
    std::string opened() {
        int cid = OpenComm("COM1", 256, 128);
        EXPECT_GE(cid, 0);
        unsigned char byte = 0x5A;
        EXPECT_EQ(WriteComm(cid, &byte, 1), 1);
        std::string which;
        if (served.receive(1, 2000) == Bytes{0x5A}) {
            which = "served";
        } else if (ini.receive(1, 2000) == Bytes{0x5A}) {
            which = "platform.ini";
        } else if (env.receive(1, 2000) == Bytes{0x5A}) {
            which = "environment";
        }
        CloseComm(cid);
        return which;
    }

    std::filesystem::path dir;
    PtyPair served, ini, env;
    int lock = -1;
};

TEST_F(ServedPort, TheServedVirtualPortComesBeforePlatformIniAndAfterTheEnvironment) {
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(opened(), "served");

    setenv("X10_COM1", env.path().c_str(), 1);
    EXPECT_EQ(opened(), "environment");
    unsetenv("X10_COM1");

    ASSERT_EQ(::flock(lock, LOCK_UN), 0);  // its daemon gone
    EXPECT_EQ(opened(), "platform.ini");
}

TEST_F(ServedPort, ALinkToWhatIsNoPseudoTerminalIsPassedOver) {
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::filesystem::path link = dir / "runtime" / "x10" / "COM1";
    // A character device, and no pseudo-terminal.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/null", link);
    EXPECT_EQ(opened(), "platform.ini");
}
