# Shell helpers shared by the end-to-end tests and scripts/screenshots.sh:
# waiting for a condition, reading the simulator's trace, and a private
# virtual desktop (Xvfb with openbox) to run the real window on. Sourced; the
# caller keeps its temporary folder in $work and its background processes in
# the array pids.
# shellcheck shell=bash disable=SC2154 # work is the caller's, as said above

# Ends the script as skipped (status 77) unless every tool named is installed.
require_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed (make deps installs it)"
            exit 77
        fi
    done
}

# For a failure's report: what the simulator, x10 and openbox printed (into
# $work/sim.out, sim.err, x10.out and openbox.out), and every window with its
# name and state.
show_outputs() {
    echo "--- simulator stdout"; cat "$work/sim.out" 2>/dev/null
    echo "--- simulator stderr"; cat "$work/sim.err" 2>/dev/null
    echo "--- x10 output"; cat "$work/x10.out" 2>/dev/null
    echo "--- openbox"; cat "$work/openbox.out" 2>/dev/null
}
show_windows() {
    echo "--- windows"
    for w in $(xdotool search --name '' 2>/dev/null); do
        echo "$w '$(xdotool getwindowname "$w" 2>/dev/null)' $(xwininfo -id "$w" 2>/dev/null | grep -o 'Is[A-Za-z]*')"
    done
}

# Stops the background processes of pids, the last started first, and
# removes $work: the callers' trap on EXIT.
stop_all() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}

# Waits up to 30 seconds for a condition (a command) to hold.
wait_for() {
    for _ in $(seq 300); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Waits up to the given number of seconds for a condition to hold, for what
# takes its own time, such as the simulator's traffic every few seconds.
wait_up_to() {
    local deadline=$((SECONDS + $1))
    shift
    while :; do
        "$@" && return 0
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# Every byte the simulator (run with --trace > $work/sim.out) has received,
# as hex pairs on one line, and the messages it has sent, one a line.
received() { sed -n 's/^cp290-sim: received //p' "$work/sim.out" | tr '\n' ' ' | sed 's/ *$//'; }
sent() { sed -n 's/^cp290-sim: sent //p' "$work/sim.out"; }
# True when the received bytes end with the given ones.
received_ends_with() { [[ "$(received)" == *"$1" ]]; }
# The number of messages the simulator has sent back.
sent_count() { grep -c '^cp290-sim: sent ' "$work/sim.out"; }
sent_more_than() { [ "$(sent_count)" -gt "$1" ]; }
# The sixteen 0xFF that begin every frame, as received() writes them.
# shellcheck disable=SC2034 # for the scripts that source this file
preamble="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"

# The visible window whose caption is exactly the given text (xdotool's
# search matches without regard to case, so the name is checked again).
window_named() {
    local w
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# Openbox names its check window once it manages the screen; a window mapped
# before that may stay unmapped.
openbox_ready() {
    local w
    for w in $(xdotool search --name "" 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Openbox ] && return 0
    done
    return 1
}
openbox_up_or_gone() { openbox_ready || ! kill -0 "$openbox_pid" 2>/dev/null; }

# Starts Xvfb on a display it picks itself (two callers at once never race
# for one), with a screen of the given size (default 1024x768), and openbox
# on it, and exports DISPLAY. On a loaded machine a new
# server can refuse a connection now and then: openbox then ends at once and
# is started again. Returns non-zero, with the reason on standard output,
# when the desktop does not come up.
start_desktop() {
    Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
    pids+=($!)
    if ! wait_for test -s "$work/display"; then
        echo "Xvfb did not start: $(cat "$work/xvfb.out")"
        return 1
    fi
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
    if ! wait_for xdotool getdisplaygeometry >/dev/null 2>&1; then
        echo "Xvfb did not start on $DISPLAY"
        return 1
    fi
    for _ in 1 2 3; do
        openbox >>"$work/openbox.out" 2>&1 &
        openbox_pid=$!
        pids+=("$openbox_pid")
        wait_for openbox_up_or_gone
        openbox_ready && return 0
    done
    echo "openbox did not start: $(cat "$work/openbox.out")"
    return 1
}

# Ends the script as failed: what went wrong, then every output and window.
# A script with more to show defines its own fail after sourcing this file.
fail() {
    echo "FAIL: $*"
    show_outputs
    show_windows
    exit 1
}

# Starts cp290-sim ($sim) with the options given on the link $work/cp290,
# its output in $work/sim.out and sim.err, and waits for the link; sim_pid
# is its process.
start_simulator() {
    "$sim" "$@" --link "$work/cp290" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    pids+=("$sim_pid")
    wait_for test -e "$work/cp290" || fail "the simulator left no link"
}

# What the program started next runs with: COM1 on the simulator's link, a
# profile of the demonstration units and a runtime directory under $work, the
# help pages of the source tree ($root).
use_demo_profile() {
    export X10_COM1="$work/cp290" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work/runtime"
    export X10_HELP_DIR="$root/help"
    install -d -m 0700 "$work/profile" "$work/runtime"
    cp "$root/scripts/demo-x10.ini" "$work/profile/X10.INI"
}
