// The Clock dialog: the interface's clock read and shown on a 12-hour dial
// with its day, and set back from the typed time, a day radio or the
// computer's own time, each checked as the set-clock frame the interface
// receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/x10.h"
#include "pc_clock.h"
#include "support/frames.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/script.h"
#include "support/time_zone.h"
#include "testing.h"

using testsupport::Bytes;
using testsupport::frame;
using testsupport::kClockRequest;
using testsupport::Script;

namespace {

std::string itemText(HWND hDlg, int id) {
    char text[80];
    GetWindowText(GetDlgItem(hDlg, id), text, sizeof text);
    return text;
}

}  // namespace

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

namespace {

// Runs the program on a simulated interface, opens the Clock dialog the way
// the Clock command does, and drives it by control id. Each step runs once
// the effect of the step before it has been seen.
class ClockDialogTest : public testsupport::ProgramFixture {
  protected:
    void TearDown() override {
        platform::testing::setDialogHandler(nullptr);
        testsupport::setPcClock(std::nullopt);
        script_.reset();
        peer.reset();
        ProgramFixture::TearDown();
    }

    // The interface's clock starts at `clock`; once the start-up exchange
    // is over the clock is asked for as the Clock command asks, and the
    // dialog opens on the reply. What the program writes from then on is
    // in peer->received().
    void open(cp290sim::ClockTime clock) {
        resetProgram();
        peer = std::make_unique<testsupport::Peer>(0, clock);
        setenv("X10_COM1", peer->path().c_str(), 1);
        dlg = nullptr;
        platform::testing::setDialogHandler([this](HWND hDlg, const std::string& name) {
            EXPECT_EQ(name, "Clock");
            EXPECT_EQ(expecting, 0) << "the wait is over while the dialog is open";
            peer->clearReceived();
            dlg = hDlg;
        });
        script_ = std::make_unique<Script>();
        waitingFor_ = "idle after the start-up reply";
        ready_ = [] { return expecting == 0 && cid >= 0; };
        step(
            "the Clock dialog is open",
            [] {
                callInLoop([] {
                    clock_upload = 1;
                    request_x10_time();
                });
            },
            [this] { return dlg != nullptr; });
    }

    void step(std::string what, std::function<void()> action, std::function<bool()> effect) {
        script_->when(waitingFor_, ready_, std::move(action));
        waitingFor_ = std::move(what);
        ready_ = std::move(effect);
    }

    // A click on a button or radio, done once the dialog has handled it.
    void click(int id) {
        step(
            "control " + std::to_string(id) + " handled",
            [this, id] {
                before_ = commandsHandled(dlg, id, BN_CLICKED);
                platform::testing::clickButton(dlg, id);
            },
            [this, id] { return commandsHandled(dlg, id, BN_CLICKED) > before_; });
    }

    // Types into the time edit and moves the focus on, done once the dialog
    // has handled the edit's losing the focus.
    void typeAndLeave(const char* text) {
        step(
            std::string("the edit is left after ") + text,
            [this, text] {
                before_ = commandsHandled(dlg, IDC_TIME, EN_KILLFOCUS);
                platform::testing::setItemText(dlg, IDC_TIME, text);
                SetFocus(GetDlgItem(dlg, IDOK));
            },
            [this] { return commandsHandled(dlg, IDC_TIME, EN_KILLFOCUS) > before_; });
    }

    // Looks at the dialog as it now is.
    void look(std::function<void()> check) {
        step("looked", std::move(check), [] { return true; });
    }

    // A button that sends the set-clock frame: done once the frame is on
    // the wire and its acknowledgement has been read.
    void pressAndSend(int id) {
        step(
            "the set-clock frame is on the wire",
            [this, id] { platform::testing::clickButton(dlg, id); },
            [this] { return peer->received().size() >= 21; });
        step("its acknowledgement is read", {},
             [this] { return expecting == 0 && !IsWindow(dlg); });
    }

    // Closes the dialog with Cancel; then, to show that nothing was written
    // meanwhile, asks for the clock once more (its reply only refreshes the
    // house code): that request must be all the interface receives.
    void cancelAndMark() {
        step(
            "the dialog is closed", [this] { platform::testing::clickButton(dlg, IDCANCEL); },
            [this] { return !IsWindow(dlg) && expecting == 0; });
        markEnd();
    }

    void markEnd() {
        step(
            "the marking request is answered",
            [] {
                callInLoop([] {
                    clock_upload = 0;
                    request_x10_time();
                });
            },
            [this] { return peer->received().size() >= kClockRequest.size() && expecting == 0; });
    }

    void run() {
        script_->when(waitingFor_, ready_);
        script_->run(20000);
        platform::testing::setDialogHandler(nullptr);
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        EXPECT_TRUE(peer->rejections().empty()) << peer->rejections().front();
    }

    std::unique_ptr<testsupport::Peer> peer;
    HWND dlg = nullptr;

  private:
    std::unique_ptr<Script> script_;
    std::string waitingFor_;
    std::function<bool()> ready_;
    int before_ = 0;
    testsupport::SavedTimeZone savedTz_;
};

// The interface's clock at 15:07 or 09:05 on a Tuesday.
const cp290sim::ClockTime kAfternoon{15, 7, 0, 0x02};
const cp290sim::ClockTime kMorning{9, 5, 0, 0x02};

struct TypedCase {
    const char* name;
    cp290sim::ClockTime interfaceClock;
    int clickBefore;  // AM or PM radio clicked before typing, 0 for none
    const char* typed;
    const char* shown;  // in the edit once it is left
    bool am, pm;        // radios checked then
    uint16_t hours;     // clk_hours then, on the 24-hour scale
    int clickAfter;     // a radio clicked after leaving the edit, 0 for none
    Bytes sent;         // on Change
    int beeps;          // when the edit is left
};

}  // namespace

TEST_F(ClockDialogTest, TypedTimeIsShownOnTheDialAndSentOnChange) {
    const TypedCase cases[] = {
        {"0:15 is a quarter past midnight", kAfternoon, 0, "0:15", "12:15", true, false, 0, 0,
         frame({0x02, 0x0F, 0x00, 0x02, 0x11}), 0},
        {"12:00 with AM is midnight", kAfternoon, IDC_AM, "12:00", "12:00", true, false, 0, 0,
         frame({0x02, 0x00, 0x00, 0x02, 0x02}), 0},
        {"12:00 with PM is noon", kMorning, IDC_PM, "12:00", "12:00", false, true, 12, 0,
         frame({0x02, 0x00, 0x0C, 0x02, 0x0E}), 0},
        {"15:30 shows as 03:30 PM", kMorning, 0, "15:30", "03:30", false, true, 15, 0,
         frame({0x02, 0x1E, 0x0F, 0x02, 0x2F}), 0},
        {"7:45 with PM is 19:45", kAfternoon, 0, "7:45", "07:45", false, true, 19, 0,
         frame({0x02, 0x2D, 0x13, 0x02, 0x42}), 0},
        {"7:45 with AM stays in the morning", kMorning, 0, "745", "07:45", true, false, 7, 0,
         frame({0x02, 0x2D, 0x07, 0x02, 0x36}), 0},
        {"7:45 PM, then AM clicked, is 7:45", kAfternoon, 0, "7:45", "07:45", false, true, 19,
         IDC_AM, frame({0x02, 0x2D, 0x07, 0x02, 0x36}), 0},
        {"9:05 AM, then PM clicked, is 21:05", kMorning, 0, "9:05", "09:05", true, false, 9, IDC_PM,
         frame({0x02, 0x05, 0x15, 0x02, 0x1C}), 0},
        {"a bad time is replaced by the last good one", kAfternoon, 0, "24:00", "03:07", false,
         true, 15, 0, frame({0x02, 0x07, 0x0F, 0x02, 0x18}), 1},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.interfaceClock);
        if (c.clickBefore) {
            click(c.clickBefore);
        }
        int beepsBefore = -1;
        look([&] { beepsBefore = platform::testing::beepCount(); });
        typeAndLeave(c.typed);
        std::string shown;
        bool am = false, pm = false;
        uint16_t hours = 99;
        int beeps = -1;
        look([&] {
            beeps = platform::testing::beepCount() - beepsBefore;
            shown = itemText(dlg, IDC_TIME);
            am = IsDlgButtonChecked(dlg, IDC_AM);
            pm = IsDlgButtonChecked(dlg, IDC_PM);
            hours = clk_hours;
        });
        if (c.clickAfter) {
            click(c.clickAfter);
        }
        pressAndSend(IDOK);
        run();
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(am, c.am);
        EXPECT_EQ(pm, c.pm);
        EXPECT_EQ(hours, c.hours);
        EXPECT_EQ(beeps, c.beeps);
        EXPECT_EQ(peer->received(), c.sent);
    }
}

struct OpeningCase {
    const char* name;
    cp290sim::ClockTime interfaceClock;
    const char* shown;
    bool pm;
    int dayRadio;  // the one checked, 0 for none
};

TEST_F(ClockDialogTest, OpensOnTheInterfaceClockAndSendsItsDaysBackUntouched) {
    const OpeningCase cases[] = {
        {"15:07 on a Tuesday", {15, 7, 0, 0x02}, "03:07", true, IDC_MON + 1},
        {"noon is PM", {12, 30, 0, 0x40}, "12:30", true, IDC_MON + 6},
        {"midnight is 12 AM", {0, 5, 0, 0x01}, "12:05", false, IDC_MON},
        {"11:59 in the morning", {11, 59, 0, 0x10}, "11:59", false, IDC_MON + 4},
        {"Monday and Wednesday: the lowest day is shown", {8, 0, 0, 0x05}, "08:00", false, IDC_MON},
        {"Friday and Saturday", {23, 0, 0, 0x30}, "11:00", true, IDC_MON + 4},
        {"no day among bits 0-6", {8, 0, 0, 0x80}, "08:00", false, 0},
        {"no day at all", {8, 0, 0, 0x00}, "08:00", false, 0},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.interfaceClock);
        std::string shown;
        bool am = false, pm = false;
        int checkedDays = 0, dayRadio = 0;
        look([&] {
            shown = itemText(dlg, IDC_TIME);
            am = IsDlgButtonChecked(dlg, IDC_AM);
            pm = IsDlgButtonChecked(dlg, IDC_PM);
            for (int id = IDC_MON; id <= IDC_MON + 6; id++) {
                if (IsDlgButtonChecked(dlg, id)) {
                    checkedDays++;
                    dayRadio = id;
                }
            }
        });
        pressAndSend(IDOK);
        run();
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(pm, c.pm);
        EXPECT_EQ(am, !c.pm);
        EXPECT_EQ(checkedDays, c.dayRadio ? 1 : 0);
        EXPECT_EQ(dayRadio, c.dayRadio);
        const uint8_t mm = static_cast<uint8_t>(c.interfaceClock.minutes);
        const uint8_t hh = static_cast<uint8_t>(c.interfaceClock.hours);
        const uint8_t dd = c.interfaceClock.weekdays;
        // Change with the time as shown sends the interface's own clock back.
        EXPECT_EQ(peer->received(), frame({0x02, mm, hh, dd, static_cast<uint8_t>(mm + hh + dd)}));
    }
}

TEST_F(ClockDialogTest, EachDayRadioSendsItsOwnDayAlone) {
    // Radio id: the weekday bit sent. The interface reports Mon+Wed+Sat.
    const struct {
        int radio;
        uint8_t day;
        const char* name;
    } days[] = {
        {155, 0x01, "Mon"}, {156, 0x02, "Tue"}, {157, 0x04, "Wed"}, {158, 0x08, "Thu"},
        {159, 0x10, "Fri"}, {160, 0x20, "Sat"}, {161, 0x40, "Sun"},
    };
    for (const auto& d : days) {
        SCOPED_TRACE(d.name);
        open({10, 20, 0, 0x25});
        click(d.radio);
        int checked = 0;
        look([&] {
            for (int id = 155; id <= 161; id++) {
                checked += IsDlgButtonChecked(dlg, id) ? id : 0;
            }
        });
        pressAndSend(IDOK);
        run();
        EXPECT_EQ(checked, d.radio) << "that radio alone is checked";
        EXPECT_EQ(peer->received(),
                  frame({0x02, 0x14, 0x0A, d.day, static_cast<uint8_t>(0x14 + 0x0A + d.day)}));
    }
}

struct PcTimeCase {
    const char* name;
    const char* tz;
    time_t at;  // the computer's clock when the dialog opens, seconds since 1970 UTC
    const char* button;
    Bytes sent;
};

TEST_F(ClockDialogTest, PcTimeButtonShowsAndSendsTheLocalTimeTakenAtOpening) {
    const PcTimeCase cases[] = {
        // 2024-06-02 09:05:30 UTC, a Sunday: Sunday is day bit 6.
        {"Sunday morning", "UTC0", 1717319130, "Sun, 09:05 AM",
         frame({0x02, 0x05, 0x09, 0x40, 0x4E})},
        // 2024-06-03 00:30:00 UTC, a Monday: bit 0; midnight is 12 AM.
        {"Monday just after midnight", "UTC0", 1717374600, "Mon, 12:30 AM",
         frame({0x02, 0x1E, 0x00, 0x01, 0x1F})},
        // 2024-06-03 03:00:59 UTC is Sunday 22:00:59 five hours west.
        {"local time, not UTC", "EST5", 1717383659, "Sun, 10:00 PM",
         frame({0x02, 0x00, 0x16, 0x40, 0x56})},
        // 2024-06-01 09:05:00 UTC, a Saturday.
        {"Saturday with leading zeros", "UTC0", 1717232700, "Sat, 09:05 AM",
         frame({0x02, 0x05, 0x09, 0x20, 0x2E})},
        // 2024-06-05 12:00:00 UTC, a Wednesday: noon is 12 PM.
        {"Wednesday noon", "UTC0", 1717588800, "Wed, 12:00 PM",
         frame({0x02, 0x00, 0x0C, 0x04, 0x10})},
        // 2024-06-06 15:07:00 UTC, a Thursday.
        {"Thursday afternoon", "UTC0", 1717686420, "Thu, 03:07 PM",
         frame({0x02, 0x07, 0x0F, 0x08, 0x1E})},
    };
    for (const PcTimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TZ", c.tz, 1);
        testsupport::setPcClock(c.at);
        open(kAfternoon);
        std::string button;
        look([&] {
            button = itemText(dlg, IDC_PCTIME);
            // Three days and five hours later: the button still sends the
            // time taken when the dialog opened.
            testsupport::setPcClock(c.at + 3 * 86400 + 5 * 3600);
        });
        pressAndSend(IDC_PCTIME);
        run();
        EXPECT_EQ(button, c.button);
        EXPECT_EQ(peer->received(), c.sent);
        testsupport::setPcClock(std::nullopt);
    }
}

TEST_F(ClockDialogTest, CancelSendsNothing) {
    open(kAfternoon);
    click(IDC_MON + 3);
    typeAndLeave("8:15");
    cancelAndMark();
    run();
    EXPECT_EQ(peer->received(), kClockRequest) << "only the request made after the dialog";
    EXPECT_EQ(peer->server().clock().hours, 15) << "the interface's clock is unchanged";
}

TEST_F(ClockDialogTest, BadTimeOnChangeSendsNothingAndKeepsTheDialogOpen) {
    // Enter in the edit presses Change while the edit keeps the focus, so
    // Change itself reads what was typed (a click on Change would first take
    // the focus from the edit, which puts the last good time back). Change
    // beeps once, sends no frame and leaves the dialog open.
    const char* const bad[] = {"24:00", "9:60", "12:3", "123:45", "12", ":30"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        open(kAfternoon);
        int changes = 0;
        int beepsBefore = -1;
        step(
            "Enter pressed in the edit",
            [&] {
                changes = commandsHandled(dlg, IDOK, BN_CLICKED);
                beepsBefore = platform::testing::beepCount();
                platform::testing::setItemText(dlg, IDC_TIME, text);
                // What Enter posts in a dialog without a default button.
                PostMessage(
                    dlg, WM_COMMAND, IDOK,
                    MAKELONG(reinterpret_cast<uintptr_t>(GetDlgItem(dlg, IDOK)), BN_CLICKED));
            },
            [&] { return commandsHandled(dlg, IDOK, BN_CLICKED) > changes; });
        std::string shown;
        bool open = false;
        int waiting = -1;
        int beeps = -1;
        look([&] {
            open = IsWindow(dlg);
            shown = itemText(dlg, IDC_TIME);
            waiting = expecting;
            beeps = platform::testing::beepCount() - beepsBefore;
        });
        cancelAndMark();
        run();
        EXPECT_TRUE(open) << "the dialog stays open";
        EXPECT_EQ(beeps, 1) << "Change beeps";
        EXPECT_EQ(shown, text) << "the edit keeps what was typed";
        EXPECT_EQ(waiting, 0) << "no acknowledgement is awaited";
        EXPECT_EQ(peer->received(), kClockRequest) << "nothing was sent";
    }
}
