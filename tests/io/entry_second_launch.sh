#!/usr/bin/env bash
# The built x10 started twice on a virtual desktop (Xvfb with openbox): the
# second copy ends at once with status 0 and no window, and the first copy's
# window comes to the front, restored when it was minimised and raised above
# a window that covered it.
set -u
x10=$1
sim=$2
work=$(mktemp -d /tmp/x10-entry.XXXXXX)
pids=()
# shellcheck source=../e2e/desktop.sh
source "$(dirname "$0")/../e2e/desktop.sh"
trap stop_all EXIT
require_tools Xvfb openbox xdotool display

start_desktop 1024x768 || fail "no desktop"
start_simulator --fast --base J

mkdir -m 700 "$work/run"
export QT_QPA_PLATFORM=xcb X10_COM1="$work/cp290" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work/run"
"$x10" >"$work/x10.out" 2>&1 &
x10_pid=$!
pids+=("$x10_pid")

first_window() { xdotool search --onlyvisible --pid "$x10_pid" --name '^X10$' 2>/dev/null | head -n 1; }
shown() { [ -n "$(first_window)" ]; }
hidden() { ! shown; }
in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ]; }
# The windows named X10 on the whole desktop, shown or not.
x10_windows() { xdotool search --name '^X10$' 2>/dev/null | wc -l; }

wait_for shown || fail "the first copy shows no window"
win=$(first_window)
windows_before=$(x10_windows)
# Its start-up exchange is over: the simulator has answered the clock request.
wait_for grep -q . "$work/sim.out" 2>/dev/null || true

# A second copy, started with the first copy's window in a given state.
second_copy() {
    timeout 30 "$x10" >"$work/second.out" 2>&1
    local status=$?
    [ $status -eq 0 ] || fail "the second copy ended with status $status"
    [ -s "$work/second.out" ] && fail "the second copy printed: $(cat "$work/second.out")"
    kill -0 "$x10_pid" 2>/dev/null || fail "the first copy ended when the second started"
    [ "$(x10_windows)" -eq "$windows_before" ] || fail "a window more than the first copy's"
}

# Minimised: restored and in front.
xdotool windowminimize "$win"
wait_for hidden || fail "the window did not minimise"
second_copy
wait_for shown || fail "the minimised window was not restored"
wait_for in_front || fail "the restored window is not in front"

# Covered by another program's window, which has the focus: raised above it.
display -title cover -geometry 1000x740+0+0 -size 1000x740 xc:gray >"$work/cover.out" 2>&1 &
pids+=($!)
cover_shown() { [ -n "$(xdotool search --onlyvisible --name '^cover' 2>/dev/null)" ]; }
wait_for cover_shown || fail "the covering window did not show"
cover=$(xdotool search --onlyvisible --name '^cover' | head -n 1)
xdotool windowactivate "$cover" 2>/dev/null
cover_in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$cover" ]; }
wait_for cover_in_front || fail "the cover did not take the focus"
second_copy
wait_for in_front || fail "the covered window was not raised"
echo "1 passed, 0 failed"
