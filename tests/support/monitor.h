// The program's main window on COM1, the simulated interface at its far end
// sending the event reports the test gives it, the units the test names in
// the table, and monitor mode entered as the menu command enters it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/x10.h"
#include "support/main_window.h"
#include "support/peer.h"

namespace testsupport {

// The six counted bytes of a report behind six synchronisation bytes:
// status, house code and function, the mask's low and high bytes, and two
// bytes the monitor does not look at.
inline Bytes eventReport(uint8_t houseFunction, uint8_t maskLow, uint8_t maskHigh,
                         uint8_t status = 0x01, uint8_t fifth = 0x00, uint8_t sixth = 0x00) {
    return {0xFF,   0xFF,          0xFF,    0xFF,     0xFF,  0xFF,
            status, houseFunction, maskLow, maskHigh, fifth, sixth};
}

class MonitorFixture : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        pollPort = true;
        peer = std::make_unique<Peer>();
        setenv("X10_COM1", peer->path().c_str(), 1);
        {
            std::ofstream ini(profilePath(), std::ios::binary);
            ini << "[Interface]\nPort=COM1:\n";
        }
        clearUnitTable();
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
        ASSERT_EQ(OpenAndSetCommPort(hInst, CommInUse), 1);
        CheckMenuItem(GetMenu(hWnd), IDM_COM1, MF_CHECKED);
    }

    void TearDown() override {
        MainWindowFixture::TearDown();
        peer.reset();
    }

    // A record at the end of the table.
    static void addUnit(int hc, int unit, int type) {
        unit_struct* u = units[ucount++];
        u->hc = static_cast<uint8_t>(hc);
        u->unit = static_cast<uint16_t>(unit);
        u->type = static_cast<int16_t>(type);
        std::strcpy(u->text, "x");
        u->descr = u->text;
        u->width = 5;
    }

    // The Monitor command, as a menu pick reaches the main window, and the
    // Clear Screen it posts handled.
    void enterMonitor() {
        SendMessage(hWnd, WM_COMMAND, IDM_MONITOR, 0);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
        ASSERT_EQ(InMonitor, 1);
        ASSERT_EQ(TotalEvents, 0) << "Clear Screen has emptied the log";
    }

    // The interface sends these bytes; the loop runs until `done` holds.
    void feed(const Bytes& bytes, const std::function<bool()>& done) {
        peer->server().sendRaw(bytes);
        ASSERT_TRUE(pump(done)) << "the monitor has read what came";
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }

    // The interface sends these bytes, whole reports; the loop runs until
    // the monitor has numbered `count` more of them and none is left in part.
    void feedReports(const Bytes& bytes, int count = 1) {
        uint16_t until = static_cast<uint16_t>(EventCount + count);
        feed(bytes, [until] { return EventCount == until && partial_event == nullptr; });
    }

    // The text of log row r (0 the oldest line held).
    static std::string row(int r) {
        int slot = currEvent - (TotalEvents - 1 - r);
        if (slot < 0) {
            slot += EVENT_SLOTS;
        }
        return events[slot];
    }
    static std::string newest() { return currEvent >= 0 ? events[currEvent] : std::string(); }

    std::unique_ptr<Peer> peer;
};

}  // namespace testsupport
