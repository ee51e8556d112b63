#!/usr/bin/env bash
# An installed x10 shows its own help pages. The staged install (stage.sh) is
# copied out of the build tree (where a program would take the source tree's
# pages) to a folder of its own, and the copy's index page is given a title
# of its own, so that a help window of that title can only come from the
# installed pages. There the installed cp290-sim serves, the installed x10
# starts against it (its clock request answered) with no X10_HELP_DIR, on a
# virtual X server of its own with a window manager, and Alt+H opens the help.
#
#   installed_help.sh <stage dir>
set -u
stage=$1

# shellcheck source=../e2e/desktop.sh
source "$(dirname "$0")/../e2e/desktop.sh"
require_tools Xvfb openbox xdotool
work=$(mktemp -d /tmp/x10-installed.XXXXXX)
pids=()
trap stop_all EXIT

[ -x "$stage/root/opt/x10/bin/x10" ] || fail "no staged install at $stage"
cp -a "$stage/root/opt/x10" "$work/x10"
installed=$work/x10
index=$installed/share/x10/help/index.html
title="X10 Help of the installed copy"
sed -i "s|<title>[^<]*</title>|<title>$title</title>|" "$index"
grep -q "<title>$title</title>" "$index" || fail "the installed index.html has no <title>"

start_desktop >"$work/desktop.out" || fail "$(cat "$work/desktop.out")"

"$installed/bin/cp290-sim" --fast --trace --link "$work/cp290" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for test -e "$work/cp290" || fail "the installed cp290-sim left no link"

unset X10_HELP_DIR
export X10_COM1="$work/cp290" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work/runtime"
install -d -m 0700 "$work/runtime"
(cd "$work" && QT_QPA_PLATFORM=xcb exec "$installed/bin/x10") >"$work/x10.out" 2>&1 &
pids+=($!)

shown() { window_named "$1" >/dev/null; }
has_sent() { [ -n "$(sent)" ]; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

wait_for shown X10 || fail "the installed x10 showed no window"
wait_for has_sent || fail "the installed cp290-sim answered nothing"
[ "$(received)" = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 04" ] ||
    fail "the installed x10 sent '$(received)', not the clock request"
main=$(window_named X10)
xdotool windowactivate --sync "$main" >/dev/null 2>&1
wait_for focused_is "$main" || fail "the X10 window did not take the focus"
xdotool key alt+h
wait_for shown "$title" || fail "Help opened no window titled '$title' (the installed pages)"
grep -q 'Help is not installed' "$work/x10.out" && fail "x10 said its help is not installed"
[ -s "$work/sim.err" ] && fail "the simulator rejected something"
echo "1 passed, 0 failed"
