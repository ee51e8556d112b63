#!/usr/bin/env bash
# Takes the pictures kept in docs/: the real program under a virtual X server
# with a window manager, against the simulated CP290, driven with xdotool the
# way a user drives it, captured with ImageMagick.
#
#   scripts/screenshots.sh [build]    (build directory, default build)
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
docs="$root/docs"
work=$(mktemp -d "${TMPDIR:-/tmp}/x10-shots.XXXXXX")
pids=()

cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A display of our own, so that nothing else on the screen gets in the picture.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
done
openbox >/dev/null 2>&1 &
pids+=($!)

link="$work/cp290"
"$root/$build/cp290-sim" --link "$link" --base A >/dev/null &
pids+=($!)
for _ in $(seq 100); do
    [ -e "$link" ] && break
    sleep 0.05
done

export X10_COM1="$link" X10_COM2="$link" X10_COM3="$link" X10_COM4="$link"
export X10_PROFILE_DIR="$work/profile"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$X10_PROFILE_DIR" "$XDG_RUNTIME_DIR"
cp "$root/scripts/demo-x10.ini" "$X10_PROFILE_DIR/X10.INI"

"$root/$build/x10" &
pids+=($!)

window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^X10$' 2>/dev/null | tail -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "screenshots: the X10 window did not appear" >&2
    exit 1
fi
# Time for the clock request at start-up to be answered.
sleep 2

# Clicks in the client area, in window coordinates of the client's top left
# corner (below the caption and the menu bar, as openbox and the program draw
# them here).
client_click() {
    xdotool mousemove --window "$window" "$1" "$(($2 + 21))" click "${3:-1}"
}

# Switch three units on the way a user does: select, then Enter. Each waits
# for the interface's answer (the hourglass) before the next.
for cell in "48 30" "205 30" "520 30" "300 92"; do
    # shellcheck disable=SC2086
    client_click $cell
    xdotool key --window "$window" Return
    sleep 1.5
done
# Leave Bedroom lamp selected, switched off.
client_click 460 30
sleep 0.5

mkdir -p "$docs"
import -window "$window" -frame "$docs/main-window.png"
echo "screenshots: $docs/main-window.png"
