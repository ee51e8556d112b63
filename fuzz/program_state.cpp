// The program's globals: a fresh start, and the invariants over them.
#include "program_state.h"

#include <cstring>

#include "app/x10.h"
#include "check.h"

namespace fuzzstate {

// Puts the program's globals back to their values at process start, because one fuzzing process
// runs WINMAIN many times. It must come before start-up, and a global added to the program needs
// its line here, or one input's state leaks into the next.
void FreshProcess() {
    // app/
    hInst = NULL;
    std::memset(szAppName, 0, sizeof szAppName);
    std::memset(szAppNameIni, 0, sizeof szAppNameIni);
    std::memset(szIconTitle, 0, sizeof szIconTitle);
    hWnd = NULL;
    fpWndMainProc = NULL;
    fpWndMonProc = NULL;
    lf = LOGFONT{};
    TM = TEXTMETRIC{};
    cxChar = cxCaps = cyChar = 0;
    // link/
    cid = NO_PORT;
    CommInUse = 0;
    CommData = DCB{};
    expecting = 0;
    clock_upload = 0;
    // units/
    std::memset(unit_structs, 0, sizeof unit_structs);
    std::memset(units, 0, sizeof units);
    ucount = 0;
    curr_unit = 0;
    std::memset(state, 0, sizeof state);
    // Only these two entries of types are put back, along with the custom1 and custom2 buffers.
    types[3] = NULL;
    types[4] = NULL;
    std::memset(custom1, 0, sizeof custom1);
    std::memset(custom2, 0, sizeof custom2);
    cxClient = cyClient = 0;
    cxIcon = cyIcon = 0;
    cyUnit = 0;
    nVscrollPos = nVscrollMax = 0;
    // commands/
    hcode = -1;
    clk_hours = clk_minutes = clk_days = 0;
    hc_change_sel = 0;
    add_change = 0;
    // monitor/
    InMonitor = 0;
    std::memset(events, 0, sizeof events);
    currEvent = 0;
    TotalEvents = 0;
    EventCount = 0;
    DateStamp = TimeStamp = 0;
    nMainVscrollPos = 0;
    nHscrollPos = nHscrollMax = 0;
    nMaxWidth = 0;
    rcMainWindow = RECT{};
    partial_event = NULL;
}

// Reads the globals and changes none, so it can be called between any two messages.
void CheckTables() {
    for (int i = 0; i < EVENT_SLOTS; i++) {
        FUZZ_CHECK(std::memchr(events[i], '\0', EVENT_WIDTH) != NULL);
    }
    if (partial_event != NULL) {
        FUZZ_CHECK(InMonitor);
        FUZZ_CHECK(partial_event >= events[0] && partial_event <= events[EVENT_SLOTS - 1]);
        // A partial event must point at the start of a slot, not into the middle of one.
        FUZZ_CHECK((partial_event - events[0]) % EVENT_WIDTH == 0);
    }
    // In monitor mode, expecting tells the stage: exactly EVENT_LENGTH with no event begun, 1 to
    // EVENT_COUNTED while one is being filled.
    if (InMonitor) {
        if (partial_event != NULL) {
            FUZZ_CHECK(expecting >= 1 && expecting <= EVENT_COUNTED);
        } else {
            FUZZ_CHECK(expecting == EVENT_LENGTH);
        }
    } else {
        FUZZ_CHECK(expecting == 0 || expecting == 7 || expecting == 12 || expecting == 19);
    }
    FUZZ_CHECK(TotalEvents >= 0 && TotalEvents <= EVENT_SLOTS);
    FUZZ_CHECK(currEvent >= -1 && currEvent < EVENT_SLOTS);
    // currEvent may be -1 only while there are no events.
    FUZZ_CHECK(TotalEvents == 0 || currEvent >= 0);

    FUZZ_CHECK(ucount >= 0 && ucount <= 128);
    for (int i = 0; i < 128; i++) {
        // Entry i is empty or points at record i, so no two entries share a record. Entries from
        // ucount on may be either.
        FUZZ_CHECK(units[i] == NULL || units[i] == &unit_structs[i]);
    }
    for (int i = 0; i < ucount; i++) {
        const unit_struct* u = units[i];
        FUZZ_CHECK(u != NULL);
        FUZZ_CHECK(u->hc <= 15);
        FUZZ_CHECK(u->unit >= 1 && u->unit <= 16);
        FUZZ_CHECK(u->type >= TYPE_LAMP && u->type <= TYPE_UNKNOWN);
        FUZZ_CHECK(std::memchr(u->text, '\0', sizeof u->text) != NULL);
        // descr must point into its own record; a record copied whole would still point at the
        // text of the other.
        FUZZ_CHECK(u->descr == u->text);
    }
    FUZZ_CHECK(hcode >= -1 && hcode <= 15);
}

}  // namespace fuzzstate
