#!/usr/bin/env bash
# The built program driven the way a user drives it: on a virtual X server of
# its own with a window manager, only through mouse clicks and keys (xdotool),
# against the simulated CP290. A click on A1 and Enter send A1's On frame; a
# unit added through Edit > Add reaches X10.INI and the grid, and a click on
# its new cell and Enter send its On frame; Help opens the help window and a
# link followed with the keyboard shows the linked page.
#
#   drive.sh <x10> <cp290-sim> <source dir>
set -u
x10=$1
sim=$2
root=$3

# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
require_tools Xvfb openbox xdotool
work=$(mktemp -d /tmp/x10-drive.XXXXXX)
pids=()
trap stop_all EXIT
fail() {
    echo "FAIL: $*"
    show_outputs
    echo "--- X10.INI"; cat "$work/profile/X10.INI" 2>/dev/null
    show_windows
    exit 1
}

start_desktop >"$work/desktop.out" || fail "$(cat "$work/desktop.out")"

start_simulator --fast --trace --base A

use_demo_profile
QT_QPA_PLATFORM=xcb "$x10" >"$work/x10.out" 2>&1 &
x10_pid=$!
pids+=("$x10_pid")

shown() { window_named "$1" >/dev/null; }
gone() { ! shown "$1"; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

wait_for shown X10 || fail "the X10 window did not appear"
main=$(window_named X10)
# The clock request at start-up is answered before anything else is sent.
wait_for sent_more_than 0 || fail "the clock request at start-up was not answered"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
wait_for focused_is "$main" || fail "the X10 window did not take the focus"

# Clicks in the main window's client area, in window coordinates: the menu
# bar takes the top 21 pixels; cells are laid out from the top left, row by
# row, at the positions the demo profile's descriptions give.
grid_click() { xdotool mousemove --window "$main" "$1" "$(($2 + 21))" click 1; }

# 1. A1 selected with a click, switched with Enter: On for A1.
answers=$(sent_count)
grid_click 48 30
xdotool key Return
on_a1="$preamble 01 02 60 00 80 E2"
wait_for received_ends_with "$on_a1" || fail "Enter on A1 did not send A1 On; received '$(received)'"
wait_for sent_more_than "$answers" || fail "the interface did not answer A1 On"

# 2. Edit > Add with the keyboard; house code D and unit 9 by their
# mnemonics, a description typed into the field (clicked first: a plain letter
# in a dialog is a mnemonic unless an edit field has the focus), OK clicked.
# A dialog's window coordinates include its own frame (4 pixels) and caption
# (21 pixels) above the client area.
xdotool key alt+e
xdotool key a
wait_for shown "Add an X10 Unit" || fail "Edit > Add opened no 'Add an X10 Unit' dialog"
dialog=$(window_named "Add an X10 Unit")
wait_for focused_is "$dialog" || fail "the Add dialog did not take the focus"
xdotool key alt+d
xdotool key alt+9
xdotool mousemove --window "$dialog" 174 255 click 1
xdotool type --delay 20 'Desk lamp'
xdotool mousemove --window "$dialog" 47 110 click 1
wait_for gone "Add an X10 Unit" || fail "OK did not close the Add dialog"
ini="$work/profile/X10.INI"
has_d9() {
    sed -n '/^\[Units\]/,/^\[/p' "$ini" | grep -qx 'D9=' &&
        sed -n '/^\[D9\]/,/^\[/p' "$ini" | grep -qx 'DESCR=Desk lamp'
}
wait_for has_d9 || fail "X10.INI lacks D9 in [Units] or [D9] DESCR=Desk lamp"
# The new cell follows P16 on the second row.
answers=$(sent_count)
grid_click 374 89
xdotool key Return
on_d9="$preamble 01 02 A0 80 00 22"
wait_for received_ends_with "$on_d9" || fail "Enter on the new cell did not send D9 On; received '$(received)'"
wait_for sent_more_than "$answers" || fail "the interface did not answer D9 On"

# 3. Help from the menu bar; the page gets the focus with a click on its
# heading, Tab moves to the first link ("The unit window"), Enter follows it.
xdotool key alt+h
wait_for shown "X10 Help" || fail "Help opened no window titled 'X10 Help'"
help=$(window_named "X10 Help")
wait_for focused_is "$help" || fail "the help window did not take the focus"
xdotool mousemove --window "$help" 330 60 click 1
xdotool key Tab
xdotool key Return
wait_for shown "The unit window" || fail "the help window's title is '$(xdotool getwindowname "$help")', not 'The unit window'"
[ "$(window_named "The unit window")" = "$help" ] || fail "another window, not the help window, shows the linked page"

kill -0 "$x10_pid" 2>/dev/null || fail "x10 did not keep running"
[ -s "$work/sim.err" ] && fail "the simulator rejected something"
echo "1 passed, 0 failed"
