// The real window on x10d's virtual port: x10d in a process of its own on
// the simulated interface, the window in this one with no port set up,
// finding the port x10d serves. In monitor mode it logs the command that
// another client of x10d sent, as for another controller on the line.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pty_server.h"
#include "support/child.h"
#include "support/frames.h"
#include "support/monitor.h"
#include "support/process.h"
#include "support/socket_client.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::SocketClient;

namespace {

class WindowOnDaemon : public testsupport::MonitorFixture {
  protected:
    void SetUp() override {
        // The main window alone: its port is the one x10d serves.
        testsupport::MainWindowFixture::SetUp();
        pollPort = true;
        char pattern[] = "/tmp/x10-window-daemon-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work = pattern;
        fs::create_directories(work / "runtime");
        fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);

        startSimulator();

        {
            std::ofstream ini(profilePath(), std::ios::binary);
            ini << "[Interface]\nPort=COM1:\n[Units]\nA1=\n[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n";
        }
        startDaemon();
        ASSERT_TRUE(eventually([&] { return fs::is_symlink(work / "runtime" / "x10" / "COM1"); }))
            << "x10d served no virtual port";
        unsetenv("X10_COM1");
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);

        testsupport::clearUnitTable();
        addUnit(0, 1, 1);
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
        ASSERT_EQ(OpenAndSetCommPort(hInst, CommInUse), 1);
        // As start-up does with the port open: the clock asked for, its
        // reply giving the base house code.
        clock_upload = 0;
        request_x10_time();
    }

    void TearDown() override {
        testsupport::MonitorFixture::TearDown();
        if (daemon) {
            daemon->signal(SIGTERM);
            daemon->waitExit();
            daemon.reset();
        }
        simulator.reset();
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(work);
    }

    // The simulated interface at work/tty: answering at once, its clock on
    // Wednesday 13:45, base house code C.
    void startSimulator() {
        cp290sim::PtyServer::Options o;
        o.linkPath = (work / "tty").string();
        o.fast = true;
        o.model.startTime = cp290sim::ClockTime{13, 45, 0, 0x04};
        o.model.baseHouse = 2;
        simulator = std::make_unique<cp290sim::PtyServer>(o);
    }

    void startDaemon() {
        daemon = std::make_unique<testsupport::Process>(
            std::vector<std::string>{X10D_BINARY, "--state", (work / "state").string()},
            std::vector<std::string>{
                "PATH=/usr/bin:/bin",
                "HOME=" + work.string(),
                "X10_PROFILE_DIR=" + profilePath().parent_path().string(),
                "XDG_RUNTIME_DIR=" + (work / "runtime").string(),
                "X10_COM1=" + (work / "tty").string(),
                "TZ=UTC",
            },
            work / "x10d.log");
        ASSERT_GT(daemon->pid(), 0) << "x10d did not start";
    }

    fs::path work;
    std::unique_ptr<cp290sim::PtyServer> simulator;
    std::unique_ptr<testsupport::Process> daemon;
};

}  // namespace

TEST_F(WindowOnDaemon, StartUpTakesTheInterfacesBaseHouseCodeThroughX10d) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }));
    EXPECT_EQ(hcode, 2);  // C, the simulator's
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(simulator->waitForReceived(17, 20s));
    EXPECT_EQ(simulator->receivedBytes(), testsupport::frame({0x04}));
}

TEST_F(WindowOnDaemon, TheMonitorLogsTheCommandAnotherClientSent) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }));
    state[0] = 0x0001;  // A1 believed on
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    simulator->clearReceived();
    // x10ctl as a user runs it beside the window: it finds x10d by itself.
    testsupport::Child x10ctl(X10CTL_BINARY, {"off", "A1"});
    std::string said = x10ctl.readAll(20s);
    EXPECT_EQ(x10ctl.wait(), 0) << said;
    ASSERT_TRUE(simulator->waitForReceived(22, 20s));
    EXPECT_EQ(simulator->receivedBytes(), testsupport::frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3}));
    ASSERT_TRUE(pump([] { return TotalEvents >= 1; })) << "the monitor logged nothing";
    EXPECT_NE(newest().find("House A, Unit(1), Off"), std::string::npos) << newest();
    SendMessage(hWnd, WM_COMMAND, IDM_BACK, 0);
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    EXPECT_EQ(InMonitor, 0);
    EXPECT_EQ(state[0], 0x0000) << "A1 is believed off after the report";
}

TEST_F(WindowOnDaemon, ARequestBehindAnAllLampsFadeGetsNoResponseAndNeverReachesTheLine) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }));
    ASSERT_TRUE(boxes.empty());
    simulator->setLate(2500ms);
    simulator->clearReceived();
    SocketClient client((work / "runtime" / "x10" / "COM1.sock").string());
    ASSERT_TRUE(client.connected());
    client.send(R"({"id":1,"command":"all-lamps-fade","house":"A"})"
                "\n");
    ASSERT_TRUE(simulator->waitForReceived(22, 20s));
    // The window's On of A1, as its menu command sends it, waiting 2 s.
    directcommand(2, 0, 0x8000, 0);
    GetDir(2000);
    ASSERT_TRUE(pump([&] { return !boxes.empty(); }, 20000)) << "no box";
    EXPECT_EQ(boxes[0].text, "No response from X10, check COM Port (Interface Menu)");
    EXPECT_EQ(client.readLineWith("\"ok\""), R"({"id":1,"ok":true,"result":{}})");

    simulator->setLate(0ms);
    client.send(R"({"id":2,"command":"on","units":["A1"]})"
                "\n");
    EXPECT_EQ(client.readLineWith("\"ok\""), R"({"id":2,"ok":true,"result":{}})");
    // The fade, then x10ctl's On: the window's own never went out.
    EXPECT_TRUE(simulator->waitForReceived(44, 20s));
    testsupport::Bytes both = testsupport::frame({0x01, 0x04, 0x60, 0xFF, 0xFF, 0x62});
    testsupport::Bytes on = testsupport::frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2});
    both.insert(both.end(), on.begin(), on.end());
    EXPECT_EQ(simulator->receivedBytes(), both);
}

TEST_F(WindowOnDaemon, TheLinePulledWhileTheWindowWaitsThenPutBack) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }));
    SocketClient client((work / "runtime" / "x10" / "COM1.sock").string());
    ASSERT_TRUE(client.connected());
    simulator->setSilent(true);
    simulator->clearReceived();
    directcommand(2, 0, 0x8000, 0);
    GetDir(2000);
    ASSERT_TRUE(simulator->waitForReceived(22, 20s));
    simulator.reset();  // the adapter pulled out
    ASSERT_TRUE(pump([&] { return !boxes.empty(); }, 20000)) << "no box";
    EXPECT_EQ(boxes[0].text, "No response from X10, check COM Port (Interface Menu)");
    client.send(R"({"id":1,"command":"off","units":["A1"]})"
                "\n");
    std::string down = client.readLineWith("\"ok\"", 1500ms);
    EXPECT_EQ(down.rfind(R"({"id":1,"ok":false,"error":{"code":"line-down")", 0), 0u) << down;

    startSimulator();  // put back at the same path
    // Once x10d has the line again, x10ctl and the window are answered.
    std::string again;
    ASSERT_TRUE(eventually(
        [&] {
            client.send(R"({"id":2,"command":"on","units":["A1"]})"
                        "\n");
            again = client.readLineWith("\"id\":2");
            return again == R"({"id":2,"ok":true,"result":{}})";
        },
        20s))
        << again;
    boxes.clear();
    directcommand(3, 0, 0x8000, 0);
    GetDir(2000);
    ASSERT_TRUE(pump([] { return expecting == 0; }, 20000));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
}

TEST_F(WindowOnDaemon, TheLinesReportsReachTheMonitorAndASubscriberEachOnce) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }));
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    SocketClient watcher((work / "runtime" / "x10" / "COM1.sock").string());
    ASSERT_TRUE(watcher.connected());
    watcher.send(R"({"id":"s","command":"subscribe"})"
                 "\n");
    ASSERT_EQ(watcher.readLineWith("\"id\":\"s\""), R"({"id":"s","ok":true,"result":{}})");

    // Other controllers on the line: A1 On, B2 Off, C3 Dim, then A16 On.
    simulator->sendReport(0, 2, 0x8000);
    simulator->sendReport(1, 3, 0x4000);
    simulator->sendReport(2, 4, 0x2000);
    simulator->sendReport(0, 2, 0x0001);
    ASSERT_TRUE(pump([] { return TotalEvents >= 4; })) << TotalEvents;
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    EXPECT_EQ(TotalEvents, 4);
    EXPECT_NE(row(0).find("House A, Unit(1), On"), std::string::npos) << row(0);
    EXPECT_NE(row(1).find("House B, Unit(2), Off"), std::string::npos) << row(1);
    EXPECT_NE(row(2).find("House C, Unit(3), Dim"), std::string::npos) << row(2);
    EXPECT_NE(row(3).find("House A, Unit(16), On"), std::string::npos) << row(3);

    const char* raws[] = {"01 62 00 80 00 E2", "01 E3 00 40 00 23", "01 24 00 20 00 44",
                          "01 62 01 00 00 63"};
    for (const char* raw : raws) {
        std::string line = watcher.readLineWith("\"event\":\"report\"");
        EXPECT_NE(line.find(std::string("\"raw\":\"") + raw + "\""), std::string::npos)
            << line << " is not " << raw;
    }
}

TEST_F(WindowOnDaemon, OnForTheSelectedUnitReachesTheLineAndItsIconIsOn) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }));
    simulator->clearReceived();
    curr_unit = 0;  // A1 selected
    SendMessage(hWnd, WM_COMMAND, IDM_ON, 0);
    ASSERT_TRUE(pump([] { return expecting == 0; }, 20000));
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(simulator->waitForReceived(22, 20s));
    EXPECT_EQ(simulator->receivedBytes(), testsupport::frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(state[0] & 0x0001, 0x0001) << "A1 is believed on";
}

TEST_F(WindowOnDaemon, AWindowKilledInItsExchangeLeavesThePortToTheNextWindow) {
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }));
    // This window lets the port go; another copy of X10 takes it, asks for
    // the clock and is killed while the interface holds its answer back.
    CloseComm(cid);
    cid = -1;
    simulator->setLate(60s);
    simulator->clearReceived();
    const size_t sentBefore = simulator->sentBytes().size();
    {
        testsupport::Child killed(X10_BINARY);
        ASSERT_TRUE(simulator->waitForReceived(17, 20s)) << "the killed window's clock request";
        EXPECT_EQ(simulator->receivedBytes(), testsupport::frame({0x04}));
        EXPECT_EQ(simulator->sentBytes().size(), sentBefore) << "the answer was held back";
        killed.kill();
    }
    // x10d answers x10ctl; its frame follows the dead window's on the line.
    simulator->setLate(0ms);
    simulator->releaseLate();
    testsupport::Child x10ctl(X10CTL_BINARY, {"off", "A1"});
    std::string said = x10ctl.readAll(20s);
    EXPECT_EQ(x10ctl.wait(), 0) << said;
    ASSERT_TRUE(simulator->waitForReceived(17 + 22, 20s));

    // The next window opens the port (a fresh one: the killed window left
    // its exclusive flag on the old) and is answered.
    hcode = -1;
    ASSERT_TRUE(eventually([] { return OpenAndSetCommPort(hInst, CommInUse) == 1; }))
        << "the next window cannot open the port";
    clock_upload = 0;
    request_x10_time();
    ASSERT_TRUE(pump([] { return expecting == 0 && hcode >= 0; }, 20000));
    EXPECT_EQ(hcode, 2);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
}
