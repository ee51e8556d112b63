#!/usr/bin/env bash
# The built program against the built simulator: x10 starts on the simulated
# interface, the simulator accepts what it writes, and a second copy started
# meanwhile ends at once with status 0.
set -u
x10=$1
sim=$2
work=$(mktemp -d /tmp/x10-e2e.XXXXXX)
sim_pid=
x10_pid=
cleanup() {
    [ -n "$x10_pid" ] && kill "$x10_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- simulator stdout"; cat "$work/sim.out"; echo "--- simulator stderr"; cat "$work/sim.err"; exit 1; }

"$sim" --fast --link "$work/cp290" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/cp290" ] && break; sleep 0.05; done
[ -e "$work/cp290" ] || fail "the simulator left no link"

export QT_QPA_PLATFORM=offscreen X10_COM1="$work/cp290" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work"
"$x10" >"$work/x10.out" 2>&1 &
x10_pid=$!
for _ in $(seq 100); do [ -f "$work/profile/X10.INI" ] && break; sleep 0.05; done
[ -f "$work/profile/X10.INI" ] || fail "x10 wrote no profile"
grep -qx 'Port=COM1:' "$work/profile/X10.INI" || fail "profile lacks Port=COM1:"
sleep 1
kill -0 "$x10_pid" 2>/dev/null || fail "x10 did not keep running: $(cat "$work/x10.out")"
[ -s "$work/sim.err" ] && fail "the simulator rejected something"

start=$(date +%s)
timeout 10 "$x10"
status=$?
[ $status -eq 0 ] || fail "the second copy ended with status $status"
[ $(( $(date +%s) - start )) -le 3 ] || fail "the second copy did not end at once"
kill -0 "$x10_pid" 2>/dev/null || fail "the first copy ended when the second started"
echo "1 passed, 0 failed"
