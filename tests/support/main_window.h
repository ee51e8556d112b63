// The program's main window set up in a test as InitProgram sets it up, and
// the queue run as the program's loop runs it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/program.h"
#include "testing.h"

namespace testsupport {

// An empty unit table: every units[] entry on its own record, the records
// and the believed states cleared, nothing selected, the grid at its top.
inline void clearUnitTable() {
    for (int i = 0; i < 128; i++) {
        units[i] = &unit_structs[i];
    }
    std::memset(unit_structs, 0, sizeof unit_structs);
    std::memset(state, 0, sizeof state);
    ucount = 0;
    curr_unit = 0;
    nVscrollPos = 0;
}

// A unit's address: house code 0-15 (A-P) and unit 1-16.
struct Address {
    int hc;
    int unit;
};

// The table holds exactly these addresses, in this order.
inline void expectAddresses(const std::vector<Address>& expected) {
    ASSERT_EQ(ucount, static_cast<int16_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(units[i]->hc, expected[i].hc);
        EXPECT_EQ(units[i]->unit, expected[i].unit);
    }
}

// A record of the unit table as a test sets it.
struct TestUnit {
    int hc;
    int unit;
    int type;
    const char* text;
    int width = -1;  // -1: the description's extent in the program's font
};

class MainWindowFixture : public ProgramFixture {
  protected:
    // Registers the main window's class and creates the window, which loads
    // the unit table from the profile.
    void openMainWindow() {
        hInst = reinterpret_cast<HINSTANCE>(1);
        ASSERT_TRUE(RegisterMainClass(hInst));
        CreateMainWindow(hInst, SW_SHOWNORMAL);
    }

    // The table as an edit leaves it, once its records are written: the grid
    // laid out again, the whole client area invalidated, the menu greyed as
    // the table says, and all that painted.
    void showUnits() {
        AssignUnits();
        InvalidateRect(hWnd, NULL, TRUE);
        AdjustMenu();
        pumpIdle();
    }

    // Runs the queue as the loop does until `done` holds; with `pollPort`,
    // the port is polled while a reply is awaited.
    bool pump(const std::function<bool()>& done, int timeoutMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        MSG msg;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            } else if (pollPort && expecting != 0 && hWnd != nullptr) {
                ProcessComm(hWnd);
            }
        }
        return true;
    }

    // How many messages `message` some window has finished handling.
    int handledCount(UINT message) const {
        int n = 0;
        for (const MSG& m : handled) {
            n += m.message == message;
        }
        return n;
    }

    // Everything queued now has been handled, paint included.
    void pumpIdle() {
        PostMessage(hWnd, WM_NULL, 0, 0);
        int n = handledCount(WM_NULL) + 1;
        ASSERT_TRUE(pump([&] { return handledCount(WM_NULL) >= n; }));
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }

    // Gives the client area this size, as the user would by dragging the frame.
    void sizeClient(int cx, int cy) {
        for (int tries = 0; tries < 6 && (cxClient != cx || cyClient != cy); tries++) {
            RECT outer, client;
            GetWindowRect(hWnd, &outer);
            GetClientRect(hWnd, &client);
            MoveWindow(hWnd, outer.left, outer.top, outer.right - outer.left + cx - client.right,
                       outer.bottom - outer.top + cy - client.bottom, TRUE);
            pump([&] { return cxClient == cx && cyClient == cy; }, 10000);
        }
        ASSERT_EQ(cxClient, cx);
        ASSERT_EQ(cyClient, cy);
        pumpIdle();
    }

    // The table as an edit leaves it, shown.
    void setUnits(const std::vector<TestUnit>& list) {
        HDC hdc = GetDC(hWnd);
        HFONT font = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(hdc, font);
        ucount = 0;
        for (const TestUnit& d : list) {
            unit_struct* u = units[ucount++];
            u->hc = static_cast<uint8_t>(d.hc);
            u->unit = static_cast<uint16_t>(d.unit);
            u->type = static_cast<int16_t>(d.type);
            std::strcpy(u->text, d.text);
            u->descr = u->text;
            u->width = static_cast<int16_t>(
                d.width >= 0 ? d.width : LOWORD(GetTextExtent(hdc, d.text, std::strlen(d.text))));
        }
        SelectObject(hdc, old);
        DeleteObject(font);
        ReleaseDC(hWnd, hdc);
        showUnits();
    }

    bool pollPort = false;
};

}  // namespace testsupport
