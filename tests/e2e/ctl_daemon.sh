#!/usr/bin/env bash
# x10ctl through the real x10d on the simulated interface, as a user runs
# them: x10ctl finds the daemon of COM1 in its runtime directory by itself,
# its commands reach the line byte for byte through the daemon, `state` gives
# what the daemon believes, `monitor` logs the line while other commands
# switch units, --direct is refused while the daemon holds the port, and
# with the daemon stopped x10ctl opens the port itself again.
#
#   ctl_daemon.sh X10CTL X10D CP290-SIM SOURCE-DIR
set -u
x10ctl=$1
x10d=$2
sim=$3
root=$4
work=$(mktemp -d /tmp/x10-e2e.XXXXXX)
pids=()
# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
trap stop_all EXIT
fail() {
    echo "FAIL: $*"
    show_outputs
    echo "--- x10d"; cat "$work/x10d.err" 2>/dev/null
    echo "--- monitor"; cat "$work/monitor.out" 2>/dev/null
    exit 1
}

start_simulator --fast --trace
use_demo_profile
# A daemon of the machine's own, under /run, is never the one found.
export X10_RUN_DIR="$work/run"
unset NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID JOURNAL_STREAM

"$x10d" 2>"$work/x10d.err" &
x10d_pid=$!
pids+=("$x10d_pid")
wait_for test -S "$work/runtime/x10/COM1.sock" || fail "x10d made no socket $work/runtime/x10/COM1.sock"

# On to the living room lamp, by its description: sixteen FF, direct (01),
# On (02), house A (60), unit 1 (mask 00 80), checksum E2.
"$x10ctl" on "living room" >"$work/on.out" 2>&1 || fail "x10ctl on ended $?: $(cat "$work/on.out")"
on_frame="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 01 02 60 00 80 E2"
[ "$(received)" = "$on_frame" ] || fail "the line got '$(received)', not the On frame"

# The daemon believes it on.
"$x10ctl" state >"$work/state.out" 2>&1 || fail "x10ctl state ended $?"
grep -Eq '^A1 +on +Living room lamp$' "$work/state.out" || fail "state says: $(cat "$work/state.out")"
grep -Eq '^A2 +off +Reading lamp$' "$work/state.out" || fail "state says: $(cat "$work/state.out")"

# The line logged while another command switches a unit.
"$x10ctl" monitor >"$work/monitor.out" 2>&1 &
monitor_pid=$!
pids+=("$monitor_pid")
monitor_saw_off() { grep -q 'House A, Unit(2), Off' "$work/monitor.out"; }
# Keep asking until the monitor's subscription has seen one: the command
# may have gone before the subscription was made.
for _ in $(seq 20); do
    "$x10ctl" off A2 >/dev/null 2>&1 || fail "x10ctl off ended $? with the monitor running"
    wait_up_to 2 monitor_saw_off && break
done
monitor_saw_off || fail "the monitor did not log the Off"
kill -0 "$monitor_pid" || fail "the monitor ended"

# --direct is refused with 3 while the daemon holds the port.
"$x10ctl" --direct on A1 >"$work/direct.out" 2>&1
status=$?
[ "$status" -eq 3 ] || fail "--direct ended $status, not 3: $(cat "$work/direct.out")"
grep -q 'x10d' "$work/direct.out" || fail "--direct does not name x10d: $(cat "$work/direct.out")"

# Stopped, the daemon leaves the port; x10ctl then goes to it itself.
kill "$monitor_pid"
kill -TERM "$x10d_pid"
wait "$x10d_pid"
status=$?
[ "$status" -eq 0 ] || fail "x10d ended $status on SIGTERM"
"$x10ctl" on A3 >"$work/after.out" 2>&1 || fail "x10ctl on without x10d ended $?: $(cat "$work/after.out")"
a3_frame="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 01 02 60 00 20 82"
received | grep -q "$a3_frame\$" || fail "the line's last frame is not On to A3: '$(received)'"
echo "PASS"
