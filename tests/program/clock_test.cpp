// The Clock dialog: the interface's clock read, shown on a 12-hour dial with
// its day, and set back from the typed time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/x10.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/script.h"
#include "testing.h"

using testsupport::Script;

struct DecodeCase {
    const char* text;
    int result;
    int16_t hours, minutes;
};

TEST(DecodeTime, AcceptsHMMWithOrWithoutColonAndRefusesTheRest) {
    const DecodeCase cases[] = {
        {"9:30", 1, 9, 30},  {"930", 1, 9, 30},     {"09:30", 1, 9, 30}, {"0930", 1, 9, 30},
        {"0:15", 1, 0, 15},  {"23:59", 1, 23, 59},  {"24:00", 0, 24, 0}, {"9:60", 0, 9, 60},
        {"12:3", 0, -1, -1}, {"123:45", 0, -1, -1}, {"12", 0, -1, -1},   {":30", 0, -1, -1},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        char text[16];
        std::strcpy(text, c.text);
        int16_t hours = -1, minutes = -1;
        EXPECT_EQ(decode_time(text, &hours, &minutes), c.result);
        EXPECT_EQ(hours, c.hours);
        EXPECT_EQ(minutes, c.minutes);
    }
    char text[] = "9:30";
    int16_t h, m;
    decode_time(text, &h, &m);
    EXPECT_STREQ(text, "930") << "the colon is taken out in place";
}

class ClockTest : public testsupport::ProgramFixture {};

TEST_F(ClockTest, ShowsTheInterfaceClockAndSetsTheTypedTime) {
    // 15:07 on a Tuesday.
    testsupport::Peer peer(0, cp290sim::ClockTime{15, 7, 0, 0x02});
    setenv("X10_COM1", peer.path().c_str(), 1);

    std::string shownTime;
    bool pm = false, tuesday = false;
    platform::testing::setDialogHandler([&](HWND hDlg, const std::string& name) {
        EXPECT_EQ(name, "Clock");
        EXPECT_EQ(expecting, 0) << "the wait is over while the dialog is open";
        char text[16];
        GetWindowText(GetDlgItem(hDlg, IDC_TIME), text, sizeof text);
        shownTime = text;
        pm = IsDlgButtonChecked(hDlg, IDC_PM);
        tuesday = IsDlgButtonChecked(hDlg, IDC_MON + 1);
        // A 12-hour time with PM checked becomes 19:45.
        platform::testing::setItemText(hDlg, IDC_TIME, "7:45");
        platform::testing::clickButton(hDlg, IDOK);
    });

    const testsupport::Bytes setClock = [] {
        testsupport::Bytes b(16, 0xFF);
        for (uint8_t x : {0x02, 0x2D, 0x13, 0x02, 0x42}) {
            b.push_back(x);
        }
        return b;
    }();
    Script script;
    script
        .when(
            "idle after the start-up reply", [] { return expecting == 0 && cid >= 0; },
            [&] {
                peer.clearReceived();
                callInLoop([] {
                    clock_upload = 1;
                    request_x10_time();
                });
            })
        .when("the set-clock frame is on the wire",
              [&] { return peer.received().size() >= 17 + setClock.size(); })
        .when("its acknowledgement is read", [] { return expecting == 0; });
    script.run();
    platform::testing::setDialogHandler(nullptr);

    EXPECT_EQ(shownTime, "03:07");
    EXPECT_TRUE(pm);
    EXPECT_TRUE(tuesday);
    testsupport::Bytes wire = peer.received();
    ASSERT_GE(wire.size(), 17 + setClock.size());
    EXPECT_EQ(testsupport::Bytes(wire.begin() + 17, wire.end()), setClock);
    EXPECT_EQ(peer.server().clock().hours, 19);
    EXPECT_EQ(peer.server().clock().minutes, 45);
    EXPECT_TRUE(boxes.empty());
}
