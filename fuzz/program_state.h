// The program's global state between two fuzz inputs, and the invariants
// that hold of it whatever the outside world sent.
#pragma once

namespace fuzzstate {

// Sets the program's globals to what a new process has before WINMAIN, so
// that each input runs as a run of its own, whatever the one before left.
void FreshProcess();

// The invariants of the tables and counters that the readers write; aborts
// on the first one broken:
// - every line of the event ring is NUL-terminated within its slot;
// - partial_event is null or the start of a slot, and null outside
//   monitor mode;
// - expecting is 0, 7, 12 or 19 outside monitor mode; in it, 12 between
//   reports and 1 to 6 while a report is read only in part;
// - TotalEvents 0..100, currEvent -1..99 (a slot once a line is held);
// - ucount 0..128, every loaded record of house code 0..15, unit 1..16,
//   type 230..235, its description NUL-terminated within its 64 bytes and
//   descr pointing at it; units[i] still pointing at record i;
// - hcode -1..15.
void CheckTables();

}  // namespace fuzzstate
