// The monitor window driven as a user drives it, with the simulated interface
// sending the reports: the ring of 100 lines and where each line is drawn,
// the view following the newest line, Clear Screen, entering and leaving
// (the window's size, the main view's scroll position and menu), scrolling
// both ways and what each step repaints, and the keys, clicks and closing
// that the monitor passes on to the main window's procedure.
//
// Most tests turn both stamps off, so that a report of A1 On becomes the
// short line "NNN House A, Unit(1), On " with its running number.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/device_lock.h"
#include "support/monitor.h"
#include "support/update_region.h"
#include "testing.h"

using testsupport::Bytes;
using testsupport::eventReport;
using testsupport::updateRegion;

namespace {

// A1 On.
const Bytes kA1On = eventReport(0x62, 0x00, 0x80);
// Units 1 to 15 of A with function 7: a line of 67 characters, wider than
// the client areas the horizontal tests use.
const Bytes kLongLine = eventReport(0x67, 0xFE, 0xFF);

// The line of report `number` of kA1On with both stamps off.
std::string a1On(int number) {
    char text[40];
    std::snprintf(text, sizeof text, "%03d House A, Unit(1), On ", number);
    return text;
}
std::string longLine(int number) {
    char text[80];
    std::snprintf(text, sizeof text,
                  "%03d House A, Unit(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15), Function 7", number);
    return text;
}

// A text drawn at a client point.
struct Drawn {
    int x;
    int y;
    std::string text;
};

// The texts the reference procedure draws.
std::vector<Drawn> referenceTexts;

// Paints exactly referenceTexts in the program's font, on the erased client
// area, as the window's own painting would draw them.
LRESULT ReferencePaint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) {
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ old = SelectObject(hdc, font);
    for (const Drawn& d : referenceTexts) {
        TextOut(hdc, d.x, d.y, d.text.c_str(), static_cast<int>(d.text.size()));
    }
    SelectObject(hdc, old);
    DeleteObject(font);
    EndPaint(hwnd, &ps);
    return 0;
}

// The update region at the start of each WM_PAINT the monitor handles.
std::vector<QRegion> paintRegions;
WNDPROC spiedProc;

LRESULT PaintSpy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        paintRegions.push_back(updateRegion(hwnd));
    }
    return CallWindowProc(spiedProc, hwnd, message, wParam, lParam);
}

// The commands that reach the window, sent or posted, passed on to the
// procedure it had.
std::vector<WPARAM> commandsSeen;
WNDPROC commandsNext;

LRESULT CommandSpy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        commandsSeen.push_back(wParam);
    }
    return CallWindowProc(commandsNext, hwnd, message, wParam, lParam);
}

// Whether two grabs of the client area show the same pixels.
::testing::AssertionResult samePixels(const QImage& shown, const QImage& expected) {
    if (shown.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "sizes " << shown.width() << "x" << shown.height() << " and " << expected.width()
               << "x" << expected.height();
    }
    QImage a = shown.convertToFormat(QImage::Format_RGB32);
    QImage b = expected.convertToFormat(QImage::Format_RGB32);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < a.height(); y++) {
        for (int x = 0; x < a.width(); x++) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (differing++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << differing << " pixels differ, the first at (" << firstX << ", " << firstY << ")";
}

// Whether anything but the window's background shows.
bool inked(const QImage& image) {
    const QRgb background = QColor(Qt::white).rgb();
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); y++) {
        for (int x = 0; x < img.width(); x++) {
            if (img.pixel(x, y) != background) {
                return true;
            }
        }
    }
    return false;
}

class MonitorWindowTest : public testsupport::MonitorFixture {
  protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        paintRegions.clear();
        referenceTexts.clear();
        commandsSeen.clear();
        platform::testing::setDialogHandler([this](HWND hDlg, const std::string& name) {
            dialogs.push_back(name);
            EndDialog(hDlg, IDCANCEL);
        });
    }

    void TearDown() override {
        platform::testing::setDialogHandler(nullptr);
        MonitorFixture::TearDown();
    }

    // A menu pick, handled.
    void command(UINT id) {
        int n = commandsHandled(hWnd, static_cast<int>(id)) + 1;
        platform::testing::postMenuPick(hWnd, id);
        ASSERT_TRUE(pump([&] { return commandsHandled(hWnd, static_cast<int>(id)) >= n; }))
            << "command " << id;
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }

    // Monitor mode entered and both stamps turned off from its menu.
    void enterWithoutStamps() {
        ASSERT_NO_FATAL_FAILURE(enterMonitor());
        ASSERT_NO_FATAL_FAILURE(command(IDM_DATESTAMP));
        ASSERT_NO_FATAL_FAILURE(command(IDM_TIMESTAMP));
        ASSERT_EQ(DateStamp, 0);
        ASSERT_EQ(TimeStamp, 0);
    }

    // The interface sends `count` copies of a report, twenty at a time so
    // that the driver's input queue of 256 bytes never overflows.
    void lines(int count, const Bytes& report = kA1On) {
        while (count > 0) {
            int chunk = count < 20 ? count : 20;
            Bytes bytes;
            for (int i = 0; i < chunk; i++) {
                bytes.insert(bytes.end(), report.begin(), report.end());
            }
            ASSERT_NO_FATAL_FAILURE(feedReports(bytes, chunk));
            count -= chunk;
        }
    }

    // Gives the client area this size, as the user would by dragging the
    // frame; the scroll bars that come and go on the way are allowed for.
    void sizeClient(int cx, int cy) {
        for (int tries = 0; tries < 8 && (cxClient != cx || cyClient != cy); tries++) {
            RECT outer, client;
            GetWindowRect(hWnd, &outer);
            GetClientRect(hWnd, &client);
            MoveWindow(hWnd, outer.left, outer.top, outer.right - outer.left + cx - client.right,
                       outer.bottom - outer.top + cy - client.bottom, TRUE);
            ASSERT_NO_FATAL_FAILURE(pumpIdle());
        }
        ASSERT_EQ(cxClient, cx);
        ASSERT_EQ(cyClient, cy);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }

    // A client area of ten rows, wide enough for every line: no
    // horizontal bar.
    void pageOfTen() {
        ASSERT_NO_FATAL_FAILURE(sizeClient(100 * cxChar, 10 * cyChar));
        ASSERT_EQ(cyClient / cyChar, 10);
        ASSERT_EQ(nHscrollMax, 0);
    }

    void key(int vk) {
        int n = handledCount(WM_KEYDOWN) + 1;
        platform::testing::postKey(hWnd, vk);
        ASSERT_TRUE(pump([&] { return handledCount(WM_KEYDOWN) >= n; }));
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }
    void mouse(UINT message, int x, int y) {
        int n = handledCount(message) + 1;
        platform::testing::postMouse(hWnd, message, x, y);
        ASSERT_TRUE(pump([&] { return handledCount(message) >= n; }));
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
    }

    // Puts the view at a row, as a drag of the thumb would have left it.
    static void setView(int row) {
        nVscrollPos = static_cast<int16_t>(row);
        SetScrollPos(hWnd, SB_VERT, row, TRUE);
    }
    static void setHorizontal(int column) {
        nHscrollPos = static_cast<int16_t>(column);
        SetScrollPos(hWnd, SB_HORZ, column, TRUE);
    }

    static std::pair<int, int> range(int bar) {
        int lo = -1, hi = -1;
        GetScrollRange(hWnd, bar, &lo, &hi);
        return {lo, hi};
    }

    static QImage client() { return platform::testing::grabClient(hWnd); }

    // The client area as it looks with exactly these texts drawn on it and
    // nothing else. The window's own procedure is put back afterwards and
    // repaints the whole client area.
    static QImage drawnAlone(const std::vector<Drawn>& texts) {
        referenceTexts = texts;
        LONG_PTR proc =
            SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(ReferencePaint));
        InvalidateRect(hWnd, NULL, TRUE);
        UpdateWindow(hWnd);
        QImage image = client();
        SetWindowLong(hWnd, GWL_WNDPROC, proc);
        InvalidateRect(hWnd, NULL, TRUE);
        UpdateWindow(hWnd);
        EXPECT_EQ(inked(image), !texts.empty()) << "the premise: text leaves pixels";
        return image;
    }

    // Whether the client area, as it is now, shows exactly these texts.
    static ::testing::AssertionResult shows(const std::vector<Drawn>& texts) {
        QImage shown = client();  // before the reference repaints it
        return samePixels(shown, drawnAlone(texts));
    }

    // The lines of reports first .. first + count - 1 of `text`, drawn on
    // consecutive rows from the top, each one character in from its
    // scrolled left edge.
    static std::vector<Drawn> rows(int first, int count, int hscroll = 0,
                                   std::string (*text)(int) = a1On) {
        std::vector<Drawn> drawn;
        for (int i = 0; i < count; i++) {
            drawn.push_back({cxChar * (1 - hscroll), i * cyChar, text(first + i)});
        }
        return drawn;
    }

    // What the program has written on the wire, up to a marker byte the
    // test writes now: the bytes come in order, so once the marker has come
    // everything before it has too.
    Bytes wireUpToMarker() {
        put_com(0x5A);
        return peer->received(1, 10000);
    }

    std::vector<std::string> dialogs;
};

// --- The ring

TEST_F(MonitorWindowTest, TheRingWrapsAfterAHundredLinesAndRowZeroIsTheOldestHeld) {
    // A stay before this one leaves lines in the ring.
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(lines(5));
    ASSERT_NO_FATAL_FAILURE(command(IDM_BACK));
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(pageOfTen());
    EXPECT_EQ(currEvent, -1);

    ASSERT_NO_FATAL_FAILURE(lines(1));
    EXPECT_EQ(currEvent, 0) << "the first line after entry";
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(std::string(events[0]), a1On(1));
    EXPECT_TRUE(shows(rows(1, 1))) << "drawn on row 0 at y = 0";

    ASSERT_NO_FATAL_FAILURE(lines(99));
    EXPECT_EQ(currEvent, 99) << "the 100th line";
    EXPECT_EQ(TotalEvents, 100);
    EXPECT_EQ(std::string(events[99]), a1On(100));
    EXPECT_EQ(std::string(events[0]), a1On(1));

    ASSERT_NO_FATAL_FAILURE(lines(1));
    EXPECT_EQ(currEvent, 0) << "the 101st line";
    EXPECT_EQ(TotalEvents, 100);
    EXPECT_EQ(std::string(events[0]), a1On(101));
    EXPECT_EQ(std::string(events[1]), a1On(2));
    EXPECT_EQ(nVscrollPos, 90) << "the view followed the log to its bottom";
    EXPECT_TRUE(shows(rows(92, 10))) << "the last ten held, 092 .. 101";

    SendMessage(hWnd, WM_VSCROLL, SB_TOP, 0);
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    EXPECT_TRUE(shows(rows(2, 10))) << "row 0 shows slot 1: 002, then 003 ...";
}

TEST_F(MonitorWindowTest, AReportReadInPartIsCompletedInTheSlotItsLineBeganIn) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(pageOfTen());
    // Nine synchronisation bytes and the first three counted bytes of A1 On
    // make the twelve that start the reading; the report stops short.
    const Bytes start = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x62, 0x00};
    ASSERT_NO_FATAL_FAILURE(
        feed(start, [] { return EventCount == 1 && partial_event != nullptr; }));
    EXPECT_EQ(currEvent, 0);
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(std::string(events[0]), "001 House A, ");
    EXPECT_TRUE(shows({{cxChar, 0, "001 House A, "}}));

    // The rest of it, and the synchronisation bytes of the next report:
    // twelve bytes again, which complete the line.
    Bytes rest = {0x80, 0x00, 0x00};
    rest.insert(rest.end(), 9, 0xFF);
    ASSERT_NO_FATAL_FAILURE(feed(rest, [] { return partial_event == nullptr; }));
    EXPECT_EQ(currEvent, 0);
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(std::string(events[0]), a1On(1)) << "completed where it began";
    EXPECT_TRUE(shows(rows(1, 1))) << "and drawn whole";

    // The next report's counted bytes: a new line in the next slot.
    ASSERT_NO_FATAL_FAILURE(feedReports(Bytes(kA1On.begin() + 6, kA1On.end())));
    EXPECT_EQ(currEvent, 1);
    EXPECT_EQ(TotalEvents, 2);
    EXPECT_EQ(std::string(events[0]), a1On(1));
    EXPECT_EQ(std::string(events[1]), a1On(2));
    EXPECT_TRUE(shows(rows(1, 2)));
}

// Reports that came while the grid was shown, with no frame sent since,
// are still queued when monitor mode begins, and are its first lines.
TEST_F(MonitorWindowTest, ReportsQueuedWhileTheGridIsShownAreTheFirstLines) {
    Bytes two = kA1On;
    two.insert(two.end(), kLongLine.begin(), kLongLine.end());
    peer->server().sendRaw(two);
    ASSERT_TRUE(pump([] { return queuedBytes() >= 24; }));
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    EXPECT_EQ(queuedBytes(), 24) << "nothing reads them while the grid is shown";

    SendMessage(hWnd, WM_COMMAND, IDM_MONITOR, 0);
    ASSERT_TRUE(pump([] { return EventCount == 2 && partial_event == nullptr; }));
    EXPECT_EQ(TotalEvents, 2);
    const std::string first = row(0), second = row(1);
    EXPECT_EQ(first.substr(0, 4), "001 ");
    EXPECT_EQ(first.substr(first.size() - 21), "House A, Unit(1), On ");
    EXPECT_EQ(second.substr(0, 4), "002 ");
    EXPECT_EQ(second.substr(second.size() - 10), "Function 7");
}

// Clear Screen while a report is read only in part: the report goes on as
// the first line of the cleared log, under the number it took, whichever
// slot it began in.
TEST_F(MonitorWindowTest, AReportReadInPartWhenTheScreenIsClearedIsItsFirstLine) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(pageOfTen());
    ASSERT_NO_FATAL_FAILURE(lines(2));  // 001 and 002 in slots 0 and 1
    const Bytes start = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x62, 0x00};
    ASSERT_NO_FATAL_FAILURE(
        feed(start, [] { return EventCount == 3 && partial_event != nullptr; }));
    EXPECT_EQ(currEvent, 2);

    ASSERT_NO_FATAL_FAILURE(command(IDM_CLEARSCREEN));
    EXPECT_EQ(currEvent, 0);
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(std::string(events[0]), "003 House A, ");

    Bytes rest = {0x80, 0x00, 0x00};
    rest.insert(rest.end(), 9, 0xFF);
    ASSERT_NO_FATAL_FAILURE(feed(rest, [] { return partial_event == nullptr; }));
    EXPECT_EQ(currEvent, 0);
    EXPECT_EQ(TotalEvents, 1);
    EXPECT_EQ(std::string(events[0]), a1On(3));
    EXPECT_TRUE(shows(rows(3, 1))) << "003 on the first row of the cleared log";

    ASSERT_NO_FATAL_FAILURE(feedReports(Bytes(kA1On.begin() + 6, kA1On.end())));
    EXPECT_EQ(TotalEvents, 2);
    EXPECT_TRUE(shows(rows(3, 2))) << "004 after it: no number skipped";
}

TEST_F(MonitorWindowTest, LinesAreDrawnOneCharacterInOnTheirRowsAndMoveWithTheView) {
    // Sixty characters wide: the horizontal range is 91 - 60 + 1 = 32.
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(sizeClient(60 * cxChar, 10 * cyChar));
    ASSERT_EQ(nHscrollMax, 32);

    ASSERT_NO_FATAL_FAILURE(lines(3));
    EXPECT_TRUE(shows(rows(1, 3))) << "fewer lines than a page fill from the top";
    EXPECT_EQ(range(SB_VERT), std::make_pair(0, 0));

    ASSERT_NO_FATAL_FAILURE(lines(9));
    ASSERT_EQ(nVscrollPos, 2);
    EXPECT_TRUE(shows(rows(3, 10))) << "rows 2 .. 11 at y = (row - 2) x cyChar";

    SendMessage(hWnd, WM_VSCROLL, SB_LINEUP, 0);
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    EXPECT_TRUE(shows(rows(2, 10)));

    SendMessage(hWnd, WM_HSCROLL, SB_THUMBTRACK, MAKELONG(1, 0));
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    EXPECT_TRUE(shows(rows(2, 10, 1))) << "one column scrolled: x = 0";
    SendMessage(hWnd, WM_HSCROLL, SB_THUMBTRACK, MAKELONG(3, 0));
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    EXPECT_TRUE(shows(rows(2, 10, 3))) << "three columns: x = -2 x cxChar";
}

// A row the bottom of the paint rectangle cuts through was erased with the
// rest, so it is drawn again: the bottom row a window shows in part, and the
// row under a unit cell that Tab repaints.
TEST_F(MonitorWindowTest, ARowCutByTheBottomOfThePaintRectangleIsDrawnAgain) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(sizeClient(100 * cxChar, 10 * cyChar + cyChar / 2));
    ASSERT_NO_FATAL_FAILURE(lines(15));
    SendMessage(hWnd, WM_VSCROLL, SB_THUMBTRACK, MAKELONG(3, 0));
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    ASSERT_EQ(nVscrollPos, 3);
    EXPECT_TRUE(shows(rows(4, 11))) << "rows 3 .. 12 whole and row 13 in part";

    RECT band = {0, cyChar + 2, 100 * cxChar, 2 * cyChar + cyChar / 2};
    InvalidateRect(hWnd, &band, TRUE);
    UpdateWindow(hWnd);
    EXPECT_TRUE(shows(rows(4, 11))) << "rows 4 and 5 repainted whole";
}

// --- The view follows the newest line

struct FollowCase {
    const char* name;
    int held;  // lines before the new one
    int viewBefore;
    int viewAfter;
    int maxAfter;  // the vertical range's top after the new line
};

TEST_F(MonitorWindowTest, ANewLineMovesOnlyAViewThatShowedTheLastLineOnItsBottomRow) {
    const FollowCase cases[] = {
        {"four lines, fewer than a page", 4, 0, 0, 0},
        {"nine lines, the tenth fills the page", 9, 0, 0, 0},
        {"ten lines at row 0", 10, 0, 1, 1},
        {"fifteen lines at the bottom", 15, 5, 6, 6},
        {"fifteen lines scrolled up to 3", 15, 3, 3, 6},
        {"a full ring at the bottom", 100, 90, 90, 90},
        {"a full ring one row above the bottom", 100, 89, 90, 90},
        {"a full ring further up", 100, 50, 50, 90},
    };
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(pageOfTen());
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(command(IDM_CLEARSCREEN));
        ASSERT_NO_FATAL_FAILURE(lines(c.held));
        ASSERT_EQ(cyClient / cyChar, 10);
        setView(c.viewBefore);
        ASSERT_NO_FATAL_FAILURE(lines(1));
        EXPECT_EQ(nVscrollPos, c.viewAfter);
        EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), c.viewAfter);
        EXPECT_EQ(nVscrollMax, c.maxAfter);
        EXPECT_EQ(range(SB_VERT), std::make_pair(0, c.maxAfter));
    }
}

// --- Clear Screen, and leaving and entering again

TEST_F(MonitorWindowTest, ClearScreenEmptiesTheViewAndTheNumberingGoesOnUntilTheNextEntry) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(pageOfTen());
    // Fewer lines than a page: no bar comes or goes to repaint the window.
    ASSERT_NO_FATAL_FAILURE(lines(3));
    ASSERT_NO_FATAL_FAILURE(command(IDM_CLEARSCREEN));
    EXPECT_EQ(TotalEvents, 0);
    EXPECT_EQ(currEvent, -1);
    EXPECT_TRUE(shows({})) << "nothing drawn";

    // More lines than a page, the view at the bottom.
    ASSERT_NO_FATAL_FAILURE(lines(12));
    ASSERT_EQ(range(SB_VERT), std::make_pair(0, 2));
    ASSERT_EQ(nVscrollPos, 2);
    ASSERT_NO_FATAL_FAILURE(command(IDM_CLEARSCREEN));
    EXPECT_EQ(TotalEvents, 0);
    EXPECT_EQ(currEvent, -1);
    EXPECT_EQ(nVscrollPos, 0);
    EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), 0);
    EXPECT_EQ(range(SB_VERT), std::make_pair(0, 0));
    EXPECT_TRUE(shows({})) << "nothing drawn";
    EXPECT_EQ(EventCount, 15);

    ASSERT_NO_FATAL_FAILURE(lines(1));
    EXPECT_EQ(std::string(events[0]), a1On(16)) << "the next line carries the next number";
    EXPECT_TRUE(shows(rows(16, 1)));

    // Leaving with the stamps off and entering again: both are on, checked
    // in the menu, and the numbers start again at 001.
    ASSERT_NO_FATAL_FAILURE(command(IDM_BACK));
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    HMENU menu = GetMenu(hWnd);
    EXPECT_EQ(GetMenuState(menu, IDM_DATESTAMP, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
    EXPECT_EQ(GetMenuState(menu, IDM_TIMESTAMP, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
    EXPECT_EQ(DateStamp, 1);
    EXPECT_EQ(TimeStamp, 1);
    ASSERT_NO_FATAL_FAILURE(lines(1));
    const std::string line = newest();
    EXPECT_EQ(line.size(), 45u) << line << ": number 4, date 11, time 9, the rest 21";
    EXPECT_EQ(line.substr(0, 4), "001 ");
    EXPECT_EQ(line.substr(24), "House A, Unit(1), On ");

    // The stamp items toggle their option and their check mark.
    ASSERT_NO_FATAL_FAILURE(command(IDM_TIMESTAMP));
    EXPECT_EQ(TimeStamp, 0);
    EXPECT_EQ(GetMenuState(menu, IDM_TIMESTAMP, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(DateStamp, 1);
    ASSERT_NO_FATAL_FAILURE(lines(1));
    EXPECT_EQ(newest().size(), 36u) << newest() << ": the time's 9 characters gone";
    ASSERT_NO_FATAL_FAILURE(command(IDM_TIMESTAMP));
    EXPECT_EQ(TimeStamp, 1);
    EXPECT_EQ(GetMenuState(menu, IDM_TIMESTAMP, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
}

// --- Entering and leaving: the window and the main view

struct SizeCase {
    const char* name;
    int width, height;                // outer, before entry
    int enteredWidth, enteredHeight;  // outer, in monitor mode
};

TEST_F(MonitorWindowTest, EntryEnlargesASmallWindowKeepingItsCornerAndBackRestoresIt) {
    const int w = 55 * cxChar, h = 24 * cyChar;
    const SizeCase cases[] = {
        {"too narrow", w - 75, h + 60, w, h + 60},
        {"too low", w + 125, h - 90, w + 125, h},
        {"both, by one pixel", w - 1, h - 1, w, h},
        {"exactly the minimum", w, h, w, h},
        {"large enough", w + 125, h + 60, w + 125, h + 60},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoveWindow(hWnd, 30, 40, c.width, c.height, TRUE);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
        RECT before;
        GetWindowRect(hWnd, &before);
        ASSERT_EQ(before.left, 30);
        ASSERT_EQ(before.top, 40);
        ASSERT_EQ(before.right, 30 + c.width);
        ASSERT_EQ(before.bottom, 40 + c.height);

        ASSERT_NO_FATAL_FAILURE(enterMonitor());
        RECT in;
        GetWindowRect(hWnd, &in);
        EXPECT_EQ(in.left, 30);
        EXPECT_EQ(in.top, 40);
        EXPECT_EQ(in.right - in.left, c.enteredWidth);
        EXPECT_EQ(in.bottom - in.top, c.enteredHeight);

        ASSERT_NO_FATAL_FAILURE(command(IDM_BACK));
        RECT after;
        GetWindowRect(hWnd, &after);
        EXPECT_EQ(after.left, 30);
        EXPECT_EQ(after.top, 40);
        EXPECT_EQ(after.right, 30 + c.width);
        EXPECT_EQ(after.bottom, 40 + c.height);
    }
}

struct BackCase {
    const char* name;
    int units;
    int width, height;  // outer
};

TEST_F(MonitorWindowTest, BackBringsTheGridItsScrollPositionAndItsMenuBack) {
    const BackCase cases[] = {
        {"no units, a window the monitor enlarges", 0, 200, 150},
        {"eighty units, a window the monitor enlarges", 80, 250, 200},
        {"eighty units, a window already large enough", 80, 400, 300},
    };
    for (const BackCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clearUnitTable();
        for (int i = 0; i < c.units; i++) {
            addUnit(i / 16, i % 16 + 1, 230);
        }
        MoveWindow(hWnd, 30, 40, c.width, c.height, TRUE);
        showUnits();
        int view = 0;
        if (c.units > 0) {
            ASSERT_GE(nVscrollMax, 3) << "the grid scrolls";
            SendMessage(hWnd, WM_VSCROLL, SB_THUMBTRACK, MAKELONG(2, 0));
            ASSERT_NO_FATAL_FAILURE(pumpIdle());
            view = 2;
        }
        ASSERT_EQ(nVscrollPos, view);
        const auto vertical = range(SB_VERT);
        HMENU menu = GetMenu(hWnd);
        const UINT del = GetMenuState(menu, IDM_DEL, MF_BYCOMMAND);
        const UINT change = GetMenuState(menu, IDM_CHANGE, MF_BYCOMMAND);
        const UINT direct = GetMenuState(menu, MENUPOS_DIRECT, MF_BYPOSITION);
        ASSERT_EQ((del & MF_GRAYED) != 0, c.units == 0) << "the premise: AdjustMenu has run";

        ASSERT_NO_FATAL_FAILURE(enterMonitor());
        EXPECT_EQ(platform::testing::menuItemText(GetMenu(hWnd), IDM_MONITOR), "")
            << "the monitor's menu";
        ASSERT_NO_FATAL_FAILURE(lines(30));
        ASSERT_NE(nVscrollPos, view) << "the log's view is elsewhere";
        ASSERT_GT(range(SB_HORZ).second, 0) << "the monitor has a horizontal bar";

        ASSERT_NO_FATAL_FAILURE(command(IDM_BACK));
        EXPECT_EQ(InMonitor, 0);
        EXPECT_EQ(expecting, 0);
        EXPECT_EQ(nVscrollPos, view) << "the main view's scroll position";
        EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), view);
        EXPECT_EQ(range(SB_VERT), vertical);
        EXPECT_EQ(range(SB_HORZ), std::make_pair(0, 0)) << "no horizontal bar";
        menu = GetMenu(hWnd);
        EXPECT_EQ(platform::testing::menuItemText(menu, IDM_MONITOR), "&Monitor") << "the X10 menu";
        EXPECT_EQ(GetMenuState(menu, IDM_COM1, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED))
            << "the port in use";
        EXPECT_EQ(GetMenuState(menu, IDM_COM1 + 1, MF_BYCOMMAND) & MF_CHECKED, 0u);
        EXPECT_EQ(GetMenuState(menu, IDM_DEL, MF_BYCOMMAND), del);
        EXPECT_EQ(GetMenuState(menu, IDM_CHANGE, MF_BYCOMMAND), change);
        EXPECT_EQ(GetMenuState(menu, MENUPOS_DIRECT, MF_BYPOSITION), direct);
        EXPECT_EQ((GetMenuState(menu, MENUPOS_DIRECT, MF_BYPOSITION) & MF_GRAYED) != 0,
                  c.units == 0)
            << "Direct greyed exactly when no unit is configured";
        EXPECT_EQ(GetWindowLong(hWnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(fpWndMainProc));
    }
}

// --- Horizontal scrolling

struct HorizontalRangeCase {
    int columns;  // client width in characters
    int max;
};

TEST_F(MonitorWindowTest, TheHorizontalRangeLetsALineStartingOneCharacterInBeSeenWhole) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    // 91 characters a slot, drawn from the second column: 91 - columns + 1.
    const HorizontalRangeCase cases[] = {{91, 1}, {92, 0}, {100, 0}, {40, 52}, {90, 2}};
    for (const HorizontalRangeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns");
        ASSERT_NO_FATAL_FAILURE(sizeClient(c.columns * cxChar, 10 * cyChar));
        EXPECT_EQ(nHscrollMax, c.max);
        EXPECT_EQ(range(SB_HORZ), std::make_pair(0, c.max));
    }

    // A narrower range clamps the position.
    ASSERT_NO_FATAL_FAILURE(sizeClient(40 * cxChar, 10 * cyChar));
    SendMessage(hWnd, WM_HSCROLL, SB_THUMBTRACK, MAKELONG(50, 0));
    ASSERT_EQ(nHscrollPos, 50);
    ASSERT_NO_FATAL_FAILURE(sizeClient(90 * cxChar, 10 * cyChar));
    EXPECT_EQ(nHscrollPos, 2);
    EXPECT_EQ(GetScrollPos(hWnd, SB_HORZ), 2);
}

struct StepCase {
    const char* name;
    int start;
    WPARAM code;
    int thumb;
    int expected;
};

TEST_F(MonitorWindowTest, HorizontalRequestsStepByCharactersClampedToTheRange) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(sizeClient(40 * cxChar, 10 * cyChar));
    ASSERT_EQ(nHscrollMax, 52);
    const StepCase cases[] = {
        {"line right", 0, SB_LINERIGHT, 0, 1},
        {"line right at the end", 52, SB_LINERIGHT, 0, 52},
        {"line left", 5, SB_LINELEFT, 0, 4},
        {"line left at 0", 0, SB_LINELEFT, 0, 0},
        {"page right", 0, SB_PAGERIGHT, 0, 8},
        {"page right again", 8, SB_PAGERIGHT, 0, 16},
        {"page right near the end", 50, SB_PAGERIGHT, 0, 52},
        {"page left", 52, SB_PAGELEFT, 0, 44},
        {"page left near 0", 3, SB_PAGELEFT, 0, 0},
        {"thumb track", 8, SB_THUMBTRACK, 30, 30},
        {"thumb position", 8, SB_THUMBPOSITION, 30, 8},
        {"end scroll", 8, SB_ENDSCROLL, 0, 8},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        setHorizontal(c.start);
        SendMessage(hWnd, WM_HSCROLL, c.code, MAKELONG(c.thumb, 0));
        EXPECT_EQ(nHscrollPos, c.expected);
        EXPECT_EQ(GetScrollPos(hWnd, SB_HORZ), c.expected);
        EXPECT_EQ(nVscrollPos, 0) << "the rows stay";
    }
}

struct StripCase {
    const char* name;
    int start;
    WPARAM code;
    int expected;
};

TEST_F(MonitorWindowTest, AHorizontalStepMovesThePixelsAndPaintsOnlyTheUncoveredStrip) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(sizeClient(40 * cxChar, 10 * cyChar));
    ASSERT_NO_FATAL_FAILURE(lines(10, kLongLine));
    ASSERT_EQ(nHscrollMax, 52);
    spiedProc = reinterpret_cast<WNDPROC>(
        SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(PaintSpy)));

    const int cx = cxClient, cy = cyClient;
    const StripCase cases[] = {
        {"line right", 0, SB_LINERIGHT, 1},
        {"line left", 1, SB_LINELEFT, 0},
        {"page right", 2, SB_PAGERIGHT, 10},
        {"page left", 10, SB_PAGELEFT, 2},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        setHorizontal(c.start);
        InvalidateRect(hWnd, NULL, TRUE);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
        paintRegions.clear();

        SendMessage(hWnd, WM_HSCROLL, c.code, 0);

        int moved = (c.expected - c.start) * cxChar;  // pixels the text moved left
        QRect strip = moved > 0 ? QRect(cx - moved, 0, moved, cy) : QRect(0, 0, -moved, cy);
        ASSERT_EQ(paintRegions.size(), 1u) << "painted at once, before the handler returned";
        EXPECT_EQ(paintRegions[0], QRegion(strip)) << "only the uncovered strip";
        EXPECT_TRUE(updateRegion(hWnd).isEmpty());
        EXPECT_TRUE(shows(rows(1, 10, c.expected, longLine)))
            << "the moved pixels and the strip make the view at the new column";
    }

    // No step, no paint.
    setHorizontal(0);
    InvalidateRect(hWnd, NULL, TRUE);
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    paintRegions.clear();
    SendMessage(hWnd, WM_HSCROLL, SB_LINELEFT, 0);
    EXPECT_TRUE(paintRegions.empty());
    EXPECT_TRUE(updateRegion(hWnd).isEmpty());
    SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(spiedProc));
}

// --- Vertical scrolling

TEST_F(MonitorWindowTest, VerticalRequestsStepByRowsClampedAndRepaintTheWholeClientArea) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(pageOfTen());
    ASSERT_NO_FATAL_FAILURE(lines(30));
    ASSERT_EQ(nVscrollMax, 20);
    const StepCase cases[] = {
        {"line up", 7, SB_LINEUP, 0, 6},
        {"line up at the top", 0, SB_LINEUP, 0, 0},
        {"line down", 7, SB_LINEDOWN, 0, 8},
        {"line down at the bottom", 20, SB_LINEDOWN, 0, 20},
        {"page down", 0, SB_PAGEDOWN, 0, 10},
        {"page down near the bottom", 15, SB_PAGEDOWN, 0, 20},
        {"page up", 15, SB_PAGEUP, 0, 5},
        {"page up near the top", 5, SB_PAGEUP, 0, 0},
        {"top", 7, SB_TOP, 0, 0},
        {"bottom", 7, SB_BOTTOM, 0, 20},
        {"thumb track", 7, SB_THUMBTRACK, 13, 13},
        {"thumb track beyond the bottom", 7, SB_THUMBTRACK, 25, 20},
        {"thumb position", 7, SB_THUMBPOSITION, 13, 7},
        {"end scroll", 7, SB_ENDSCROLL, 0, 7},
    };
    const QRegion whole(0, 0, cxClient, cyClient);
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        setView(c.start);
        ASSERT_NO_FATAL_FAILURE(pumpIdle());
        ASSERT_TRUE(updateRegion(hWnd).isEmpty());

        SendMessage(hWnd, WM_VSCROLL, c.code, MAKELONG(c.thumb, 0));

        EXPECT_EQ(nVscrollPos, c.expected);
        EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), c.expected);
        EXPECT_EQ(updateRegion(hWnd), c.expected != c.start ? whole : QRegion())
            << "a step repaints the whole client area, no step nothing";
    }

    // A taller client area shows more rows: the range shrinks and the view
    // at the bottom moves up with it.
    setView(20);
    ASSERT_NO_FATAL_FAILURE(sizeClient(100 * cxChar, 20 * cyChar));
    EXPECT_EQ(nVscrollMax, 10);
    EXPECT_EQ(range(SB_VERT), std::make_pair(0, 10));
    EXPECT_EQ(nVscrollPos, 10);
    EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), 10);

    // A client area lower than a row still pages by one row.
    ASSERT_NO_FATAL_FAILURE(sizeClient(100 * cxChar, cyChar / 2));
    ASSERT_EQ(nVscrollMax, 30);
    setView(4);
    SendMessage(hWnd, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(nVscrollPos, 5);
    SendMessage(hWnd, WM_VSCROLL, SB_PAGEUP, 0);
    EXPECT_EQ(nVscrollPos, 4);
}

// --- What monitor mode passes on to the main window's procedure

struct KeyCase {
    const char* name;
    int vk;
    int start;
    int expected;
};

TEST_F(MonitorWindowTest, ThePagingKeysScrollTheLogOnlyWhenAUnitIsConfigured) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    ASSERT_NO_FATAL_FAILURE(pageOfTen());
    ASSERT_NO_FATAL_FAILURE(lines(30));
    ASSERT_EQ(nVscrollMax, 20);
    const KeyCase noUnit[] = {
        {"Page Down", VK_NEXT, 5, 5}, {"Page Up", VK_PRIOR, 5, 5}, {"End", VK_END, 5, 5},
        {"Home", VK_HOME, 5, 5},      {"Down", VK_DOWN, 5, 5},     {"Tab", VK_TAB, 5, 5},
    };
    const KeyCase oneUnit[] = {
        {"Page Down", VK_NEXT, 5, 15}, {"Page Down near the bottom", VK_NEXT, 15, 20},
        {"Page Up", VK_PRIOR, 15, 5},  {"End", VK_END, 5, 20},
        {"Home", VK_HOME, 5, 0},
    };
    for (const KeyCase& c : noUnit) {
        SCOPED_TRACE(std::string("no unit, ") + c.name);
        setView(c.start);
        ASSERT_NO_FATAL_FAILURE(key(c.vk));
        EXPECT_EQ(nVscrollPos, c.expected);
    }
    addUnit(0, 1, 230);
    for (const KeyCase& c : oneUnit) {
        SCOPED_TRACE(std::string("one unit, ") + c.name);
        setView(c.start);
        ASSERT_NO_FATAL_FAILURE(key(c.vk));
        EXPECT_EQ(nVscrollPos, c.expected);
        EXPECT_EQ(GetScrollPos(hWnd, SB_VERT), c.expected);
    }
}

TEST_F(MonitorWindowTest, ClicksDoubleClicksAndEnterSendNothingAndOpenNoDialog) {
    ASSERT_NO_FATAL_FAILURE(enterWithoutStamps());
    commandsNext = reinterpret_cast<WNDPROC>(
        SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(CommandSpy)));
    // No unit: a click anywhere is the Add command.
    ASSERT_NO_FATAL_FAILURE(mouse(WM_LBUTTONDOWN, 50, 50));
    // One unit, believed off, then on: On, then Off.
    addUnit(0, 1, 230);
    AssignUnits();
    ASSERT_NO_FATAL_FAILURE(pumpIdle());
    ASSERT_NO_FATAL_FAILURE(mouse(WM_LBUTTONDBLCLK, 50, 50));
    ASSERT_NO_FATAL_FAILURE(key(VK_RETURN));
    state[0] = 0x0001;
    ASSERT_NO_FATAL_FAILURE(mouse(WM_LBUTTONDBLCLK, 50, 50));
    ASSERT_NO_FATAL_FAILURE(key(VK_RETURN));
    SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(commandsNext));

    EXPECT_EQ(commandsSeen, (std::vector<WPARAM>{IDM_ADD, IDM_ON, IDM_ON, IDM_OFF, IDM_OFF}))
        << "the commands reached the monitor";
    EXPECT_TRUE(dialogs.empty()) << "no unit dialog";
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(expecting, EVENT_LENGTH) << "no exchange started";
    EXPECT_EQ(platform::testing::timerPeriod(hWnd, EXCHANGE_TIMER), 0u);
    EXPECT_EQ(state[0], 0x0001) << "no believed state changed";
    EXPECT_EQ(InMonitor, 1);
    EXPECT_EQ(wireUpToMarker(), Bytes{0x5A}) << "nothing on the wire";
}

TEST_F(MonitorWindowTest, ClosingTheWindowClosesThePortAndEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    ASSERT_NO_FATAL_FAILURE(lines(2));
    platform::testing::postCloseBox(hWnd);
    MSG msg{};
    bool quit = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!quit && std::chrono::steady_clock::now() < end) {
        if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            quit = msg.message == WM_QUIT;
            if (!quit) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
    }
    ASSERT_TRUE(quit) << "the quit message was posted";
    EXPECT_EQ(msg.wParam, 0u) << "exit code 0";
    EXPECT_LT(cid, 0) << "the port is closed";
    EXPECT_FALSE(IsWindow(hWnd));
    ASSERT_NO_FATAL_FAILURE(testsupport::expectDeviceLockFree(peer->path())) << "COM1 let go";
}

}  // namespace
