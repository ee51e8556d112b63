/*
 * Shared ground for the platform tests: it makes windows whose procedure logs each message, pumps
 * the queue and reads the results from the log or from pixels. A test normally makes a window,
 * drains the queue, acts, pumps again and then queries the log. That log is one list for the whole
 * process, so SetUp empties it and resets the platform before each test. The waiting helpers
 * differ in what they do to the queue: some dispatch messages, one only looks, and one just lets
 * events be processed.
 */
#include "platform_test.h"

#include <QElapsedTimer>
#include <QWidget>
#include <cctype>
#include <set>

#include "frame.h"
#include "window.h"

namespace platformtest {

std::vector<Received>& received() {
    static std::vector<Received> log;
    return log;
}

// The message is logged before the default handling, so messages sent during that handling come
// after it in the log. The Shift state is read now because it may have changed by the time a test
// looks.
LRESULT recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    received().push_back(Received{hwnd, msg, wParam, lParam, GetKeyState(VK_SHIFT) < 0});
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

void PlatformTest::SetUp() {
    platform::testing::reset();
    // Cleared after the reset, so that anything logged during it is dropped too.
    received().clear();
}

// The handlers often hold references to locals of a test body that has already returned, so they
// are removed before the reset, during which nothing can call them any more.
void PlatformTest::TearDown() {
    platform::testing::setMessageBoxHandler(nullptr);
    platform::testing::setDialogHandler(nullptr);
    platform::testing::setDispatchHook(nullptr);
    platform::testing::reset();
}

HWND PlatformTest::makeWindow(const char* className, UINT classStyle, DWORD style, int width,
                              int height, LPCSTR menuName) {
    WNDCLASS wc{};
    wc.style = classStyle;
    wc.lpfnWndProc = recordingProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(1);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = menuName;
    wc.lpszClassName = className;
    // The class keeps the style and menu of its first registration, so a second window of the same
    // name doesn't get different ones by passing them here.
    RegisterClass(&wc);  // a second registration of the name fails harmlessly
    return CreateWindow(className, "Test", style, 50, 60, width, height, nullptr, nullptr,
                        reinterpret_cast<HINSTANCE>(1), nullptr);
}

HWND PlatformTest::makeShownWindow(const char* className, UINT classStyle, DWORD style, int width,
                                   int height, LPCSTR menuName) {
    HWND hwnd = makeWindow(className, classStyle, style, width, height, menuName);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    return hwnd;
}

int PlatformTest::drain() {
    int n = 0;
    MSG msg;
    // What is there now: Qt's pending events are handled on every look, but
    // no look waits for more.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
        if (msg.message == WM_QUIT) {
            // The quit message has been taken off the queue, so it is posted again with its exit
            // code for whoever pumps next. It isn't counted.
            PostQuitMessage(msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        ++n;
    }
    return n;
}

// The condition is tested before the clock and again after each message, so nothing more is
// dispatched once it holds. WM_QUIT ends the wait early, with the condition's value at that
// moment.
bool PlatformTest::pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        MSG msg;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(msg.wParam);
                return condition();
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    return true;
}

// Only looks: the message stays queued for the test to take, and no posted message is dispatched
// by this loop.
bool PlatformTest::waitUntilQueued(HWND hwnd, UINT msg, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    MSG m;
    while (!PeekMessage(&m, hwnd, msg, msg, PM_NOREMOVE)) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
    }
    return true;
}

// Unlike pumpUntil, it takes no messages off the queue itself. The clock is read between slices of
// 5 ms, so the wait can run slightly over.
bool PlatformTest::processUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        platform::testing::processEventsFor(5);
    }
    return true;
}

// A msg of 0 selects the whole log. messagesFor has no such wildcard and matches 0 literally.
std::vector<Received> PlatformTest::messages(UINT msg) const {
    std::vector<Received> out;
    for (const Received& r : received()) {
        if (msg == 0 || r.msg == msg) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<Received> PlatformTest::messagesFor(HWND hwnd, UINT msg) const {
    std::vector<Received> out;
    for (const Received& r : received()) {
        if (r.hwnd == hwnd && r.msg == msg) {
            out.push_back(r);
        }
    }
    return out;
}

// Test names may hold only letters, digits and underscores and can't be empty, hence the fallback.
// Anything else starts a new capitalised word: "go on?" becomes GoOn.
std::string caseName(const std::string& words) {
    std::string out;
    bool upper = true;
    for (char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out.empty() ? std::string("Case") : out;
}

COLORREF pixelAt(const QImage& image, int x, int y) {
    QRgb p = image.pixel(x, y);
    // QRgb and COLORREF keep red and blue in opposite places, so the value is rebuilt from its
    // parts. Alpha is dropped.
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

// Both bounds are inclusive, as QRect's are: QRect(0, 120, 20, 60) covers x from 0 to 19 and y
// from 120 to 179. The area has to lie within the image.
int countColor(const QImage& image, QRect area, COLORREF color) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += pixelAt(image, x, y) == color ? 1 : 0;
        }
    }
    return n;
}

// Null for a handle that isn't found.
QWidget* clientWidget(HWND hwnd) {
    auto* w = platform::detail::findWindow(hwnd);
    return w ? static_cast<QWidget*>(w->client.data()) : nullptr;
}

QWidget* topWidget(HWND hwnd) {
    auto* w = platform::detail::findWindow(hwnd);
    return w ? w->widget.data() : nullptr;
}

QWidget* controlWidget(HWND control) {
    return topWidget(control);
}

}  // namespace platformtest
