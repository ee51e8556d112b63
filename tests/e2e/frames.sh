#!/usr/bin/env bash
# What the window manager is told about every dialog and a message box, read
# back with xprop on a virtual X server with openbox: each is a dialog
# (_NET_WM_WINDOW_TYPE_DIALOG first), transient for the main window, of a
# fixed size (WM_NORMAL_HINTS: its smallest size is its largest), its Motif
# hints name the functions it allows, none of them resizing, minimising or
# maximising, and openbox puts no frame of its own around it
# (_NET_FRAME_EXTENTS), since the dialog draws its frame and caption itself.
# The dialogs are opened with the keys a user presses, against the simulated
# CP290.
#
#   frames.sh <x10> <cp290-sim> <source dir>
set -u
x10=$1
sim=$2
root=$3

# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
require_tools Xvfb openbox xdotool xprop
work=$(mktemp -d /tmp/x10-frames.XXXXXX)
pids=()
trap stop_all EXIT

start_desktop >"$work/desktop.out" || fail "$(cat "$work/desktop.out")"

start_simulator --fast --trace --base A

use_demo_profile
QT_QPA_PLATFORM=xcb "$x10" >"$work/x10.out" 2>&1 &
pids+=($!)

shown() { window_named "$1" >/dev/null; }
gone() { ! shown "$1"; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
has_answered() { grep -q '^cp290-sim: sent ' "$work/sim.out"; }

wait_for shown X10 || fail "the X10 window did not appear"
main=$(window_named X10)
wait_for has_answered || fail "the clock request at start-up was not answered"
focus_main() {
    xdotool windowactivate --sync "$main" >/dev/null 2>&1
    wait_for focused_is "$main" || fail "the X10 window did not take the focus"
}

# One property of a window as xprop prints it, without its name.
property() { xprop -id "$1" "$2" 2>/dev/null | sed 's/^[^=:]*[=:] *//'; }

# The Motif hints' bits (flags, functions).
readonly HINTS_FUNCTIONS=0x1
readonly FUNC_ALL=0x1 FUNC_RESIZE=0x2 FUNC_MINIMIZE=0x8 FUNC_MAXIMIZE=0x10

# Checks the window of that name (or id, with a name for the report).
check_frame() {
    local name=$1 w=$2 type transient hints min max
    type=$(property "$w" _NET_WM_WINDOW_TYPE)
    [[ "$type" == _NET_WM_WINDOW_TYPE_DIALOG* ]] ||
        fail "'$name': _NET_WM_WINDOW_TYPE is '$type', not DIALOG first"
    transient=$(property "$w" WM_TRANSIENT_FOR)
    [ "$transient" = "window id # $(printf '0x%x' "$main")" ] ||
        fail "'$name': WM_TRANSIENT_FOR is '$transient', not the main window $(printf '0x%x' "$main")"
    min=$(xprop -id "$w" WM_NORMAL_HINTS | sed -n 's/.*minimum size: //p')
    max=$(xprop -id "$w" WM_NORMAL_HINTS | sed -n 's/.*maximum size: //p')
    if [ -z "$min" ] || [ "$min" != "$max" ]; then
        fail "'$name': WM_NORMAL_HINTS minimum size '$min', maximum size '$max'"
    fi
    hints=$(property "$w" _MOTIF_WM_HINTS)
    local flags functions
    IFS=', ' read -r flags functions _ <<<"$hints"
    if [ -z "$functions" ] || (((flags & HINTS_FUNCTIONS) == 0)); then
        fail "'$name': _MOTIF_WM_HINTS '$hints' names no functions"
    fi
    (((functions & (FUNC_ALL | FUNC_RESIZE | FUNC_MINIMIZE | FUNC_MAXIMIZE)) == 0)) ||
        fail "'$name': _MOTIF_WM_HINTS '$hints' allows resizing, minimising or maximising"
    # The dialog draws its own frame and caption: the window manager adds
    # none around it.
    local extents
    extents=$(property "$w" _NET_FRAME_EXTENTS)
    [ "$extents" = "0, 0, 0, 0" ] ||
        fail "'$name': the window manager framed it (_NET_FRAME_EXTENTS '$extents')"
    echo "ok: '$name' ($min, Motif hints $hints)"
}

# Opens a dialog from the main window with the keys given, checks it, closes
# it with Escape.
check_dialog() {
    local name=$1 w
    shift
    focus_main
    for key in "$@"; do
        xdotool key "$key"
    done
    wait_for shown "$name" || fail "'$*' opened no window '$name'"
    w=$(window_named "$name")
    check_frame "$name" "$w"
    xdotool windowactivate --sync "$w" >/dev/null 2>&1
    xdotool key Escape
    wait_for gone "$name" || fail "Escape did not close '$name'"
}

check_dialog "Add an X10 Unit" alt+e a
check_dialog "Change an X10 Unit" alt+e c
check_dialog "X10 Clock" alt+i c
check_dialog "Change X10 Base HouseCode" alt+i h
check_dialog "Select X10 HouseCode" alt+a t
# A message box: Edit > Del asks before it deletes; Escape is Cancel.
check_dialog "Delete X10 Unit" alt+e d

# The About box has no caption; its window, named after the program in lower
# case, is the one with the focus.
focus_main
xdotool key alt+f
xdotool key b
about_up() {
    about=$(xdotool getwindowfocus 2>/dev/null)
    [ "$about" != "$main" ] && [ "$(xdotool getwindowname "$about" 2>/dev/null)" = x10 ]
}
wait_for about_up || fail "File > About... opened no About box"
check_frame "About" "$about"
xdotool key Escape
wait_for focused_is "$main" || fail "Escape did not close the About box"

[ -s "$work/sim.err" ] && fail "the simulator rejected something"
echo "1 passed, 0 failed"
