// Shared fixture of the platform tests: a clean platform for every case, a
// window class whose procedure records what reaches it, and a loop that
// runs the queue the way a program does.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "testing.h"
#include "win16.h"

namespace platformtest {

struct Received {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool shiftDown;  // GetKeyState(VK_SHIFT) while it was handled
};

// Every message that reached recordingProc, in order.
std::vector<Received>& received();
LRESULT recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Registers (once per name) a class with recordingProc and makes a window.
    HWND makeWindow(const char* className = "Recorder", UINT classStyle = 0,
                    DWORD style = WS_OVERLAPPEDWINDOW, int width = 320, int height = 240,
                    LPCSTR menuName = nullptr);
    HWND makeShownWindow(const char* className = "Recorder", UINT classStyle = 0,
                         DWORD style = WS_OVERLAPPEDWINDOW, int width = 320, int height = 240,
                         LPCSTR menuName = nullptr);

    // Dispatches every message that is there now; returns how many.
    int drain();
    // Runs the queue until the condition holds (or 5 s have passed).
    bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
    // Waits, taking nothing, until a message `msg` for hwnd is queued (a
    // timer has fallen due, say), or 5 s have passed.
    static bool waitUntilQueued(HWND hwnd, UINT msg, int timeoutMs = 5000);
    // Runs Qt's event processing until the condition holds (or 5 s have passed).
    static bool processUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

    // Messages of one kind that reached the procedure (all kinds for 0).
    std::vector<Received> messages(UINT msg = 0) const;
    std::vector<Received> messagesFor(HWND hwnd, UINT msg) const;
    void clearReceived() { received().clear(); }
};

// A parameterised case's name made of letters, digits and underscores.
std::string caseName(const std::string& words);

// Colour of a pixel of an image as a COLORREF.
COLORREF pixelAt(const QImage& image, int x, int y);
// How many pixels of the area (inclusive edges) have the colour.
int countColor(const QImage& image, QRect area, COLORREF color);

// The widget of the client area and the top-level widget of a window.
QWidget* clientWidget(HWND hwnd);
QWidget* topWidget(HWND hwnd);
QWidget* controlWidget(HWND control);

}  // namespace platformtest
