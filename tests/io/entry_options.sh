#!/usr/bin/env bash
# The built x10's command line: --help and --version print their text on
# standard output and end with status 0, with no display at all; any other
# argument that Qt does not take prints the usage on standard error and ends
# with status 2 before anything starts; Qt's own options still work, and
# with them alone the program starts as it does without any.
set -u
x10=$1
work=$(mktemp -d /tmp/x10-options.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    echo "--- stdout"; cat "$work/out"
    echo "--- stderr"; cat "$work/err"
    failures=$((failures + 1))
}
usage="Usage: x10 [--help | --version] [Qt option]..."

# Runs x10 with the given arguments in a bare environment (no display, no
# Qt platform), its profile and runtime directory in $work; sets status.
run() {
    env -i PATH="$PATH" HOME="$work" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work" \
        X10_COM1=/nonexistent/tty ${platform:+QT_QPA_PLATFORM=$platform} \
        timeout 30 "$x10" "$@" >"$work/out" 2>"$work/err"
    status=$?
}

# --help and --version, alone or after a Qt option.
for args in "--help" "--version" "-platform offscreen --help" "-reverse --version"; do
    platform=
    # shellcheck disable=SC2086 # the words are the arguments
    run $args
    [ $status -eq 0 ] || fail "x10 $args: status $status"
    [ -s "$work/err" ] && fail "x10 $args: printed on standard error"
    case $args in
        *--help) [ "$(head -n 1 "$work/out")" = "$usage" ] || fail "x10 $args: not the help" ;;
        *--version) [ "$(cat "$work/out")" = "x10 1.0" ] || fail "x10 $args: not the version" ;;
    esac
done

# Arguments of no meaning: the usage, status 2, nothing started.
for args in "-x" "--frobnicate" "extra" "-platform offscreen -x" "--help=yes"; do
    platform=offscreen
    # shellcheck disable=SC2086 # the words are the arguments
    run $args
    [ $status -eq 2 ] || fail "x10 $args: status $status"
    [ -s "$work/out" ] && fail "x10 $args: printed on standard output"
    first=${args##* }
    [ "$(sed -n 1p "$work/err")" = "x10: unknown option '$first'" ] || fail "x10 $args: not told"
    [ "$(sed -n 2p "$work/err")" = "$usage" ] || fail "x10 $args: no usage"
    [ -e "$work/profile" ] && fail "x10 $args: the program started"
done

# A Qt option alone: the program starts, writes its profile and runs until
# the session ends.
platform=
env -i PATH="$PATH" HOME="$work" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work" \
    X10_COM1=/nonexistent/tty "$x10" -platform offscreen >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 300); do
    [ -f "$work/profile/X10.INI" ] && break
    sleep 0.1
done
if [ -f "$work/profile/X10.INI" ] && kill -0 $pid 2>/dev/null; then
    kill -TERM $pid
    wait $pid
    status=$?
    [ $status -eq 0 ] || fail "x10 -platform offscreen: status $status at the end of the session"
else
    fail "x10 -platform offscreen did not start"
    kill $pid 2>/dev/null
fi

[ $failures -eq 0 ] || exit 1
echo "1 passed, 0 failed"
