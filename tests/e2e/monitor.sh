#!/usr/bin/env bash
# A monitor session the way a user has one: on a virtual X server of its own
# with a window manager, against the simulated CP290 sending the reports of
# other controllers on the power line every few seconds (--traffic). Alt+M
# turns the window, shrunk small beforehand, into the log: the caption stays
# "X10", the menu bar becomes the monitor's, the window grows to hold the
# lines, and a line appears for each report. Options > Time Stamp and Date
# Stamp make the next lines shorter, ClearScreen takes the stamped lines
# away, Back brings the grid's menu bar and the window's size back, and
# Alt+F4 in monitor mode ends x10 with status 0 while the simulator goes on.
# Nothing of it, Enter in the log included, sends a byte to the interface.
#
# What is on the screen is read from captures of the window (ImageMagick):
# the menu bar is its top 21 rows; a line of the log is found by the digits
# of its number at the left edge and measured by how far right its text
# reaches.
#
#   monitor.sh <x10> <cp290-sim> <source dir>
set -u
x10=$1
sim=$2
root=$3

# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
require_tools Xvfb openbox xdotool import convert compare
work=$(mktemp -d /tmp/x10-monitor.XXXXXX)
pids=()
trap stop_all EXIT
fail() {
    echo "FAIL: $*"
    echo "--- log lines in the last capture (top row, reach in pixels)"; log_lines 2>&1
    show_outputs
    show_windows
    exit 1
}
# Traffic waits are for reports every 2 to 6 seconds, several of them in a
# row, on a machine that may be busy.
slow=120

start_desktop >"$work/desktop.out" || fail "$(cat "$work/desktop.out")"

start_simulator --fast --trace --traffic --base A

use_demo_profile
QT_QPA_PLATFORM=xcb "$x10" >"$work/x10.out" 2>&1 &
x10_pid=$!
pids+=("$x10_pid")

# The reports of the power line the simulator has made so far.
reports() { grep -c ' (traffic)$' "$work/sim.out"; }
reports_more_than() { [ "$(reports)" -gt "$1" ]; }
# The clock request at start-up (received in pieces, as it came), and a
# message sent after its last piece.
request="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 04"
clock_answered() {
    [ "$(received)" = "$request" ] &&
        awk '/^cp290-sim: received / { answered = 0 } /^cp290-sim: sent / { answered = 1 }
             END { exit !answered }' "$work/sim.out"
}
shown() { window_named "$1" >/dev/null; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# The window's size as "WIDTHxHEIGHT".
size() {
    local WIDTH='' HEIGHT=''
    eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
    echo "${WIDTH}x${HEIGHT}"
}
size_is() { [ "$(size)" = "$1" ]; }

# Captures the window into shot.png.
capture() { import -window "$main" "$work/shot.png" 2>/dev/null; }
# The menu bar of the last capture, into the given file.
menu_bar() { convert "$work/shot.png" -crop 0x21+0+0 +repage "$1" 2>/dev/null; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }
# How far right, in pixels, anything dark reaches in a picture (0: nothing).
dark_reach() {
    convert "$1" -colorspace gray -threshold 50% txt:- 2>/dev/null |
        awk -F'[,:]' '/gray\(0\)/ && $1 + 1 > r { r = $1 + 1 } END { print r + 0 }'
}
# Captures the menu bar into the given file once two captures in a row agree
# and it shows something, so that a bar still being drawn is not taken.
steady_menu_bar() {
    capture && menu_bar "$work/bar.png" || return 1
    if [ -f "$1" ] && same_picture "$1" "$work/bar.png" && [ "$(dark_reach "$1")" -gt 0 ]; then
        return 0
    fi
    cp "$work/bar.png" "$1"
    return 1
}
# The lines of the log in the last capture, top to bottom, one a line: the
# row its text starts in and how far right it reaches. The client area
# starts below the menu bar; the right and bottom 20 pixels, where the scroll
# bars go, are left out. A line is a run of rows with dark pixels in the left
# 40 pixels, where only its number and the letters after it stand, none of
# which reach into the rows between two lines.
log_lines() {
    convert "$work/shot.png" -crop +0+21 +repage -gravity SouthEast -crop "+20+20" +repage \
        -colorspace gray -threshold 50% txt:- 2>/dev/null |
        awk -F'[,:]' '
            /gray\(0\)/ {
                x = $1 + 0; y = $2 + 0
                if (x < 40) left[y] = 1
                if (x + 1 > reach[y]) reach[y] = x + 1
                if (y > last) last = y
            }
            END {
                inline = 0
                for (y = 0; y <= last + 1; y++) {
                    if (y in left) {
                        if (!inline) { inline = 1; top = y; r = 0 }
                        if (reach[y] > r) r = reach[y]
                    } else if (inline) {
                        inline = 0; print top, r
                    }
                }
            }'
}
reaches() { log_lines | cut -d' ' -f2; }
line_count() { log_lines | wc -l; }
lines_at_least() { capture && [ "$(line_count)" -ge "$1" ]; }
# True when the lines stand one under the other from the top of the client
# area: the first in the first line's rows, each next one a line below, with
# no gap of an empty line anywhere.
lines_packed() {
    log_lines | awk 'NR == 1 { first = $1 } NR == 2 { pitch = $1 - first }
                     NR > 1 && $1 - top != pitch { bad = 1 } { top = $1 }
                     END { exit bad || NR < 2 || first >= pitch }'
}
# True when the newest line reaches less than 2/3 as far as `stamped`, the
# reach of a line with both stamps: without "Tue Dec 22 05:33:27 " a line
# such as "001 Tue Dec 22 05:33:27 House M, Unit(10), Off" loses about 40% of
# its length, without only one of them at most a quarter.
short_line() { [ $(($1 * 3)) -lt $((stamped * 2)) ]; }
newest_line_short() {
    capture || return 1
    local newest
    newest=$(reaches | tail -n 1)
    [ -n "$newest" ] && short_line "$newest"
}
# True when no line of the log carries the stamps (an empty log included).
no_stamped_line() {
    capture || return 1
    local reach
    for reach in $(reaches); do
        short_line "$reach" || return 1
    done
    return 0
}

wait_for shown X10 || fail "the X10 window did not appear"
main=$(window_named X10)
wait_for clock_answered || fail "the clock request at start-up was not answered"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
wait_for focused_is "$main" || fail "the X10 window did not take the focus"

# 1. The window shrunk smaller than a log needs; the grid's menu bar kept.
xdotool windowsize "$main" 200 120
wait_for size_is 200x120 || fail "the window is $(size), not 200x120, after resizing"
wait_for steady_menu_bar "$work/grid-bar.png" || fail "the grid's menu bar did not settle"
grid_reach=$(dark_reach "$work/grid-bar.png")

# 2. Alt+M: another menu bar, "Options Back", shorter than the grid's; the
# same caption; a window large enough for the log.
xdotool key alt+m
monitor_shown() {
    capture && menu_bar "$work/bar.png" && ! same_picture "$work/bar.png" "$work/grid-bar.png"
}
wait_for monitor_shown || fail "Alt+M left the grid's menu bar"
wait_for steady_menu_bar "$work/monitor-bar.png" || fail "the monitor's menu bar did not settle"
monitor_reach=$(dark_reach "$work/monitor-bar.png")
if [ "$monitor_reach" -eq 0 ] || [ "$monitor_reach" -ge "$grid_reach" ]; then
    fail "the monitor's menu bar reaches $monitor_reach pixels, the grid's $grid_reach"
fi
[ "$(xdotool getwindowname "$main")" = X10 ] || fail "the caption is '$(xdotool getwindowname "$main")', not 'X10'"
grown() {
    local s
    s=$(size)
    [ "${s%x*}" -gt 200 ] && [ "${s#*x}" -gt 120 ]
}
wait_for grown || fail "the window is $(size) in monitor mode, no larger than 200x120"
monitor_size=$(size)

# 3. A line for each report: three of them, and never more lines than the
# simulator made reports.
wait_up_to $slow lines_at_least 3 || fail "the log shows $(line_count) lines after $(reports) reports"
[ "$(line_count)" -le "$(reports)" ] || fail "the log shows $(line_count) lines, more than the $(reports) reports"
lines_packed || fail "the lines do not follow one another from the top: $(log_lines | tr '\n' ' ')"
stamped=$(reaches | head -n 1)

# 4. Enter in the log switches nothing. Options > Time Stamp and Options >
# Date Stamp take both stamps off: the next line is shorter.
xdotool key Return
xdotool key alt+o
xdotool key t
xdotool key alt+o
xdotool key d
# (A command sent by mistake would hold the log up: it is told at once.)
only_request() { [ "$(received)" = "$request" ]; }
short_or_sent() { ! only_request || newest_line_short; }
wait_up_to $slow short_or_sent ||
    fail "no line without stamps came: the lines reach $(reaches | tr '\n' ' ')pixels"
only_request || fail "Enter in the log sent '$(received)' after the clock request"

# 5. Options > ClearScreen, once the log holds six lines: the stamped lines
# go, and fewer lines than before stand there (the ones of reports since).
# The log could also lose its first lines by scrolling, but only with more
# lines than before.
wait_up_to $slow lines_at_least 6 || fail "the log shows $(line_count) lines after $(reports) reports"
before=$(line_count)
xdotool key alt+o
xdotool key s
cleared() { no_stamped_line && [ "$(line_count)" -lt "$before" ]; }
wait_for cleared || fail "ClearScreen left lines reaching $(reaches | tr '\n' ' ')pixels, $before before"

# 6. Back: the grid's menu bar and the window's size as they were.
xdotool key alt+b
wait_for size_is 200x120 || fail "the window is $(size) after Back, not 200x120 as before"
grid_again() { capture && menu_bar "$work/bar.png" && same_picture "$work/bar.png" "$work/grid-bar.png"; }
wait_for grid_again || fail "Back did not bring the grid's menu bar back"

# 7. Monitor mode again, and Alt+F4 there: x10 ends with status 0; the
# simulator goes on making reports.
xdotool key alt+m
monitor_again() { capture && menu_bar "$work/bar.png" && same_picture "$work/bar.png" "$work/monitor-bar.png"; }
wait_for monitor_again || fail "Alt+M after Back did not show the monitor's menu bar"
wait_for size_is "$monitor_size" || fail "the window is $(size) in monitor mode again, not $monitor_size"
xdotool key alt+F4
x10_ended() { ! kill -0 "$x10_pid" 2>/dev/null; }
wait_for x10_ended || fail "Alt+F4 in monitor mode did not end x10"
wait "$x10_pid"
status=$?
[ "$status" -eq 0 ] || fail "x10 ended with status $status"
made=$(reports)
wait_up_to $slow reports_more_than "$made" || fail "the simulator made no report after x10 ended"
kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended with x10"

# Nothing but the clock request at start-up reached the interface.
only_request || fail "the interface received '$(received)', not only the clock request"
[ -s "$work/sim.err" ] && fail "the simulator rejected something"
echo "1 passed, 0 failed"
