// The message queue and the loop's calls: posted messages, then input, then
// the quit request, then painting, then timers. Waiting is done in Qt's event
// processing, so input, a serial byte, a due timer or anything else Qt
// delivers wakes it, and what that event queued is handed out at once.
#include "queue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCursor>
#include <utility>

#include "cursor.h"
#include "input.h"
#include "system.h"
#include "window.h"

namespace platform::detail {

namespace {

using Entry = QueueState::Entry;
using Timer = QueueState::Timer;

QueueState& q() {
    return windowSystem().queue();
}

// The character message of a WM_SYSKEYDOWN (Alt held).
constexpr UINT kWmSysChar = 0x0106;

DWORD now() {
    return static_cast<DWORD>(q().clock.elapsed());
}

POINT cursorPoint() {
    QPoint p = QCursor::pos();
    return POINT{p.x(), p.y()};
}

bool inRange(UINT msg, UINT first, UINT last) {
    if (first == 0 && last == 0) {
        return true;
    }
    return msg >= first && msg <= last;
}

bool forWindow(HWND target, HWND filter) {
    if (filter == nullptr) {
        return true;
    }
    if (target == filter) {
        return true;
    }
    Window* w = findWindow(target);
    return w != nullptr && w->parent == filter;
}

MSG makeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = now();
    m.pt = cursorPoint();
    return m;
}

// Takes the first message of the queue that passes the filter.
bool takeFrom(std::deque<Entry>& queue, MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!forWindow(it->msg.hwnd, hwnd) || !inRange(it->msg.message, first, last)) {
            continue;
        }
        *out = it->msg;
        if (it->input) {
            setCurrentKeys(it->keys);
        }
        if (out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN) {
            QueueState& s = q();
            s.lastKey = *out;
            s.lastKeyText = it->text;
        }
        if (remove) {
            queue.erase(it);
        }
        return true;
    }
    return false;
}

}  // namespace

void postInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const KeySnapshot& keys,
               char text) {
    if (findWindow(hwnd) == nullptr) {
        return;
    }
    auto& input = q().input;
    // A move replaces the one of the same window still queued: the window
    // learns where the mouse is now, not every place it passed through.
    if (msg == WM_MOUSEMOVE) {
        std::erase_if(input, [hwnd](const Entry& e) {
            return e.msg.message == WM_MOUSEMOVE && e.msg.hwnd == hwnd;
        });
    }
    Entry e;
    e.msg = makeMsg(hwnd, msg, wParam, lParam);
    e.input = true;
    e.keys = keys;
    e.text = text;
    input.push_back(e);
}

bool takeMessage(MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
    QueueState& s = q();
    // Posted messages first, then input, each in the order it came.
    if (takeFrom(s.posted, out, hwnd, first, last, remove) ||
        takeFrom(s.input, out, hwnd, first, last, remove)) {
        return true;
    }
    // The quit request, once nothing else is queued.
    if (s.quit && inRange(WM_QUIT, first, last)) {
        *out = makeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0);
        if (remove) {
            s.quit = false;
        }
        return true;
    }
    // Painting: a shown window with something to repaint. The message stays
    // until the window is validated.
    if (inRange(WM_PAINT, first, last)) {
        for (HWND h : allWindows()) {
            Window* w = findWindow(h);
            if (w != nullptr && w->kind == WindowKind::Frame && w->visible && !w->iconic &&
                !w->update.isEmpty() && forWindow(h, hwnd)) {
                *out = makeMsg(h, WM_PAINT, 0, 0);
                return true;
            }
        }
    }
    // Timers that fell due, one message each, oldest first.
    if (inRange(WM_TIMER, first, last)) {
        Timer* best = nullptr;
        for (auto& [key, t] : s.timers) {
            if (t.due && forWindow(t.hwnd, hwnd) && (best == nullptr || t.dueSeq < best->dueSeq)) {
                best = &t;
            }
        }
        if (best != nullptr) {
            *out = makeMsg(best->hwnd, WM_TIMER, static_cast<WPARAM>(best->id), 0);
            if (remove) {
                best->due = false;
            }
            return true;
        }
    }
    return false;
}

bool processPendingEvents() {
    flushDisposedWidgets();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher != nullptr && dispatcher->processEvents(QEventLoop::AllEvents);
}

void waitForEvents(int timeoutMs) {
    if (timeoutMs < 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    // Whatever else happens, the timer ends the wait.
    QueueState& s = q();
    if (!s.wakeTimer) {
        s.wakeTimer = std::make_unique<QTimer>();
        s.wakeTimer->setSingleShot(true);
        s.wakeTimer->setTimerType(Qt::PreciseTimer);
    }
    s.wakeTimer->start(timeoutMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    s.wakeTimer->stop();
}

bool pumpMessage(MSG* out, HWND hwnd, UINT first, UINT last, bool remove, Wait wait,
                 const std::function<bool()>& stop) {
    auto take = [&] {
        if (!takeMessage(out, hwnd, first, last, remove)) {
            return false;
        }
        q().handedOut = true;
        return true;
    };
    for (;;) {
        if (stop && stop()) {
            return false;
        }
        bool handled = processPendingEvents();
        if (stop && stop()) {
            return false;
        }
        if (take()) {
            return true;
        }
        if (wait == Wait::UntilMessage) {
            waitForEvents();
            continue;
        }
        // What the caller polls besides the queue (bytes that came in on a
        // serial line, say) may have changed since it last looked: through an
        // event just handled, or through the message the last call handed out
        // (its handler may have read part of what waits). Then it looks again
        // at once. Else PeekMessage gives the processor away until the next
        // event (input, a byte on a serial line, a timer, a message a Qt
        // callback posts) or the yield period, and hands out what that event
        // queued. A loop that polls without pause then costs next to nothing
        // and still sees every change the moment it happens. With PM_NOYIELD
        // the caller wants its answer now: no wait at all.
        bool justHandedOut = std::exchange(q().handedOut, false);
        if (handled || justHandedOut || wait == Wait::NoYield) {
            return false;
        }
        ++q().yields;
        waitForEvents(q().yieldPeriodMs);
        return take();
    }
}

void removeMessagesFor(HWND hwnd) {
    auto ofWindow = [hwnd](const Entry& e) { return e.msg.hwnd == hwnd; };
    std::erase_if(q().posted, ofWindow);
    std::erase_if(q().input, ofWindow);
}

void killTimersFor(HWND hwnd) {
    auto& timers = q().timers;
    std::erase_if(timers, [hwnd](const auto& kv) { return kv.second.hwnd == hwnd; });
}

LRESULT callProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->proc == nullptr) {
        return 0;
    }
    WNDPROC proc = w->proc;  // the record may go away during the call
    return proc(hwnd, msg, wParam, lParam);
}

}  // namespace platform::detail

using namespace platform::detail;

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT first, UINT last) {
    // No message can come for a window that does not exist (or goes while
    // the call waits): -1 at once, instead of waiting for ever.
    auto gone = [hwnd] { return hwnd != nullptr && findWindow(hwnd) == nullptr; };
    if (gone()) {
        return -1;
    }
    MSG local{};
    MSG* out = msg ? msg : &local;
    if (!pumpMessage(out, hwnd, first, last, true, Wait::UntilMessage, gone)) {
        return -1;
    }
    return out->message != WM_QUIT;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    MSG local{};
    MSG* out = msg ? msg : &local;
    bool take = (remove & PM_REMOVE) != 0;
    Wait wait = (remove & PM_NOYIELD) != 0 ? Wait::NoYield : Wait::Yield;
    return pumpMessage(out, hwnd, first, last, take, wait) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) {
        return FALSE;
    }
    QueueState& s = q();
    char c = 0;
    if (msg->hwnd == s.lastKey.hwnd && msg->wParam == s.lastKey.wParam &&
        msg->time == s.lastKey.time && s.lastKeyText != 0) {
        c = s.lastKeyText;
    } else {
        // Made up from the key and the shift state.
        c = typedChar(static_cast<int>(msg->wParam), GetKeyState(VK_SHIFT) < 0);
    }
    if (c == 0) {
        return FALSE;
    }
    Entry e;
    e.msg = makeMsg(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : kWmSysChar,
                    static_cast<WPARAM>(static_cast<unsigned char>(c)), msg->lParam);
    e.input = true;
    e.keys = currentKeys();
    // Right behind the key, ahead of any input that came after it.
    s.input.push_front(e);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (msg == nullptr) {
        return 0;
    }
    const auto& hook = windowSystem().hooks().dispatch;
    if (hook) {
        hook(*msg, false);
    }
    LRESULT result = 0;
    if (msg->message == WM_TIMER) {
        auto it = q().timers.find({handleValue(msg->hwnd), static_cast<UINT>(msg->wParam)});
        if (it != q().timers.end() && it->second.proc != nullptr) {
            auto proc = reinterpret_cast<void (*)(HWND, UINT, UINT, DWORD)>(it->second.proc);
            proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        } else {
            result = callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
        }
    } else {
        result = callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    }
    if (hook) {
        hook(*msg, true);
    }
    return result;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd != nullptr && findWindow(hwnd) == nullptr) {
        return FALSE;
    }
    Entry e;
    e.msg = makeMsg(hwnd, msg, wParam, lParam);
    q().posted.push_back(e);
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return callProc(hwnd, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    q().quit = true;
    q().quitCode = exitCode;
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapse, FARPROC timerProc) {
    if (hwnd != nullptr && findWindow(hwnd) == nullptr) {
        return 0;
    }
    if (qApp == nullptr) {
        return 0;
    }
    QueueState& s = q();
    if (hwnd == nullptr) {
        id = s.nextSystemTimerId++;  // a timer of no window gets an id of its own
    }
    auto key = std::make_pair(handleValue(hwnd), id);
    Timer& t = s.timers[key];
    t.hwnd = hwnd;
    t.id = id;
    t.proc = timerProc;
    t.period = elapse;
    t.due = false;
    if (!t.qt) {
        t.qt = std::make_unique<QTimer>();
        t.qt->setTimerType(Qt::PreciseTimer);
        QObject::connect(t.qt.get(), &QTimer::timeout, [key] {
            auto it = q().timers.find(key);
            if (it != q().timers.end() && !it->second.due) {
                it->second.due = true;
                it->second.dueSeq = ++q().dueCounter;
            }
        });
    }
    t.qt->start(static_cast<int>(std::max<UINT>(elapse, 1)));
    return id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    auto& timers = q().timers;
    auto it = timers.find({handleValue(hwnd), id});
    if (it == timers.end()) {
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}
