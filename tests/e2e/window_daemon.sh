#!/usr/bin/env bash
# The window on x10d's virtual port, as a user runs them: x10d on the
# simulated interface, then the window with no port set up at all, which
# finds the port x10d serves for COM1. Its start-up clock request reaches the
# line and is answered; Enter on A1 puts the On frame on the line byte for
# byte; x10ctl, beside the running window, is answered and its frame is on
# the line too; the window killed in the middle of an exchange changes
# nothing for x10ctl, and a new window opens the port again and works.
#
#   window_daemon.sh X10 X10D X10CTL CP290-SIM SOURCE-DIR
set -u
x10=$1
x10d=$2
x10ctl=$3
sim=$4
root=$5

# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
require_tools Xvfb openbox xdotool
work=$(mktemp -d /tmp/x10-window-daemon.XXXXXX)
pids=()
trap stop_all EXIT
fail() {
    echo "FAIL: $*"
    show_outputs
    echo "--- x10d"; cat "$work/x10d.err" 2>/dev/null
    show_windows
    exit 1
}

start_desktop >"$work/desktop.out" || fail "$(cat "$work/desktop.out")"
start_simulator --fast --trace --base A
use_demo_profile
unset NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID JOURNAL_STREAM

"$x10d" 2>"$work/x10d.err" &
pids+=($!)
wait_for test -S "$work/runtime/x10/COM1.sock" || fail "x10d made no socket"
wait_for test -L "$work/runtime/x10/COM1" || fail "x10d made no virtual port $work/runtime/x10/COM1"

# The window with nothing set up for its port: no X10_COM1, no platform.ini.
start_window() {
    env -u X10_COM1 QT_QPA_PLATFORM=xcb "$x10" >>"$work/x10.out" 2>&1 &
    x10_pid=$!
    pids+=("$x10_pid")
}
shown() { window_named "$1" >/dev/null; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

start_window
wait_for shown X10 || fail "the X10 window did not appear"
main=$(window_named X10)
wait_for received_ends_with "$preamble 04" || fail "the window's clock request is not on the line: '$(received)'"
wait_for sent_more_than 0 || fail "the interface did not answer the clock request"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
wait_for focused_is "$main" || fail "the X10 window did not take the focus"

# Enter on A1: its On frame on the real line.
grid_click() { xdotool mousemove --window "$main" "$1" "$(($2 + 21))" click 1; }
answers=$(sent_count)
grid_click 48 30
xdotool key Return
on_a1="$preamble 01 02 60 00 80 E2"
wait_for received_ends_with "$on_a1" || fail "Enter on A1 did not reach the line; received '$(received)'"
wait_for sent_more_than "$answers" || fail "the interface did not answer A1 On"

# x10ctl beside the window.
"$x10ctl" off A1 >"$work/off.out" 2>&1 || fail "x10ctl off A1 ended $?: $(cat "$work/off.out")"
off_a1="$preamble 01 03 60 00 80 E3"
received_ends_with "$off_a1" || fail "x10ctl's Off is not on the line: '$(received)'"

# The window killed while its exchange is out: x10ctl is answered at once
# after, and a new window opens the fresh port and is answered.
"$x10ctl" on A2 >/dev/null 2>&1 || fail "x10ctl on A2 ended $?"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
grid_click 48 30
xdotool key Return
wait_for received_ends_with "$on_a1" || fail "the second Enter on A1 did not reach the line"
kill -KILL "$x10_pid"
wait "$x10_pid" 2>/dev/null
"$x10ctl" off A2 >"$work/off2.out" 2>&1 || fail "x10ctl off A2 after the kill ended $?: $(cat "$work/off2.out")"
received_ends_with "$preamble 01 03 60 00 40 A3" || fail "x10ctl's Off A2 is not on the line: '$(received)'"

clocks() { received | grep -o "$preamble 04" | wc -l; }
before=$(clocks)
answers=$(sent_count)
start_window
more_clocks() { [ "$(clocks)" -gt "$before" ]; }
wait_for more_clocks || fail "the new window's clock request is not on the line"
wait_for sent_more_than "$answers" || fail "the new window's clock request was not answered"
echo "PASS"
