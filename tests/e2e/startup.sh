#!/usr/bin/env bash
# The built program against the built simulator: x10 starts on the simulated
# interface, its clock request reaches the interface byte for byte and the
# interface's clock reply goes back, the simulator refuses nothing, and a
# second copy started meanwhile ends at once with status 0 without touching
# the line.
set -u
x10=$1
sim=$2
work=$(mktemp -d /tmp/x10-e2e.XXXXXX)
# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
sim_pid=
x10_pid=
cleanup() {
    [ -n "$x10_pid" ] && kill "$x10_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- simulator stdout"; cat "$work/sim.out"
    echo "--- simulator stderr"; cat "$work/sim.err"
    echo "--- x10 output"; cat "$work/x10.out" 2>/dev/null
    exit 1
}
has_sent() { [ -n "$(sent)" ]; }

"$sim" --fast --trace --base J --link "$work/cp290" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_for test -e "$work/cp290" || fail "the simulator left no link"

export QT_QPA_PLATFORM=offscreen X10_COM1="$work/cp290" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work"
"$x10" >"$work/x10.out" 2>&1 &
x10_pid=$!
wait_for test -f "$work/profile/X10.INI" || fail "x10 wrote no profile"
grep -qx 'Port=COM1:' "$work/profile/X10.INI" || fail "profile lacks Port=COM1:"

# The clock request, sixteen FF and 04, and nothing else.
request="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 04"
wait_for has_sent || fail "the simulator answered nothing"
[ "$(received)" = "$request" ] || fail "the simulator received '$(received)', not the clock request"
# One clock reply: six FF, status 01, minutes, hours, day, house J (F0), and
# the sum of those four.
[ "$(sent | wc -l)" -eq 1 ] || fail "more than one message went back"
read -r -a reply <<<"$(sent)"
[ "${#reply[@]}" -eq 12 ] || fail "the reply '${reply[*]}' is not twelve bytes"
[ "${reply[*]:0:7}" = "FF FF FF FF FF FF 01" ] || fail "the reply '${reply[*]}' has no sync and status"
[ "${reply[10]}" = F0 ] || fail "the reply '${reply[*]}' does not carry house J"
sum=$(( (0x${reply[7]} + 0x${reply[8]} + 0x${reply[9]} + 0x${reply[10]}) % 256 ))
[ "$sum" -eq $(( 0x${reply[11]} )) ] || fail "the reply '${reply[*]}' has a wrong checksum"
kill -0 "$x10_pid" 2>/dev/null || fail "x10 did not keep running"
[ -s "$work/sim.err" ] && fail "the simulator rejected something"

# A second copy ends by itself with status 0 (timeout would end it with 124).
timeout 30 "$x10"
status=$?
[ $status -eq 0 ] || fail "the second copy ended with status $status"
kill -0 "$x10_pid" 2>/dev/null || fail "the first copy ended when the second started"
[ "$(received)" = "$request" ] || fail "the line carried more than the first copy's request: '$(received)'"
[ -s "$work/sim.err" ] && fail "the simulator rejected something"
echo "1 passed, 0 failed"
