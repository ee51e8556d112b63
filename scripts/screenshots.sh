#!/usr/bin/env bash
# Takes the pictures kept in docs/: the real program under a virtual X server
# with a window manager, against the simulated CP290, driven with xdotool the
# way a user drives it, captured with ImageMagick. The main window is taken
# once more at 200% (QT_SCALE_FACTOR=2, on a screen of twice the pixels each
# way): main-window-200.png.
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
# shellcheck source=../tests/e2e/desktop.sh
source "$root/tests/e2e/desktop.sh"

# A display of our own (of the size given, if any), so that nothing else on
# the screen gets in the picture.
open_desktop() {
    start_desktop "$@" >"$work/desktop.out" || {
        echo "screenshots: $(cat "$work/desktop.out")" >&2
        exit 1
    }
}

# A simulated interface whose device is linked at $1.
start_interface() {
    "$root/$build/cp290-sim" --link "$1" --base A >/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        [ -e "$1" ] && break
        sleep 0.05
    done
}

open_desktop
link="$work/cp290"
start_interface "$link"

# A second interface, on COM2, hears other controllers on the power line
# every few seconds (--traffic): the monitor session at the end switches to
# it. It is started only then, so that its first report comes after the
# exchange with which the program opens the port.
traffic_link="$work/cp290-traffic"
export X10_COM1="$link" X10_COM2="$traffic_link" X10_COM3="$link" X10_COM4="$link"
export X10_PROFILE_DIR="$work/profile"
export XDG_RUNTIME_DIR="$work/runtime"
install -d -m 0700 "$X10_PROFILE_DIR" "$XDG_RUNTIME_DIR"
cp "$root/scripts/demo-x10.ini" "$X10_PROFILE_DIR/X10.INI"

"$root/$build/x10" &
pids+=($!)

export X10_HELP_DIR="$root/help"

# Waits up to 20 seconds for the window of that caption and prints its id.
await_window() {
    for _ in $(seq 200); do
        window_named "$1" && return 0
        sleep 0.1
    done
    echo "screenshots: no window '$1' appeared" >&2
    exit 1
}
# Waits up to 20 seconds for the window of that caption to go.
await_gone() {
    for _ in $(seq 200); do
        window_named "$1" >/dev/null || return 0
        sleep 0.1
    done
    echo "screenshots: the window '$1' did not close" >&2
    exit 1
}

window=
for _ in $(seq 200); do
    window=$(window_named X10 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "screenshots: the X10 window did not appear" >&2
    exit 1
fi
# Time for the clock request at start-up to be answered.
sleep 2

# Clicks in the client area, in the program's coordinates from the client's
# top left corner (below the menu bar, as the program draws it here), on a
# screen of $scale pixels for each of the program's.
scale=1
client_click() {
    xdotool mousemove --window "$window" "$(($1 * scale))" "$((($2 + 21) * scale))" click "${3:-1}"
}

# Switch four units on the way a user does: select, then Enter. Each waits
# for the interface's answer (the hourglass) before the next. Leave Bedroom
# lamp selected, switched off.
switch_units() {
    for cell in "48 30" "205 30" "520 30" "300 92"; do
        # shellcheck disable=SC2086
        client_click $cell
        xdotool key --window "$window" Return
        sleep 1.5
    done
    client_click 460 30
    sleep 0.5
}
switch_units

mkdir -p "$docs"
import -window "$window" -frame "$docs/main-window.png"
echo "screenshots: $docs/main-window.png"

shoot() {
    import -window "$1" -frame "$docs/$2"
    echo "screenshots: $docs/$2"
}
focus_main() { xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true; }

# Edit > Add: house code D and unit 9 by their mnemonics, a description typed
# into the field (clicked first, so that the letters are not mnemonics).
focus_main
xdotool key alt+e
xdotool key a
dialog=$(await_window "Add an X10 Unit")
xdotool key alt+d
xdotool key alt+9
xdotool mousemove --window "$dialog" 174 255 click 1
xdotool type --delay 20 'Desk lamp'
sleep 0.5
shoot "$dialog" unit-dialog.png
xdotool key Escape
await_gone "Add an X10 Unit"

# Interface > Clock: the dialog opens once the interface has told its clock.
focus_main
xdotool key alt+i
xdotool key c
dialog=$(await_window "X10 Clock")
sleep 0.5
shoot "$dialog" clock-dialog.png
xdotool key Escape
await_gone "X10 Clock"

# Interface > HouseCode.
focus_main
xdotool key alt+i
xdotool key h
dialog=$(await_window "Change X10 Base HouseCode")
sleep 0.5
shoot "$dialog" housecode-dialog.png
xdotool key Escape
await_gone "Change X10 Base HouseCode"

# AllUnits > All Units On - Housecode: the same dialog, asking which house
# code to send to. Escape, so that nothing is sent.
focus_main
xdotool key alt+a
xdotool key t
dialog=$(await_window "Select X10 HouseCode")
sleep 0.5
shoot "$dialog" select-housecode-dialog.png
xdotool key Escape
await_gone "Select X10 HouseCode"

# Edit > Del on the selected unit (Bedroom lamp): the box that asks first,
# answered Cancel (Escape), so that the unit stays in the profile.
focus_main
xdotool key alt+e
xdotool key d
dialog=$(await_window "Delete X10 Unit")
sleep 0.5
shoot "$dialog" delete-box.png
xdotool key Escape
await_gone "Delete X10 Unit"
grep -qx 'B1=' "$X10_PROFILE_DIR/X10.INI" || {
    echo "screenshots: Cancel in the Delete X10 Unit box deleted the unit" >&2
    exit 1
}

# File > About...: the About box has no caption of its own; its window,
# named after the program in lower case, is found as the one with the focus.
focus_main
xdotool key alt+f
xdotool key b
dialog=
for _ in $(seq 200); do
    dialog=$(xdotool getwindowfocus 2>/dev/null || true)
    [ -n "$dialog" ] && [ "$(xdotool getwindowname "$dialog" 2>/dev/null)" = x10 ] && break
    dialog=
    sleep 0.1
done
[ -n "$dialog" ] || { echo "screenshots: the About box did not appear" >&2; exit 1; }
sleep 0.5
shoot "$dialog" about-box.png
xdotool key Escape
for _ in $(seq 200); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] && break
    sleep 0.1
done

# Help, from the menu bar.
focus_main
xdotool key alt+h
dialog=$(await_window "X10 Help")
sleep 1
shoot "$dialog" help-window.png

# Monitor mode, on the interface with traffic: Interface > COM2 while that
# interface is new (its first report comes at least 2 seconds after its
# start, so the clock exchange on opening the port is over by then),
# Monitor, and the log once six reports have come in.
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
xdotool key alt+F4
await_gone "X10 Help"
focus_main
"$root/$build/cp290-sim" --trace --traffic --link "$traffic_link" --base A >"$work/traffic.out" &
pids+=($!)
for _ in $(seq 100); do
    [ -e "$traffic_link" ] && break
    sleep 0.05
done
xdotool key alt+i
xdotool key 2
# The first message sent on COM2 is the clock reply, before any report.
first=
for _ in $(seq 200); do
    first=$(grep -m 1 -e ' (traffic)$' -e '^cp290-sim: sent ' "$work/traffic.out" || true)
    [ -n "$first" ] && break
    sleep 0.1
done
case "$first" in
    "cp290-sim: sent "*) ;;
    *)
        echo "screenshots: COM2 gave no clock reply before its first report; run again" >&2
        exit 1
        ;;
esac
sleep 1
xdotool key alt+m
reports=0
for _ in $(seq 600); do
    reports=$(grep -c ' (traffic)$' "$work/traffic.out" || true)
    [ "$reports" -ge 6 ] && break
    sleep 0.1
done
if [ "$reports" -lt 6 ]; then
    echo "screenshots: only $reports reports came on COM2" >&2
    exit 1
fi
sleep 1
shoot "$window" monitor.png

# The main window at 200%: the program on a desktop of its own with a screen
# of twice the pixels each way, so that it has the room it has at 100%, with
# an interface and a profile of its own, switched the same way.
open_desktop 2048x1536
link="$work/cp290-200"
start_interface "$link"
export X10_COM1="$link"
export X10_PROFILE_DIR="$work/profile-200"
export XDG_RUNTIME_DIR="$work/runtime-200"
install -d -m 0700 "$X10_PROFILE_DIR" "$XDG_RUNTIME_DIR"
cp "$root/scripts/demo-x10.ini" "$X10_PROFILE_DIR/X10.INI"
QT_SCALE_FACTOR=2 "$root/$build/x10" &
pids+=($!)
window=$(await_window X10)
sleep 2
scale=2
switch_units
shoot "$window" main-window-200.png
