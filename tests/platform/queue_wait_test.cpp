// The wait of PeekMessage in a loop that polls: on a quiet line it wakes only
// a few times a second, yet every source such a loop looks at ends the wait
// the moment it has something (a byte or a hang-up on the serial line, a due
// timer, a message a Qt callback posts, the quit request, input from the
// window system, the window restored), and what that event queued is handed
// out by the very call that waited. A look right after a message was handed
// out does not wait at all.
#include <QAbstractEventDispatcher>
#include <QInputDevice>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "platform_test.h"
#include "support/pty.h"

using namespace platformtest;

namespace {

// What the loop polls with: its window, and COM1 on a pseudo-terminal.
struct Scene {
    HWND hwnd;
    int cid;
    testsupport::PtyPair& pty;
};

WORD queuedBytes(int cid) {
    COMSTAT stat{};
    GetCommError(cid, &stat);
    return stat.cbInQue;
}

// A timer of the test's own that says whether it fired; it goes with the
// test, so it cannot fire into a later one.
class Alarm {
  public:
    explicit Alarm(int ms) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { fired_ = true; });
        timer_.start(ms);
    }
    bool fired() const { return fired_; }

  private:
    QTimer timer_;
    bool fired_ = false;
};

// What one PeekMessage that waited gave, and how its wait ended.
struct Look {
    BOOL got = FALSE;
    MSG msg{};
    long yields = 0;              // waits it made: 1 when it waited once
    bool safetyNetFired = false;  // no event ended the wait within ten seconds
};

// A shown window and COM1 open on a pseudo-terminal whose far end is quiet,
// as the program's loop has them while it waits for a reply or monitors.
class QueueWaitTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        setenv("X10_COM1", pty.path().c_str(), 1);
        setenv("X10_PROFILE_DIR", "/nonexistent/queue-wait-test", 1);  // no platform.ini
        hwnd = makeShownWindow();
        cid = OpenComm("COM1", 256, 128);
        ASSERT_GE(cid, 0);
        DCB dcb{};
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        ASSERT_EQ(BuildCommDCB("COM1:600,n,8,1", &dcb), 0);
        ASSERT_EQ(SetCommState(&dcb), 0);
        drain();
        clearReceived();
    }

    Scene scene() { return Scene{hwnd, cid, pty}; }

    // One PeekMessage on an empty queue that waits, with the yield made a
    // minute long so that only an event can end it before the safety net
    // does, after ten seconds. `atWait` runs once, as the wait begins. Looks
    // that return at once without waiting (Qt had an event pending) are made
    // again until one waits or hands out a message.
    static Look lookOnce(const std::function<void()>& atWait = nullptr) {
        platform::testing::setYieldPeriod(60000);
        Alarm safetyNet(10000);
        bool begun = false;
        auto connection = QObject::connect(QAbstractEventDispatcher::instance(),
                                           &QAbstractEventDispatcher::aboutToBlock, [&] {
                                               if (!begun && atWait) {
                                                   atWait();
                                               }
                                               begun = true;
                                           });
        Look look;
        const long before = platform::testing::yieldCount();
        do {
            look.got = PeekMessage(&look.msg, nullptr, 0, 0, PM_REMOVE);
        } while (!look.got && platform::testing::yieldCount() == before && !safetyNet.fired());
        look.yields = platform::testing::yieldCount() - before;
        look.safetyNetFired = safetyNet.fired();
        QObject::disconnect(connection);
        return look;
    }

    testsupport::PtyPair pty;
    HWND hwnd = nullptr;
    int cid = -1;
};

TEST_F(QueueWaitTest, APollingLoopOnAQuietLineWakesOnlyAFewTimesASecond) {
    // The program's loop in monitor mode, for one second of wall time:
    // PeekMessage, and the serial count whenever it finds nothing. A loaded
    // machine makes fewer passes, never more.
    Alarm safetyNet(10000);
    const long before = platform::testing::yieldCount();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int passes = 0;
    MSG msg;
    while (std::chrono::steady_clock::now() < end && !safetyNet.fired()) {
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessage(&msg);
        } else {
            queuedBytes(cid);
        }
        ++passes;
    }
    const long yields = platform::testing::yieldCount() - before;
    // The yield period ends a wait that no event ends: the loop goes round.
    EXPECT_FALSE(safetyNet.fired());
    EXPECT_GE(yields, 1);
    // A 10 ms yield wakes a hundred times a second; a line or a device that
    // kept waking the loop, thousands.
    EXPECT_LT(yields, 30);
    EXPECT_LT(passes, 60);
}

// A source of events: what it does before the look and as the wait begins,
// the message the look must hand out (0: none, only what the caller polls
// besides the queue has changed), and what must hold afterwards.
struct SourceCase {
    std::string name;
    std::function<void(Scene&)> before;  // may be empty
    std::function<void(Scene&)> atWait;  // may be empty
    UINT message;
    WPARAM wParam;
    std::function<void(Scene&)> after;  // may be empty
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class SourceTest : public QueueWaitTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceTest, EndsTheWaitAndWhatItQueuedIsHandedOutByThatCall) {
    const SourceCase& c = GetParam();
    Scene s = scene();
    if (c.before) {
        c.before(s);
    }
    Look look = lookOnce(c.atWait ? [&] { c.atWait(s); } : std::function<void()>());
    EXPECT_FALSE(look.safetyNetFired) << "only the safety net ended the wait";
    EXPECT_EQ(look.yields, 1);
    if (c.message == 0) {
        EXPECT_FALSE(look.got) << "handed out message " << look.msg.message;
    } else {
        ASSERT_TRUE(look.got);
        EXPECT_EQ(look.msg.message, c.message);
        EXPECT_EQ(look.msg.wParam, c.wParam);
    }
    if (c.after) {
        c.after(s);
    }
}

// Qt callbacks of the test's own, as a timer of Qt's (a script's step, say)
// runs them during the wait.
void inQtCallback(int ms, std::function<void()> f) {
    QTimer::singleShot(ms, std::move(f));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceTest,
    ::testing::Values(
        SourceCase{"a byte on the serial line", nullptr, [](Scene& s) { s.pty.send({0x5A}); }, 0, 0,
                   [](Scene& s) {
                       unsigned char b = 0;
                       EXPECT_EQ(ReadComm(s.cid, &b, 1), 1);
                       EXPECT_EQ(b, 0x5A);
                   }},
        SourceCase{"the serial device hanging up", nullptr, [](Scene& s) { s.pty.hangUp(); }, 0, 0,
                   [](Scene& s) {
                       COMSTAT stat{};
                       EXPECT_TRUE(GetCommError(s.cid, &stat) & CE_IOE);
                   }},
        SourceCase{"a timer falling due",
                   [](Scene& s) { ASSERT_EQ(SetTimer(s.hwnd, 5, 30, nullptr), 5u); }, nullptr,
                   WM_TIMER, 5, nullptr},
        SourceCase{"a message posted by a Qt callback",
                   [](Scene& s) {
                       HWND h = s.hwnd;
                       inQtCallback(30, [h] { PostMessage(h, WM_USER + 7, 7, 0); });
                   },
                   nullptr, WM_USER + 7, 7, nullptr},
        SourceCase{"the quit request made by a Qt callback",
                   [](Scene&) { inQtCallback(30, [] { PostQuitMessage(9); }); }, nullptr, WM_QUIT,
                   9, nullptr},
        SourceCase{"the window restored",
                   [](Scene& s) {
                       ShowWindow(s.hwnd, SW_MINIMIZE);
                       ASSERT_TRUE(IsIconic(s.hwnd));
                       MSG m;
                       while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
                           DispatchMessage(&m);
                       }
                       QWidget* frame = topWidget(s.hwnd);
                       inQtCallback(30, [frame] { frame->showNormal(); });
                   },
                   nullptr, WM_PAINT, 0, [](Scene& s) { EXPECT_FALSE(IsIconic(s.hwnd)); }}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return caseName(info.param.name); });

// A key pressed while the loop waits reaches the platform the way a platform
// plugin delivers input: from a thread of its own, through the window system
// queue, which wakes the loop's thread.
TEST_F(QueueWaitTest, InputFromTheWindowSystemEndsTheWaitAsAKeyMessage) {
    QWindow* window = topWidget(hwnd)->windowHandle();
    ASSERT_NE(window, nullptr);
    // The keyboard device a key event names, made here: made lazily by the
    // key itself it would belong to the other thread, and never be freed.
    ASSERT_NE(QInputDevice::primaryKeyboard(), nullptr);
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    bool delivered = false;
    std::thread keyboard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return go; });
        lock.unlock();
        // Returns once the loop's thread has handled the key.
        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        lock.lock();
        delivered = true;
    });
    auto start = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        cv.notify_one();
    };
    Look look = lookOnce(start);
    start();  // should the wait never have begun
    // However the look went, the thread's key is handled before it is joined.
    EXPECT_TRUE(processUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }));
    keyboard.join();

    EXPECT_FALSE(look.safetyNetFired) << "only the safety net ended the wait";
    EXPECT_EQ(look.yields, 1);
    ASSERT_TRUE(look.got);
    EXPECT_EQ(look.msg.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(look.msg.wParam, 'Q');
    EXPECT_EQ(look.msg.hwnd, hwnd);
}

TEST_F(QueueWaitTest, ALookRightAfterAMessageReturnsAtOnceThenTheNextWaits) {
    MSG msg;
    const long before = platform::testing::yieldCount();
    PostMessage(hwnd, WM_USER, 1, 0);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    // Its handler posts the next one: handed out without a wait.
    PostMessage(hwnd, WM_USER + 1, 2, 0);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // Its handler may have changed what the caller polls besides the queue
    // (taken one of two reports that came together off the serial line): the
    // empty queue is told at once, so the caller looks before anything waits.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(platform::testing::yieldCount(), before);
    // Nothing has happened since that look: the next one waits, here until a
    // Qt callback of the test's own.
    inQtCallback(30, [] {});
    Look look = lookOnce();
    EXPECT_FALSE(look.safetyNetFired);
    EXPECT_EQ(look.yields, 1);
    EXPECT_FALSE(look.got);
}

TEST_F(QueueWaitTest, ALineThatHungUpNoLongerWakesTheLoop) {
    pty.hangUp();
    // The loop polls for a while, each wait a minute long unless an event
    // ends it. A device still watched after its end would end every wait at
    // once, and the loop would go round thousands of times.
    platform::testing::setYieldPeriod(60000);
    Alarm over(300);
    int passes = 0;
    MSG msg;
    while (!over.fired() && passes < 1000) {
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            queuedBytes(cid);
        }
        ++passes;
    }
    EXPECT_TRUE(over.fired());
    EXPECT_LT(passes, 30);
    const unsigned char byte = 0x55;
    EXPECT_LT(WriteComm(cid, &byte, 1), 0);  // the driver knows the line is gone
}

}  // namespace
