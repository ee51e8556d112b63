#!/usr/bin/env bash
# The window killed (SIGKILL) in the middle of its exchange through x10d,
# surely: the simulated interface holds every answer back a second, and the
# window is killed once its start-up clock request is whole on the line and
# before the interface has sent the reply, as the simulator's trace shows.
# Then x10d answers x10ctl (status 0, its frame on the line after the late
# reply of the window's request), and a new window opens the virtual port, its
# clock request is answered (no "X10 Comm Error" box once its wait is over),
# and Enter on A1 puts the On frame on the line.
#
#   window_killed.sh X10 X10D X10CTL CP290-SIM SOURCE-DIR
set -u
x10=$1
x10d=$2
x10ctl=$3
sim=$4
root=$5

# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
require_tools Xvfb openbox xdotool
work=$(mktemp -d /tmp/x10-window-killed.XXXXXX)
pids=()
trap stop_all EXIT
fail() {
    echo "FAIL: $*"
    show_outputs
    echo "--- x10d"; cat "$work/x10d.err" 2>/dev/null
    show_windows
    exit 1
}

# Every answer a second late: within the window's wait of 2 s and x10d's for
# x10ctl's command, and ample time to kill the window before it comes.
readonly late_ms=1000
start_desktop >"$work/desktop.out" || fail "$(cat "$work/desktop.out")"
start_simulator --fast --late "$late_ms" --trace --base A
use_demo_profile
export X10_RUN_DIR="$work/run"  # never a daemon of the machine's
unset NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID JOURNAL_STREAM

"$x10d" 2>"$work/x10d.err" &
pids+=($!)
wait_for test -S "$work/runtime/x10/COM1.sock" || fail "x10d made no socket"
wait_for test -L "$work/runtime/x10/COM1" || fail "x10d made no virtual port"
first_port=$(readlink "$work/runtime/x10/COM1")

# The window with nothing set up for its port: it finds x10d's.
start_window() {
    env -u X10_COM1 QT_QPA_PLATFORM=xcb "$x10" >>"$work/x10.out" 2>&1 &
    x10_pid=$!
    pids+=("$x10_pid")
}

# Whether the simulator has sent a message since the last bytes it received.
sent_since_received() {
    awk '/^cp290-sim: received /{sent = 0} /^cp290-sim: sent /{sent = 1} END{exit !sent}' "$work/sim.out"
}
clock_request="$preamble 04"

[ -z "$(received)" ] || fail "something was on the line before the window started: '$(received)'"
start_window
wait_for received_ends_with "$clock_request" || fail "the window's clock request is not on the line: '$(received)'"
kill -KILL "$x10_pid"
wait "$x10_pid" 2>/dev/null
! sent_since_received || fail "the clock reply was sent before the window was killed: the kill did not land in the exchange"
answers=$(sent_count)

# x10ctl at once, while x10d still waits for the reply to the killed
# window's request: x10d answers it, and both the late reply and x10ctl's
# frame cross the line.
"$x10ctl" off A1 >"$work/off.out" 2>&1 || fail "x10ctl off A1 after the kill ended $?: $(cat "$work/off.out")"
off_a1="$preamble 01 03 60 00 80 E3"
received_ends_with "$clock_request $off_a1" ||
    fail "x10ctl's Off A1 is not on the line after the clock request: '$(received)'"
[ "$(sent_count)" -ge $((answers + 2)) ] ||
    fail "the interface did not send both the late clock reply and the answer to x10ctl's Off"

# A new window opens the fresh virtual port and its clock request is answered.
port_renewed() { [ "$(readlink "$work/runtime/x10/COM1")" != "$first_port" ]; }
wait_for port_renewed ||
    fail "x10d did not serve a fresh virtual port after the hang-up"
before=$(received | grep -o "$clock_request" | wc -l)
answers=$(sent_count)
start_window
more_clocks() { [ "$(received | grep -o "$clock_request" | wc -l)" -gt "$before" ]; }
wait_for more_clocks || fail "the new window's clock request is not on the line"
asked=$SECONDS
wait_for sent_more_than "$answers" || fail "the interface did not answer the new window's clock request"
wait_for window_named X10 >/dev/null || fail "the new X10 window did not appear"
main=$(window_named X10)
# The window's wait is 2 s; had the reply not reached it, its box would be up
# by then.
waited_past_the_wait() { [ $((SECONDS - asked)) -ge 4 ]; }
wait_for waited_past_the_wait
window_named "X10 Comm Error" >/dev/null && fail "the new window got no reply to its clock request"

focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
xdotool windowactivate --sync "$main" >/dev/null 2>&1
wait_for focused_is "$main" || fail "the new X10 window did not take the focus"
xdotool mousemove --window "$main" 48 51 click 1
xdotool key Return
on_a1="$preamble 01 02 60 00 80 E2"
wait_for received_ends_with "$on_a1" || fail "Enter on A1 in the new window did not reach the line: '$(received)'"
echo "PASS"
