#!/usr/bin/env bash
# Starts the simulated CP290 on a pseudo-terminal and the program on it; the
# simulator stops when the program ends.
set -euo pipefail

build=${1:-build}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    cat >&2 <<'MSG'
make run: there is no display to open the X10 window on.
X10 is a desktop program. On a machine without a screen, run it under a
virtual X server and look at it with a screenshot, for example:

    xvfb-run -a -s '-screen 0 1024x768x24' make run

or start Xvfb yourself (Xvfb :99 &), then: DISPLAY=:99 make run
MSG
    exit 1
fi

rundir=$(mktemp -d "${TMPDIR:-/tmp}/x10-run.XXXXXX")
link="$rundir/cp290"
sim_pid=
# shellcheck disable=SC2317 # run by the trap below
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$rundir"
}
trap cleanup EXIT INT TERM

"$build/cp290-sim" --link "$link" &
sim_pid=$!

for _ in $(seq 100); do
    [ -e "$link" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "make run: the simulated CP290 did not start" >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -e "$link" ]; then
    echo "make run: the simulated CP290 did not come up at $link" >&2
    exit 1
fi

# Every COM port leads to the simulator, whichever one the profile names, and
# the units of this demonstration live in a profile of their own.
export X10_COM1="$link" X10_COM2="$link" X10_COM3="$link" X10_COM4="$link"
export X10_PROFILE_DIR="${X10_PROFILE_DIR:-$PWD/$build/run-profile}"
# A first run starts with a house of demonstration units; later runs keep
# whatever was added, changed or deleted.
if [ ! -e "$X10_PROFILE_DIR/X10.INI" ]; then
    install -d -m 0700 "$X10_PROFILE_DIR"
    cp "$(dirname "$0")/demo-x10.ini" "$X10_PROFILE_DIR/X10.INI"
fi

status=0
"$build/x10" || status=$?
exit $status
