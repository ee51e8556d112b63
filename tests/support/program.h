// A fixture for running the real program in a test: a profile directory of
// its own, message boxes answered and recorded, every dispatched message
// recorded, and the program's globals and the platform put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/program_state.h"
#include "testing.h"

namespace testsupport {

class ProgramFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/x10-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        profileDir_ = pattern;
        setenv("X10_PROFILE_DIR", profileDir_.c_str(), 1);
        resetProgram();
    }

    void TearDown() override {
        resetProgram();
        platform::testing::setMessageBoxHandler(nullptr);
        platform::testing::setDispatchHook(nullptr);
        std::filesystem::remove_all(profileDir_);
    }

    // Puts the platform and the program's globals back to how a fresh
    // process starts, so the program can run again in the same test.
    void resetProgram() {
        resetProgramState();
        boxes.clear();
        dispatched.clear();
        handled.clear();
        platform::testing::setMessageBoxHandler(
            [this](const platform::testing::MessageBoxCall& call) {
                boxes.push_back(call);
                if (onBox) {
                    onBox(call);
                }
                return answer;
            });
        platform::testing::setDispatchHook(
            [this](const MSG& msg, bool after) { (after ? handled : dispatched).push_back(msg); });
    }

    std::filesystem::path profilePath() const { return profileDir_ / "X10.INI"; }

    int dispatchedCount(UINT message) const {
        int n = 0;
        for (const MSG& m : dispatched) {
            n += m.message == message;
        }
        return n;
    }

    MSG firstDispatched(UINT message) const {
        for (const MSG& m : dispatched) {
            if (m.message == message) {
                return m;
            }
        }
        ADD_FAILURE() << "message " << message << " was never dispatched";
        return MSG{};
    }

    // How many WM_COMMAND messages from control `id` with notification
    // `code` window `hwnd` has finished handling.
    int commandsHandled(HWND hwnd, int id, int code = 0) const {
        int n = 0;
        for (const MSG& m : handled) {
            n += m.hwnd == hwnd && m.message == WM_COMMAND && m.wParam == static_cast<WPARAM>(id) &&
                 HIWORD(m.lParam) == code;
        }
        return n;
    }

    // Bytes waiting in the serial driver's input queue.
    static int queuedBytes() {
        if (cid < 0) {
            return 0;
        }
        COMSTAT stat{};
        GetCommError(cid, &stat);
        return stat.cbInQue;
    }

    // Runs a routine of the program as a handler would, and wakes the loop
    // so that it chooses its mode anew.
    static void callInLoop(const std::function<void()>& routine) {
        routine();
        PostMessage(hWnd, WM_NULL, 0, 0);
    }

    std::vector<platform::testing::MessageBoxCall> boxes;
    std::function<void(const platform::testing::MessageBoxCall&)> onBox;
    int answer = IDOK;
    std::vector<MSG> dispatched;  // as each message was dispatched
    std::vector<MSG> handled;     // as each dispatch returned

  private:
    std::filesystem::path profileDir_;
};

}  // namespace testsupport
