#!/usr/bin/env bash
# Starts the simulated CP290 on a pseudo-terminal, x10d on it and the program
# on x10d's virtual port, which it finds by itself; with "direct" the program
# goes straight to the simulator instead. The simulator and x10d stop when
# the program ends.
#
#   run.sh [BUILD-DIR] [direct]
set -euo pipefail

build=${1:-build}
mode=${2:-daemon}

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
x10d_pid=
# shellcheck disable=SC2317 # run by the trap below
cleanup() {
    if [ -n "$x10d_pid" ]; then
        kill "$x10d_pid" 2>/dev/null || true
        wait "$x10d_pid" 2>/dev/null || true
    fi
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

if [ "$mode" = direct ]; then
    status=0
    "$build/x10" || status=$?
    exit $status
fi

# x10d on the simulator, with a runtime directory of this run's own, so that
# a daemon the user runs already is left alone; the window, with no port of
# its own set, finds the virtual port x10d serves for its COM port there.
export XDG_RUNTIME_DIR="$rundir/runtime"
install -d -m 0700 "$XDG_RUNTIME_DIR"
"$build/x10d" --state "$rundir/x10d.state" &
x10d_pid=$!
port=$(sed -n 's/^Port=\(COM[1-4]\).*/\1/p' "$X10_PROFILE_DIR/X10.INI" | head -n 1)
port=${port:-COM1}
for _ in $(seq 100); do
    [ -L "$XDG_RUNTIME_DIR/x10/$port" ] && break
    if ! kill -0 "$x10d_pid" 2>/dev/null; then
        echo "make run: x10d did not start" >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -L "$XDG_RUNTIME_DIR/x10/$port" ]; then
    echo "make run: x10d served no virtual port at $XDG_RUNTIME_DIR/x10/$port" >&2
    exit 1
fi

status=0
env -u X10_COM1 -u X10_COM2 -u X10_COM3 -u X10_COM4 "$build/x10" || status=$?
exit $status
