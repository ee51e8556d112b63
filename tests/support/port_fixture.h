// A fixture for the program's serial link on a pseudo-terminal standing in
// for COM1: a window of the program's own to receive what the link posts,
// message boxes answered OK and recorded, and the program's globals, the
// device calls and the platform put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/x10.h"
#include "comm.h"
#include "support/program_state.h"
#include "support/pty.h"
#include "testing.h"

namespace testsupport {

class PortFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("X10_COM1", pty.path().c_str(), 1);
        platform::testing::setMessageBoxHandler([this](const platform::testing::MessageBoxCall& c) {
            boxes.push_back(c);
            return IDOK;
        });
        createProbeWindow();
        expecting = 0;
    }
    void TearDown() override {
        resetProgramState();
        platform::comm::setDeviceCalls({});
        platform::testing::setMessageBoxHandler(nullptr);
    }

    // Sends bytes from the far end and waits (ten seconds at most) until the
    // driver counts all of them.
    void arrive(const std::vector<uint8_t>& bytes) {
        pty.send(bytes);
        COMSTAT stat{};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            platform::testing::processEventsFor(5);
            GetCommError(cid, &stat);
            if (stat.cbInQue >= bytes.size()) {
                return;
            }
        }
        FAIL() << "only " << stat.cbInQue << " of " << bytes.size() << " bytes arrived";
    }

    PtyPair pty;
    std::vector<platform::testing::MessageBoxCall> boxes;
};

}  // namespace testsupport
