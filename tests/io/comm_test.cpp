// The communications driver on real pseudo-terminals: bytes both ways, the
// input queue filled by the event loop, overflow, line settings, port names,
// open failures, a device that vanishes, and ids that name no open port.
#include "comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <thread>

#include "support/pty.h"
#include "win16.h"

using testsupport::Bytes;
using testsupport::PtyPair;

namespace {

// Runs Qt's event loop until done() holds or a generous time has passed.
bool runEventsUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    void TearDown() override { platform::comm::closeAll(); }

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
    EXPECT_EQ(pty.receive(bytes.size()), bytes);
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
    for (int i = 0; i < 3000 && count == 0; i++) {
        count = queued(cid);
        if (count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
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

TEST_F(Comm, OpeningAloneLeavesTheLineRawAt600Baud8N1) {
    ASSERT_EQ(OpenComm("COM1", 256, 128), 0);
    expectRaw600Baud8N1(pty.lineSettings());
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
    for (const char* device : {"/nonexistent/ttyUSB9", "/dev/null"}) {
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
    // The loop keeps running with the device gone.
    for (int i = 0; i < 20; i++) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    int cid = openLikeTheProgram(256, 128);
    Bytes accepted;
    unsigned char chunk[1000];
    int taken = 0;
    // Nobody reads the far end, so the device fills up and the queue takes the rest.
    for (int round = 0; round < 20000; round++) {
        for (size_t i = 0; i < sizeof chunk; i++) {
            chunk[i] = static_cast<unsigned char>((accepted.size() + i) * 7 % 251);
        }
        taken = WriteComm(cid, chunk, sizeof chunk);
        ASSERT_GE(taken, 0);
        accepted.insert(accepted.end(), chunk, chunk + taken);
        if (taken < static_cast<int>(sizeof chunk)) {
            break;
        }
    }
    ASSERT_LT(taken, static_cast<int>(sizeof chunk)) << "the device never filled up";
    COMSTAT stat{};
    EXPECT_EQ(GetCommError(cid, &stat), CE_TXFULL);
    EXPECT_EQ(stat.cbOutQue, 128);

    // The far end reads; the event loop hands the queue to the device.
    Bytes got;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            Bytes more = pty.drain();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= accepted.size();
        },
        10000));
    EXPECT_EQ(got.size(), accepted.size());
    EXPECT_TRUE(got == accepted) << "bytes lost or out of order";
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

}  // namespace
