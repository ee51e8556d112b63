// The main menu's commands, each sent to the real main window as a menu pick
// arrives, with the simulated interface at the far end of COM1: the frame on
// the wire, the armed wait, the believed state and the cells marked for
// repainting; the warning boxes and the house code dialog answered both
// ways; the port switch; and the house code dialog and About box on their own.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <QRect>
#include <QRegion>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/x10.h"
#include "comm.h"
#include "support/device_lock.h"
#include "support/frames.h"
#include "support/main_window.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/update_region.h"
#include "testing.h"

using testsupport::Bytes;
using testsupport::frame;
using testsupport::kClockRequest;
using testsupport::updateRegion;

namespace {

// The profile as it stands: its bytes and the file itself. Every write puts
// a new file in the old one's place, so even a write of the same bytes shows.
std::string profileSnapshot(const std::filesystem::path& p) {
    // The struct keyword is needed because stat also names the function called below. If the file
    // does not exist, the struct keeps its zeros and the stream adds no text, so the snapshot is a
    // bare "inode 0" line, which still differs from that of a file that is there.
    struct stat st {};
    stat(p.c_str(), &st);
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << "inode " << st.st_ino << "\n" << in.rdbuf();
    return ss.str();
}

std::string windowText(HWND hwnd) {
    // Room for 79 characters and the terminator. A longer text comes back cut short, so captions
    // compared through this helper have to fit.
    char text[80];
    GetWindowText(hwnd, text, sizeof text);
    return text;
}

// House codes count from 0 and units from 1, so {2, 3, 230} is C3. The types 230 Lamp, 231
// Appliance and 232 Misc share their numbers with three of the menu commands tested below but have
// nothing to do with them.
struct Unit {
    int hc;
    int unit;
    int type;
};

// The units of the command table: A1 Lamp, A2 Appliance, A16 Lamp, C3 Lamp,
// C4 Appliance, P16 Misc.
const Unit kHouse[] = {{0, 1, 230}, {0, 2, 231}, {0, 16, 230},
                       {2, 3, 230}, {2, 4, 231}, {15, 16, 232}};

// The program's main window on COM1, the simulated interface behind it, the
// units of kHouse in the table, and the dialog the program opens answered by
// `onDialog`.
class CommandTest : public testsupport::MainWindowFixture {
  protected:
    // The order matters: the device path and the profile must be in place before the main window
    // opens, because CommInUse is expected to be 0 straight afterwards and the port is then opened
    // by that index.
    void SetUp() override {
        MainWindowFixture::SetUp();
        pollPort = true;
        peer = std::make_unique<testsupport::Peer>(9);  // base house code J
        setenv("X10_COM1", peer->path().c_str(), 1);
        {
            // The inner braces close the stream, so the text has reached the file before the
            // window is opened and the profile is read.
            std::ofstream ini(profilePath(), std::ios::binary);
            ini << "[Interface]\nPort=COM1:\n";
        }
        // Each dialog is recorded before it is answered, so a test can count dialogs even when its
        // answer closes them. With no onDialog set, a dialog fails the test and is cancelled by a
        // posted message, which keeps a modal loop from waiting for ever.
        platform::testing::setDialogHandler([this](HWND hDlg, const std::string& name) {
            dialogs.push_back(name);
            dialogCaptions.push_back(windowText(hDlg));
            if (onDialog) {
                onDialog(hDlg, name);
            } else {
                ADD_FAILURE() << "unexpected dialog " << name;
                PostMessage(hDlg, WM_COMMAND, IDCANCEL, 0);
            }
        });

        // Start-up as InitProgram does it, the clock request left out.
        testsupport::clearUnitTable();
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
        ASSERT_EQ(CommInUse, 0) << "the profile names COM1";
        ASSERT_EQ(OpenAndSetCommPort(hInst, CommInUse), 1);
        // Opening the port here bypasses the menu command, so the check mark is set by hand. The
        // port tests start from COM1 being checked.
        CheckMenuItem(GetMenu(hWnd), IDM_COM1, MF_CHECKED);
        setUnits();
        ASSERT_TRUE(boxes.empty());
    }

    // The handler goes first because it captures this fixture. The device calls are reset before
    // the base class tears down, since a test may have installed a lambda that refers to a local
    // variable of its body, and that variable is gone by now. The peers go last, so the devices
    // still exist while the rest is taken down.
    void TearDown() override {
        platform::testing::setDialogHandler(nullptr);
        platform::comm::setDeviceCalls({});
        MainWindowFixture::TearDown();
        peer2.reset();
        peer.reset();
    }

    // Fills the table from the start in the order of kHouse, so the indices used for curr_unit and
    // for marked cells are positions in kHouse: 0 is A1, 2 is A16, 5 is P16. The rectangles are
    // read only after showUnits.
    void setUnits() {
        ucount = 0;
        for (const Unit& d : kHouse) {
            unit_struct* u = units[ucount++];
            u->hc = d.hc;
            u->unit = d.unit;
            u->type = d.type;
            // Every unit gets the same short text, and descr points into the unit's own buffer, so
            // the description lives as long as the unit.
            std::strcpy(u->text, "x");
            u->descr = u->text;
            u->width = 5;
        }
        showUnits();
        RECT client;
        GetClientRect(hWnd, &client);
        for (int i = 0; i < ucount; i++) {
            // An update region is confined to the client area. A cell reaching past the edge would
            // be marked only in part, and comparisons with cells() would fail for a reason
            // unrelated to the command under test.
            ASSERT_LE(units[i]->rect.right, client.right) << "the fixture's premise: all in sight";
            ASSERT_LE(units[i]->rect.bottom, client.bottom) << "the fixture's premise";
        }
    }

    // The exchange a command armed has ended on its reply.
    void finishExchange() {
        ASSERT_TRUE(pump([] { return expecting == 0; })) << "the reply completes the wait";
        pumpIdle();
    }

    // A menu pick, handled as the window procedure handles it.
    void command(WPARAM id) { SendMessage(hWnd, WM_COMMAND, id, 0); }

    // Asks the interface for its clock once more and waits for the reply: a
    // command that sent nothing leaves this request as all that was received.
    Bytes receivedUpToMarker() {
        // With 0 the reply only updates the program. With 1, as the Clock command sets it, the
        // reply would open the Clock dialog.
        clock_upload = 0;
        request_x10_time();
        EXPECT_TRUE(pump([] { return expecting == 0; }));
        return peer->received();
    }

    // The cells of the units at these indices, as one region.
    static QRegion cells(const std::vector<int>& indices) {
        QRegion r;
        for (int i : indices) {
            const auto& c = units[i]->rect;
            // QRect is built from width and height, which fits a RECT whose right and bottom lie
            // just outside the cell. Passing the corners as two points would make each cell one
            // pixel too large in both directions.
            r += QRect(c.left, c.top, c.right - c.left, c.bottom - c.top);
        }
        return r;
    }

    // Bit i stands for the item IDM_COM1 + i, so 0x1 means that only COM1 is checked, 0x2 only
    // COM2 and 0 none. A mark left behind on the old port shows as a second bit.
    UINT menuChecks() const {
        UINT bits = 0;
        for (int i = 0; i < 4; i++) {
            if (GetMenuState(GetMenu(hWnd), IDM_COM1 + i, MF_BYCOMMAND) & MF_CHECKED) {
                bits |= 1u << i;
            }
        }
        return bits;
    }

    std::unique_ptr<testsupport::Peer> peer, peer2;
    std::function<void(HWND, const std::string&)> onDialog;
    std::vector<std::string> dialogs;
    std::vector<std::string> dialogCaptions;
};

// The house code dialog answered by clicking radio `pick` (none when 0),
// then OK or Cancel.
std::function<void(HWND, const std::string&)> houseCodeAnswer(int pick, int button = IDOK) {
    // The values are captured by copy, because the returned function is kept in a case table and
    // runs long after this call has ended.
    return [pick, button](HWND hDlg, const std::string& name) {
        EXPECT_EQ(strcasecmp(name.c_str(), "HCode"), 0) << name;
        // Radio ids run from 100 for A to 115 for P. Without a pick the dialog keeps what it
        // proposed: the base house code, or no radio at all when hcode is -1, which is how the
        // tests press OK with no house code.
        if (pick) {
            platform::testing::clickButton(hDlg, pick);
        }
        platform::testing::clickButton(hDlg, button);
    };
}

// The selected unit and the base house code are usually chosen to disagree with the house the
// command should reach. The direct commands on A run with base C, for instance, so a frame built
// from the wrong one of the two would differ in its house byte.
struct CommandCase {
    const char* name;
    WPARAM id;
    int selected;        // curr_unit
    int16_t base;        // hcode
    int pick;            // radio clicked in the house code dialog, 0: no dialog
    uint16_t before[3];  // state of A, C and P
    Bytes sent;          // the whole frame
    UINT wait;           // timer 1's period
    uint16_t after[3];   // state of A, C and P
    std::vector<int> marked;
    int warning;  // the All Units On box shown
};

// Pairs with the three-element state arrays of the case tables: element 0 is house A, element 1
// house C and element 2 house P.
const int kHouses[3] = {0, 2, 15};

}  // namespace

// Looks at each command twice: right after it returns, when the state, the marks and the wait must
// already stand, and again after the reply, when nothing further may have been sent.
TEST_F(CommandTest, EverySwitchingCommandSendsItsFrameArmsItsWaitAndMarksItsCells) {
    // The last byte is the low byte of the sum of those after the first: for On A1, 02 + 60 + 00 +
    // 80 = E2. For a dim, the level is the id less 256, 272 or 288 and forms the high half of the
    // second byte, so id 263 is level 7 and gives 75. Units are numbered differently on the wire
    // and in state: A1 is 0x0080 in the frame but 0x0001 in state, and A16 is 0x0100 against
    // 0x8000.
    const CommandCase cases[] = {
        {"On A1 lamp",
         222,
         0,
         2,
         0,
         {0, 0, 0},
         frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}),
         2000,
         {0x0001, 0, 0},
         {0},
         0},
        {"On A2 appliance",
         222,
         1,
         2,
         0,
         {0, 0, 0},
         frame({0x01, 0x02, 0x60, 0x00, 0x40, 0xA2}),
         2000,
         {0x0002, 0, 0},
         {1},
         0},
        {"Off A16 lamp",
         223,
         2,
         2,
         0,
         {0xFFFF, 0, 0},
         frame({0x01, 0x03, 0x60, 0x01, 0x00, 0x64}),
         2000,
         {0x7FFF, 0, 0},
         {2},
         0},
        {"Off A1 lamp, already off",
         223,
         0,
         2,
         0,
         {0, 0, 0},
         frame({0x01, 0x03, 0x60, 0x00, 0x80, 0xE3}),
         2000,
         {0, 0, 0},
         {0},
         0},
        {"Fade C3 lamp, already off",
         224,
         3,
         2,
         0,
         {0, 0x0008, 0},
         frame({0x01, 0x04, 0x20, 0x00, 0x20, 0x44}),
         10000,
         {0, 0x0008, 0},
         {3},
         0},
        {"Fade A2 appliance",
         224,
         1,
         2,
         0,
         {0x0002, 0, 0},
         frame({0x01, 0x04, 0x60, 0x00, 0x40, 0xA4}),
         10000,
         {0, 0, 0},
         {1},
         0},
        {"Up A1 lamp",
         226,
         0,
         2,
         0,
         {0, 0, 0},
         frame({0x01, 0x06, 0x60, 0x00, 0x80, 0xE6}),
         10000,
         {0x0001, 0, 0},
         {0},
         0},
        {"Up A2 appliance",
         226,
         1,
         2,
         0,
         {0, 0, 0},
         frame({0x01, 0x06, 0x60, 0x00, 0x40, 0xA6}),
         10000,
         {0, 0, 0},
         {1},
         0},
        {"Dim 0 C3 lamp",
         256,
         3,
         2,
         0,
         {0, 0, 0},
         frame({0x01, 0x05, 0x20, 0x00, 0x20, 0x45}),
         10000,
         {0, 0x0004, 0},
         {3},
         0},
        {"Dim 15 C4 appliance",
         271,
         4,
         2,
         0,
         {0, 0x0008, 0},
         frame({0x01, 0xF5, 0x20, 0x00, 0x10, 0x25}),
         10000,
         {0, 0x0008, 0},
         {4},
         0},
        {"Dim 7 P16 misc",
         263,
         5,
         2,
         0,
         {0, 0, 0},
         frame({0x01, 0x75, 0xC0, 0x01, 0x00, 0x36}),
         10000,
         {0, 0, 0},
         {5},
         0},
        {"All Units On, base C",
         227,
         0,
         2,
         0,
         {0, 0x0008, 0},
         frame({0x01, 0x02, 0x20, 0xFF, 0xFF, 0x20}),
         10000,
         {0, 0xFFFF, 0},
         {3, 4},
         1},
        {"All Units Off, base C",
         228,
         0,
         2,
         0,
         {0, 0xFFFF, 0},
         frame({0x01, 0x03, 0x20, 0xFF, 0xFF, 0x21}),
         10000,
         {0, 0, 0},
         {3, 4},
         0},
        {"All Lamps Fade, base C",
         229,
         0,
         2,
         0,
         {0x0001, 0x800C, 0},
         frame({0x01, 0x04, 0x20, 0xFF, 0xFF, 0x22}),
         20000,
         {0x0001, 0, 0},
         {3, 4},
         0},
        {"All Lamps Dim 0, base C",
         272,
         0,
         2,
         0,
         {0, 0x8000, 0},
         frame({0x01, 0x05, 0x20, 0xFF, 0xFF, 0x23}),
         20000,
         {0, 0x8004, 0},
         {3},
         0},
        {"All Lamps Dim 15, base C",
         287,
         0,
         2,
         0,
         {0, 0x0008, 0},
         frame({0x01, 0xF5, 0x20, 0xFF, 0xFF, 0x13}),
         20000,
         {0, 0x000C, 0},
         {3},
         0},
        {"All Units Off, base unknown: C asked",
         228,
         0,
         -1,
         102,
         {0, 0x0004, 0},
         frame({0x01, 0x03, 0x20, 0xFF, 0xFF, 0x21}),
         10000,
         {0, 0, 0},
         {3, 4},
         0},
        {"All Lamps Dim 3, base unknown: A asked",
         275,
         3,
         -1,
         100,
         {0, 0, 0},
         frame({0x01, 0x35, 0x60, 0xFF, 0xFF, 0x93}),
         20000,
         {0x8001, 0, 0},
         {0, 2},
         0},
        {"All Units On - Housecode A",
         230,
         5,
         2,
         100,
         {0, 0, 0},
         frame({0x01, 0x02, 0x60, 0xFF, 0xFF, 0x60}),
         10000,
         {0xFFFF, 0, 0},
         {0, 1, 2},
         1},
        {"All Units Off - Housecode P",
         231,
         0,
         2,
         115,
         {0, 0, 0xFFFF},
         frame({0x01, 0x03, 0xC0, 0xFF, 0xFF, 0xC1}),
         10000,
         {0, 0, 0},
         {5},
         0},
        {"All Lamps Fade - Housecode A",
         232,
         0,
         2,
         100,
         {0x0003, 0, 0},
         frame({0x01, 0x04, 0x60, 0xFF, 0xFF, 0x62}),
         20000,
         {0, 0, 0},
         {0, 1, 2},
         0},
        {"All Lamps Dim 0 - Housecode A",
         288,
         0,
         2,
         100,
         {0, 0, 0},
         frame({0x01, 0x05, 0x60, 0xFF, 0xFF, 0x63}),
         20000,
         {0x8001, 0, 0},
         {0, 2},
         0},
        {"All Lamps Dim 15 - Housecode P, a Misc only",
         303,
         0,
         2,
         115,
         {0, 0, 0},
         frame({0x01, 0xF5, 0xC0, 0xFF, 0xFF, 0xB3}),
         20000,
         {0, 0, 0},
         {},
         0},
    };
    // The table also fixes how types differ. Up and dim set the bit of a lamp but leave that of an
    // appliance or Misc unit alone, while fade clears a bit of either kind. All Lamps Dim 0 on C
    // turns 0x8000 into 0x8004: C3 is added, C4 is not, and C16, which has no cell, keeps its bit.
    // A direct command marks its cell even if the bit stays as it was.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing all houses first lets the later loop expect 0 in the thirteen houses a case
        // does not name, so a command that touches a wrong house is caught.
        std::memset(state, 0, sizeof state);
        for (int k = 0; k < 3; k++) {
            state[kHouses[k]] = c.before[k];
        }
        curr_unit = c.selected;
        hcode = c.base;
        boxes.clear();
        dialogs.clear();
        dialogCaptions.clear();
        // Without a pick the handler is empty, and a dialog opened by mistake fails the case
        // instead of being answered.
        onDialog = c.pick ? houseCodeAnswer(c.pick) : nullptr;
        // Invalidating the whole window and painting it leaves no mark from the previous case, so
        // the region read after the command is that command's work alone.
        InvalidateRect(hWnd, NULL, TRUE);
        pumpIdle();
        peer->clearReceived();
        ASSERT_TRUE(updateRegion(hWnd).isEmpty());

        command(c.id);

        // Must come before anything that runs the message loop, since painting empties the update
        // region.
        EXPECT_EQ(updateRegion(hWnd), cells(c.marked)) << "the cells marked for repainting";
        // Nineteen bytes are awaited by every command in this table; only the length of the wait
        // varies, from 2000 for a plain On or Off to 20000 for the All Lamps commands.
        EXPECT_EQ(expecting, 19);
        EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), c.wait);
        for (int h = 0; h < 16; h++) {
            uint16_t want = 0;
            for (int k = 0; k < 3; k++) {
                if (kHouses[k] == h) {
                    want = c.after[k];
                }
            }
            EXPECT_EQ(state[h], want) << "state of house " << char('A' + h);
        }
        EXPECT_EQ(peer->received(c.sent.size(), 10000), c.sent);
        EXPECT_EQ(dialogs.size(), c.pick ? 1u : 0u);
        if (c.pick) {
            EXPECT_EQ(dialogCaptions[0], "Select X10 HouseCode") << "the selection role";
        }
        // An assertion rather than an expectation, because the lines below read boxes[0], which
        // must exist.
        ASSERT_EQ(boxes.size(), static_cast<size_t>(c.warning));
        if (c.warning) {
            EXPECT_EQ(boxes[0].text, "This will turn on all units, including appliance units");
            EXPECT_EQ(boxes[0].caption, "All Units On");
            EXPECT_EQ(boxes[0].type, 0x31u);
            EXPECT_EQ(boxes[0].owner, hWnd);
        }
        // Must be read before the clock is asked for again, as a clock reply brings in the
        // interface's own base house code.
        EXPECT_EQ(hcode, c.base) << "a house code asked for is not the base house code";
        finishExchange();
        EXPECT_EQ(peer->received(), c.sent) << "one frame, nothing after it";
    }
    // The peer is not replaced between cases, so one check after the loop covers the frames of all
    // of them.
    EXPECT_TRUE(peer->rejections().empty());
}

// A direct command that the interface never answers: once the wait has
// timed out, the units it changed are believed as they were before it, and
// the cells whose icon changes back are marked for repainting before the
// no-response box shows.
TEST_F(CommandTest, ACommandWithNoAnswerGivesTheUnitsTheirStateBack) {
    struct Case {
        const char* name;
        WPARAM id;
        int selected;
        uint16_t before[3];  // state of A, C and P, before and after
        std::vector<int> marked;
    };
    // In each case the command changes at least one bit, so giving the state back is a real
    // change. Off A16 takes house A from 0xFFFF to 0x7FFF and must return to 0xFFFF. All Lamps Dim
    // 0 takes it from 0x0002 to 0x8003, and going back concerns cells 0 and 2 but not A2, which
    // was on throughout.
    const Case cases[] = {
        {"On A1 lamp", 222, 0, {0x0002, 0, 0}, {0}},
        {"Off A16 lamp", 223, 2, {0xFFFF, 0x0008, 0}, {2}},
        {"Dim 3 C3 lamp", 259, 3, {0, 0x0008, 0x8000}, {3}},
        {"All Units Off, base C", 228, 0, {0x0001, 0x000C, 0}, {3, 4}},
        {"All Lamps Dim 0, base A", 272, 3, {0x0002, 0, 0}, {0, 2}},
    };
    peer->setSilent(true);
    hcode = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All Units Off works on the base house code, which has to be C for the expected cells 3
        // and 4. The other cases use base A.
        hcode = c.id == 228 ? 2 : 0;
        std::memset(state, 0, sizeof state);
        for (int k = 0; k < 3; k++) {
            state[kHouses[k]] = c.before[k];
        }
        curr_unit = c.selected;
        boxes.clear();
        command(c.id);
        ASSERT_EQ(expecting, 19);
        // Painting the new state first empties the update region, so what is marked at the box can
        // only come from taking the change back.
        pumpIdle();
        ASSERT_TRUE(updateRegion(hWnd).isEmpty()) << "the new state was painted";

        uint16_t atBox[16] = {};
        QRegion markedAtBox;
        // Runs while the box is being shown. Reading the values here shows that they were put back
        // before the user is told; a look after the box could not tell the two orders apart.
        onBox = [&](const platform::testing::MessageBoxCall&) {
            std::memcpy(atBox, state, sizeof atBox);
            markedAtBox = updateRegion(hWnd);
        };
        // Timer 1's message, as it comes when the wait runs out.
        PostMessage(hWnd, WM_TIMER, EXCHANGE_TIMER, 0);
        ASSERT_TRUE(pump([&] { return !boxes.empty(); }));
        // The handler refers to locals of this pass of the loop, so it must not outlive it.
        onBox = nullptr;
        EXPECT_EQ(boxes[0].text, "No response from X10, check COM Port (Interface Menu)");
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(atBox[kHouses[k]], c.before[k]) << "state of " << char('A' + kHouses[k]);
            EXPECT_EQ(state[kHouses[k]], c.before[k]);
        }
        EXPECT_EQ(markedAtBox, cells(c.marked)) << "the cells to repaint";
        EXPECT_EQ(expecting, 0);
        pumpIdle();
    }
}

// Bytes that came while no reply was awaited, as a report of another
// controller's traffic, are dropped when the next frame is sent: they are
// not read as its reply.
TEST_F(CommandTest, BytesQueuedOutsideAWaitAreNotTakenForTheNextReply) {
    // A report of C1 On, then the clock request: the base house code is
    // the interface's, J.
    hcode = -1;
    // The report is 12 bytes long, exactly what a clock request waits for. If it were left in the
    // queue, it would complete the wait by itself and be read as the clock reply; hcode becoming 9
    // shows that the real reply was used.
    peer->server().sendReport(2, 2, 0x8000);
    ASSERT_TRUE(pump([] { return queuedBytes() >= 12; }));
    clock_upload = 0;
    request_x10_time();
    ASSERT_TRUE(pump([] { return expecting == 0; }));
    EXPECT_EQ(hcode, 9);
    EXPECT_TRUE(boxes.empty());

    // Nineteen bytes queued, an acknowledgement and a report, and an On
    // the interface does not answer: the wait runs out.
    peer->setSilent(true);
    // Seven bytes of acknowledgement and twelve of report make the 19 that an On waits for, so the
    // count alone would pass them as a complete reply. The report is well formed too: 22 + 00 + 80
    // + 00 = A2.
    Bytes ackAndReport = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    Bytes report = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x22, 0x00, 0x80, 0x00, 0xA2};
    ackAndReport.insert(ackAndReport.end(), report.begin(), report.end());
    peer->server().sendRaw(ackAndReport);
    ASSERT_TRUE(pump([] { return queuedBytes() >= 19; }));
    curr_unit = 0;
    command(IDM_ON);
    // Checked before the loop runs again, so the queue was emptied by sending the command and not
    // by reading a reply.
    EXPECT_EQ(queuedBytes(), 0);
    // No timer message is posted here: the armed wait itself has to run out, which also shows that
    // the stale bytes did not end it.
    ASSERT_TRUE(pump([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].text, "No response from X10, check COM Port (Interface Menu)");
    EXPECT_EQ(state[0] & 0x0001, 0) << "A1 is not believed on";
}

namespace {

struct CancelCase {
    const char* name;
    WPARAM id;
    int16_t base;
    std::function<void(HWND, const std::string&)> dialog;  // null: no dialog expected
    // Where no box is expected the answer is IDOK on purpose: if a box did appear, the command
    // would be let through and the checks on state and sent bytes would fail along with the box
    // count.
    int answer;                                            // the warning box's
    size_t boxesShown;
};

}  // namespace

TEST_F(CommandTest, CancelInTheWarningBoxOrTheHouseCodeDialogSendsAndChangesNothing) {
    // The cases stop a command at each point where it can be refused. With a dialog and a box, the
    // dialog comes first, so D chosen and the box cancelled counts one of each, while a cancelled
    // dialog leads to no box. OK with no radio checked, possible only when the base is unknown,
    // must count as a refusal too.
    const CancelCase cases[] = {
        {"All Units On, box cancelled", 227, 2, nullptr, IDCANCEL, 1},
        {"All Units On - Housecode, dialog cancelled", 230, 2, houseCodeAnswer(103, IDCANCEL), IDOK,
         0},
        {"All Units On - Housecode, D chosen, box cancelled", 230, 2, houseCodeAnswer(103),
         IDCANCEL, 1},
        {"All Units Off - Housecode, dialog cancelled", 231, 2, houseCodeAnswer(0, IDCANCEL), IDOK,
         0},
        {"All Lamps Fade - Housecode, dialog cancelled", 232, 2, houseCodeAnswer(0, IDCANCEL), IDOK,
         0},
        {"All Lamps Dim 0 - Housecode, P then Cancel", 288, 2, houseCodeAnswer(115, IDCANCEL), IDOK,
         0},
        {"All Lamps Dim 15 - Housecode, dialog cancelled", 303, 2, houseCodeAnswer(0, IDCANCEL),
         IDOK, 0},
        {"All Units Off - Housecode, OK with no house code", 231, -1, houseCodeAnswer(0), IDOK, 0},
        {"All Units On, base unknown, dialog cancelled", 227, -1, houseCodeAnswer(0, IDCANCEL),
         IDOK, 0},
        {"All Units Off, base unknown, OK with no house code", 228, -1, houseCodeAnswer(0), IDOK,
         0},
        {"All Lamps Fade, base unknown, dialog cancelled", 229, -1, houseCodeAnswer(100, IDCANCEL),
         IDOK, 0},
        {"All Lamps Dim 0, base unknown, dialog cancelled", 272, -1, houseCodeAnswer(0, IDCANCEL),
         IDOK, 0},
        {"HouseCode, dialog cancelled", 246, 2, houseCodeAnswer(105, IDCANCEL), IDOK, 0},
        {"HouseCode, OK with no house code", 246, -1, houseCodeAnswer(0), IDOK, 0},
        {"HouseCode, F chosen, box cancelled", 246, 2, houseCodeAnswer(105), IDCANCEL, 1},
    };
    const std::string profile = profileSnapshot(profilePath());
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int h = 0; h < 16; h++) {
            // Each house gets its own value, 0x1234 for A up to 0x1243 for P, so clearing, setting
            // or mixing up houses shows.
            state[h] = static_cast<uint16_t>(0x1234 + h);
        }
        hcode = c.base;
        boxes.clear();
        dialogs.clear();
        onDialog = c.dialog;
        answer = c.answer;
        pumpIdle();
        peer->clearReceived();

        command(c.id);

        EXPECT_TRUE(updateRegion(hWnd).isEmpty()) << "no cell marked";
        EXPECT_EQ(expecting, 0);
        // A period of 0 means that no timer is running, so no wait was armed.
        EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), 0u);
        for (int h = 0; h < 16; h++) {
            EXPECT_EQ(state[h], 0x1234 + h);
        }
        EXPECT_EQ(hcode, c.base);
        EXPECT_EQ(dialogs.size(), c.dialog ? 1u : 0u);
        EXPECT_EQ(boxes.size(), c.boxesShown);
        EXPECT_EQ(profileSnapshot(profilePath()), profile);
        // Kept to the end of the pass, because the reply to the marking request changes hcode,
        // which the next pass sets anew.
        EXPECT_EQ(receivedUpToMarker(), kClockRequest) << "nothing before the marking request";
    }
}

TEST_F(CommandTest, HouseCodeWithOkInDialogAndBoxWritesBaseAndSendsTheFrame) {
    // House C is the old base and gets a value that is neither empty nor full, so a base change
    // that cleared or filled its units would be seen.
    state[2] = 0x00F0;
    hcode = 2;
    onDialog = [](HWND hDlg, const std::string& name) {
        EXPECT_EQ(strcasecmp(name.c_str(), "HCode"), 0);
        EXPECT_EQ(windowText(hDlg), "Change X10 Base HouseCode");
        EXPECT_EQ(windowText(GetDlgItem(hDlg, IDOK)), "Change");
        // A different house from the current base, so the profile, hcode and the interface each
        // have to show a new value: index 5, written as the letter F and sent as 90.
        platform::testing::clickButton(hDlg, IDC_HC_A + 5);  // F
        platform::testing::clickButton(hDlg, IDOK);
    };
    command(IDM_HOUSECODE);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Changing the housecode will cause all events to be erased");
    EXPECT_EQ(boxes[0].caption, "Change X10 Base HouseCode");
    EXPECT_EQ(boxes[0].type, 0x31u);
    EXPECT_EQ(boxes[0].owner, hWnd);
    EXPECT_EQ(hcode, 5);
    char base[8] = "";
    GetPrivateProfileString("Interface", "Base", "", base, sizeof base, "X10.INI");
    EXPECT_STREQ(base, "F");
    // Setting the base is answered by the 7-byte acknowledgement alone, whereas a switching
    // command waits for 19 bytes.
    EXPECT_EQ(expecting, 7);
    EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), 2000u);
    const Bytes sent = frame({0x00, 0x90});
    EXPECT_EQ(peer->received(sent.size(), 10000), sent);
    EXPECT_EQ(state[2], 0x00F0) << "the believed states are not touched";
    EXPECT_TRUE(updateRegion(hWnd).isEmpty());
    finishExchange();
    EXPECT_EQ(peer->received(), sent);
    // Read after the exchange has finished, when the interface has certainly dealt with the frame.
    EXPECT_EQ(peer->server().baseHouse(), 5) << "the interface took F";
}

TEST_F(CommandTest, ThePortInUsePickedAgainIsReopenedAndAskedForItsHouseCode) {
    int locks = 0;
    // Counts the lock calls and passes each on to the real flock, so locking still works between
    // the two openings. The counter is a local, which is why TearDown has to remove this call.
    platform::comm::setDeviceCalls({.lock = [&locks](int fd, int op) {
        locks++;
        return flock(fd, op);
    }});
    const std::string profile = profileSnapshot(profilePath());
    peer->clearReceived();
    command(IDM_COM1);

    EXPECT_EQ(locks, 1) << "opened once more";
    EXPECT_TRUE(boxes.empty()) << "the port was closed first, so it opened again";
    // A valid handle may be 0, so the test is for not being negative.
    EXPECT_GE(cid, 0);
    EXPECT_EQ(CommInUse, 0);
    EXPECT_EQ(menuChecks(), 0x1u) << "COM1 stays checked";
    EXPECT_EQ(profileSnapshot(profilePath()), profile);
    EXPECT_EQ(clock_upload, 0);
    EXPECT_EQ(expecting, 12);
    EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), 2000u);
    EXPECT_EQ(peer->received(kClockRequest.size(), 10000), kClockRequest);
    finishExchange();
    EXPECT_EQ(hcode, 9) << "the reply's base house code J";
    EXPECT_TRUE(dialogs.empty()) << "no Clock dialog";
}

TEST_F(CommandTest, AnotherPortTakesTheCheckMarkAndTheProfile) {
    // The second interface has another base house code than the first, E against J, so hcode
    // ending as 4 proves that the reply came over COM2.
    peer2 = std::make_unique<testsupport::Peer>(4);  // base house code E
    setenv("X10_COM2", peer2->path().c_str(), 1);
    peer->clearReceived();
    command(IDM_COM1 + 1);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(CommInUse, 1);
    EXPECT_EQ(menuChecks(), 0x2u) << "COM2 checked, COM1 no longer";
    char port[20] = "";
    GetPrivateProfileString("Interface", "Port", "", port, sizeof port, "X10.INI");
    EXPECT_STREQ(port, "COM2:");
    EXPECT_EQ(expecting, 12);
    EXPECT_EQ(peer2->received(kClockRequest.size(), 10000), kClockRequest);
    // A lock that can be taken from outside shows that the program closed the old device and did
    // not merely switch its index to the new one.
    ASSERT_NO_FATAL_FAILURE(testsupport::expectDeviceLockFree(peer->path())) << "COM1 was let go";
    finishExchange();
    EXPECT_EQ(hcode, 4);
    // Looked at after the whole exchange, so a request sent to the old port at any point of the
    // switch would be found.
    EXPECT_TRUE(peer->received().empty());
}

TEST_F(CommandTest, APortThatFailsLeavesNoPortOpenNoMarkAndTheProfileAsItWas) {
    // The path lies in the profile's own directory and names a file that was never created, so
    // opening the port fails.
    setenv("X10_COM3", (profilePath().parent_path() / "no-such-tty").c_str(), 1);
    const std::string profile = profileSnapshot(profilePath());
    command(IDM_COM1 + 2);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open port ");
    // The old port is given up before the new one is tried and is not reopened on failure. Handle,
    // index and check mark must all agree that there is no port, while the profile still names
    // COM1.
    EXPECT_EQ(cid, NO_PORT);
    EXPECT_EQ(CommInUse, NO_PORT_INDEX);
    EXPECT_EQ(menuChecks(), 0u) << "no port item checked";
    EXPECT_EQ(profileSnapshot(profilePath()), profile);
    EXPECT_EQ(expecting, 0);
    EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), 0u);
    ASSERT_NO_FATAL_FAILURE(testsupport::expectDeviceLockFree(peer->path())) << "COM1 was closed";

    // From no port at all, COM1 opens again and takes the check mark back.
    boxes.clear();
    command(IDM_COM1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(menuChecks(), 0x1u);
    EXPECT_EQ(peer->received(kClockRequest.size(), 10000), kClockRequest);
    finishExchange();
}

TEST_F(CommandTest, ClockAsksForTheClockAndOpensTheClockDialogOnTheReply) {
    peer->clearReceived();
    command(IDM_CLOCK);
    EXPECT_EQ(clock_upload, 1);
    EXPECT_EQ(expecting, 12);
    EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), 2000u);
    EXPECT_EQ(peer->received(kClockRequest.size(), 10000), kClockRequest);
    // The answer can be set this late because the dialog belongs to the reply, not to the command.
    // Until here no handler is set, so a dialog opened by the command itself would have failed the
    // test.
    onDialog = [](HWND hDlg, const std::string&) {
        platform::testing::clickButton(hDlg, IDCANCEL);
    };
    ASSERT_TRUE(pump([this] { return !dialogs.empty() && expecting == 0; }));
    EXPECT_EQ(strcasecmp(dialogs[0].c_str(), "Clock"), 0) << dialogs[0];
}

TEST_F(CommandTest, AboutShowsDialogOneUntilOkOrEscape) {
    // Escape reaches a dialog as a command with IDCANCEL, so the two ids stand for the two ways to
    // close the box.
    for (WPARAM button : {IDOK, IDCANCEL}) {
        HWND shown = nullptr;
        onDialog = [&shown, button](HWND hDlg, const std::string&) {
            shown = hDlg;
            // Posted rather than sent, so the dialog takes it from its own message loop once it is
            // up. The menu command returns only after that loop has ended, which is why the window
            // can be checked for right away.
            PostMessage(hDlg, WM_COMMAND, button, 0);
        };
        dialogs.clear();
        command(IDM_ABOUT);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0], "#1");
        EXPECT_FALSE(IsWindow(shown)) << "the box has closed by " << button;
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(expecting, 0);
}

TEST_F(CommandTest, AddAndChangeOpenTheUnitDialogInTheirModes) {
    onDialog = [](HWND hDlg, const std::string&) { PostMessage(hDlg, WM_COMMAND, IDCANCEL, 0); };
    // Starting from 0 makes the 1 after Add a real change, and that 1 in turn makes the 0 after
    // Change one.
    add_change = 0;
    command(IDM_ADD);
    EXPECT_EQ(add_change, 1);
    command(IDM_CHANGE);
    EXPECT_EQ(add_change, 0);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"UNITS", "UNITS"}));
    EXPECT_EQ(dialogCaptions, (std::vector<std::string>{"Add an X10 Unit", "Change an X10 Unit"}));
    EXPECT_EQ(expecting, 0);
}

TEST_F(CommandTest, ExitClosesThePortAndTheWindow) {
    // The handle is kept aside, so the check asks about the window that was open whatever closing
    // leaves in hWnd.
    HWND main = hWnd;
    command(IDM_EXIT);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(cid, NO_PORT);
    ASSERT_NO_FATAL_FAILURE(testsupport::expectDeviceLockFree(peer->path()));
}

TEST_F(CommandTest, IdentifiersOutsideTheTableDoNothing) {
    // The single ids include 225, which sits between Fade and Up, and 304, one past the last dim
    // level at 288 + 15. The ranges below fill further gaps between commands, where a bound off by
    // one would first show.
    std::vector<WPARAM> ids = {0, 1, 100, 199, 225, 244, 304, 305, 1000, 0x7FFF, 0xFFFF};
    for (WPARAM id = 202; id <= 209; id++)
        ids.push_back(id);
    for (WPARAM id = 213; id <= 221; id++)
        ids.push_back(id);
    for (WPARAM id = 233; id <= 239; id++)
        ids.push_back(id);
    for (WPARAM id = 247; id <= 249; id++)
        ids.push_back(id);
    for (WPARAM id = 251; id <= 254; id++)
        ids.push_back(id);
    for (int h = 0; h < 16; h++) {
        state[h] = static_cast<uint16_t>(0x0F0F ^ h);
    }
    hcode = 3;
    curr_unit = 1;
    // Neither of the values that Add and Change store, so either command running by mistake would
    // overwrite it. The states likewise differ by house, from 0x0F0F for A to 0x0F00 for P.
    add_change = 7;
    const std::string profile = profileSnapshot(profilePath());
    pumpIdle();
    peer->clearReceived();
    for (WPARAM id : ids) {
        SCOPED_TRACE(id);
        command(id);
        EXPECT_TRUE(updateRegion(hWnd).isEmpty());
        EXPECT_EQ(expecting, 0);
        EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), 0u);
    }
    EXPECT_TRUE(IsWindow(hWnd));
    for (int h = 0; h < 16; h++) {
        EXPECT_EQ(state[h], 0x0F0F ^ h);
    }
    EXPECT_EQ(hcode, 3);
    EXPECT_EQ(curr_unit, 1);
    EXPECT_EQ(add_change, 7);
    EXPECT_EQ(clock_upload, 0);
    EXPECT_EQ(cid >= 0, true);
    EXPECT_EQ(menuChecks(), 0x1u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(profileSnapshot(profilePath()), profile);
    // Last, because the reply would otherwise replace the hcode of 3 checked above.
    EXPECT_EQ(receivedUpToMarker(), kClockRequest) << "nothing before the marking request";
}

// --- The house code dialog on its own

namespace {

// The result is the index of the chosen house, 0 to 15, or -1 for OK with no radio checked and -2
// for Cancel. Since 0 is a proper answer meaning A, a caller has to test for a negative value, not
// for zero.
struct DialogCase {
    const char* name;
    int16_t base;
    int16_t changeSel;
    std::vector<int> clicks;  // radios, then the button
    int checkedAtOpen;        // 0: none
    const char* caption;
    const char* button;
    int checkedAtEnd;
    int result;
};

}  // namespace

TEST_F(CommandTest, TheHouseCodeDialogProposesTheBaseAndReturnsTheChoice) {
    // The role given by changeSel decides the caption and the text of the OK button, not the
    // result: C proposed and confirmed returns 2 in both roles. In the case of P then Cancel, the
    // radio does move to 115, yet the result is -2.
    const DialogCase cases[] = {
        {"C proposed, OK", 2, 1, {IDOK}, 102, "Change X10 Base HouseCode", "Change", 102, 2},
        {"C proposed, selection role", 2, 0, {IDOK}, 102, "Select X10 HouseCode", "OK", 102, 2},
        {"P then Cancel", 2, 0, {115, IDCANCEL}, 102, "Select X10 HouseCode", "OK", 115, -2},
        {"none known, OK unclicked",
         -1,
         1,
         {IDOK},
         0,
         "Change X10 Base HouseCode",
         "Change",
         0,
         -1},
        {"D then K", -1, 0, {103, 110, IDOK}, 0, "Select X10 HouseCode", "OK", 110, 10},
        {"A", 15, 1, {100, IDOK}, 115, "Change X10 Base HouseCode", "Change", 100, 0},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        hcode = c.base;
        // Lists rather than single ids, so that two radios checked at once fail the comparison:
        // after D then K only 110 may remain.
        std::vector<int> atOpen, atEnd;
        std::string caption, button;
        onDialog = [&](HWND hDlg, const std::string& name) {
            EXPECT_EQ(strcasecmp(name.c_str(), "HCode"), 0);
            EXPECT_EQ(hc_change_sel, c.changeSel);
            caption = windowText(hDlg);
            button = windowText(GetDlgItem(hDlg, IDOK));
            for (int id = 100; id <= 115; id++) {
                if (IsDlgButtonChecked(hDlg, id)) {
                    atOpen.push_back(id);
                }
            }
            for (int id : c.clicks) {
                platform::testing::clickButton(hDlg, id);
            }
        };
        // The radios as they stand when OK or Cancel reaches the dialog.
        platform::testing::setDispatchHook([&](const MSG& msg, bool after) {
            if (!after && msg.message == WM_COMMAND &&
                (msg.wParam == IDOK || msg.wParam == IDCANCEL) && IsWindow(msg.hwnd)) {
                for (int r = 100; r <= 115; r++) {
                    if (IsDlgButtonChecked(msg.hwnd, r)) {
                        atEnd.push_back(r);
                    }
                }
            }
        });
        int result = HCodeDialog(hWnd, c.changeSel);
        // The hook writes to atEnd, a local of this pass, so it is removed before that list goes
        // away and before other messages are dispatched.
        platform::testing::setDispatchHook(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(button, c.button);
        EXPECT_EQ(atOpen, c.checkedAtOpen ? std::vector<int>{c.checkedAtOpen} : std::vector<int>{});
        EXPECT_EQ(atEnd, c.checkedAtEnd ? std::vector<int>{c.checkedAtEnd} : std::vector<int>{});
        EXPECT_EQ(hcode, c.base) << "the dialog itself changes no base house code";
    }
    EXPECT_EQ(expecting, 0);
    EXPECT_TRUE(peer->received().empty()) << "the dialog sends nothing";
}
