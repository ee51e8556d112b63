#!/usr/bin/env bash
# Takes docs/monitor-x10ctl.png: the window on x10d's virtual port in monitor
# mode, logging the commands that x10ctl sent through x10d. The real
# programs under a virtual X server with a window manager, against the
# simulated CP290, captured with ImageMagick.
#
#   scripts/screenshot-x10d.sh [build]    (build directory, default build)
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
docs="$root/docs"
work=$(mktemp -d "${TMPDIR:-/tmp}/x10-shot-x10d.XXXXXX")
pids=()
# shellcheck source=../tests/e2e/desktop.sh
source "$root/tests/e2e/desktop.sh"
trap stop_all EXIT INT TERM

start_desktop >"$work/desktop.out" || {
    echo "screenshot: $(cat "$work/desktop.out")" >&2
    exit 1
}
"$root/$build/cp290-sim" --fast --link "$work/cp290" --base A >/dev/null &
pids+=($!)
wait_for test -e "$work/cp290"
export X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work/runtime"
install -d -m 0700 "$X10_PROFILE_DIR" "$XDG_RUNTIME_DIR"
cp "$root/scripts/demo-x10.ini" "$X10_PROFILE_DIR/X10.INI"
unset NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID
X10_COM1="$work/cp290" "$root/$build/x10d" --state "$work/state" 2>"$work/x10d.err" &
pids+=($!)
wait_for test -L "$XDG_RUNTIME_DIR/x10/COM1" || {
    echo "screenshot: x10d served no virtual port: $(cat "$work/x10d.err")" >&2
    exit 1
}

"$root/$build/x10" >"$work/x10.out" 2>&1 &
pids+=($!)
wait_for window_named X10 >/dev/null || {
    echo "screenshot: no X10 window" >&2
    exit 1
}
window=$(window_named X10)
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 1 # the start-up exchange, and the window settled
xdotool key alt+m
sleep 1
for command in "on A1" "off A1" "dim A3 8" "all-off B"; do
    # shellcheck disable=SC2086 # the words of the command
    "$root/$build/x10ctl" $command >/dev/null
done
sleep 1
import -window "$window" -frame "$docs/monitor-x10ctl.png"
echo "screenshot: $docs/monitor-x10ctl.png"
