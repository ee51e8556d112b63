#!/usr/bin/env bash
# The system's x10d for the members of the group x10, as x10d@.service runs
# it: a user of its own (as DynamicUser= gives, with the supplementary group
# x10), the umask 0027, /run/x10 made beforehand of that user's own group and
# mode 0750 (RuntimeDirectory=x10, RuntimeDirectoryMode=0750) and given as
# RUNTIME_DIRECTORY. The test runs in a mount namespace of its own with a
# /run of its own, so that /run/x10 is where the window and x10ctl look for
# the system's daemon and the machine's /run is not touched.
#
# Checked: the directory (0750), the socket (0660) and the window's virtual
# port (the pseudo-terminal behind the link COM1, 0660) are of the group x10,
# and the lock beside the link can be read by its members; x10ctl run as
# nobody with the supplementary group x10 is answered (status 0, its frame on
# the line); the window run as that user finds /run/x10/COM1 with nothing set
# up and its clock request is answered; nobody without the group is refused
# (x10ctl status 3) and nothing reaches the line.
#
# Root only: it makes the group x10 when it is missing and leaves it in place
# (as installing the package would, through sysusers.d), and runs programs as
# other users. As an ordinary user it is skipped.
#
#   system_daemon.sh X10 X10D X10CTL CP290-SIM SOURCE-DIR
set -u
x10=$1
x10d=$2
x10ctl=$3
sim=$4
root=$5

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: only root can make the group x10, a /run of the test's own and run programs as other users"
    exit 77
fi
# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
require_tools setpriv unshare groupadd getent mount stat
if [ -z "${X10_PRIVATE_RUN:-}" ]; then
    if ! unshare --mount true 2>/dev/null; then
        echo "SKIP: no mount namespace can be made here (unshare --mount), so /run/x10 cannot be the test's own"
        exit 77
    fi
    exec unshare --mount --propagation private env X10_PRIVATE_RUN=1 bash "$0" "$@"
fi

# The users: the daemon's, a number of systemd's range for dynamic users
# that has no name, and nobody.
readonly daemon_id=61840 nobody=65534
for program in "$x10" "$x10d" "$x10ctl" "$sim"; do
    if ! setpriv --reuid=$nobody --regid=$nobody --clear-groups test -x "$program"; then
        echo "SKIP: $program cannot be run by an ordinary user: a directory above it is closed"
        exit 77
    fi
done
getent group x10 >/dev/null || groupadd --system x10 || {
    echo "FAIL: cannot make the group x10"
    exit 1
}

work=$(mktemp -d /tmp/x10-system-daemon.XXXXXX)
chmod 0755 "$work"
pids=()
trap stop_all EXIT
fail() {
    echo "FAIL: $*"
    show_outputs
    echo "--- x10d"; cat "$work/x10d.err" 2>/dev/null
    echo "--- /run/x10"; ls -la /run/x10 2>&1
    exit 1
}

# /run of the test's own, and in it /run/x10 as systemd makes it.
install -d -m 0755 "$work/run"
mount --bind "$work/run" /run || fail "cannot mount $work/run on /run"
install -d -m 0750 -o $daemon_id -g $daemon_id /run/x10
install -d -m 0700 -o $daemon_id -g $daemon_id "$work/state" "$work/line"
install -d -m 0755 "$work/etc"
printf '[Interface]\nPort=COM1:\n[Units]\nA1=\n[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n' >"$work/etc/X10.INI"
chmod 0644 "$work/etc/X10.INI"

# The simulated interface, its device the daemon's user's, as a serial line
# is the group dialout's.
setpriv --reuid=$daemon_id --regid=$daemon_id --groups x10 "$sim" --fast --trace --link "$work/line/cp290" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for test -L "$work/line/cp290" || fail "the simulator left no link"

(
    umask 0027
    exec env -i PATH=/usr/bin:/bin RUNTIME_DIRECTORY=/run/x10 STATE_DIRECTORY="$work/state" \
        X10_PROFILE_DIR="$work/etc" X10_COM1="$work/line/cp290" TZ=UTC \
        setpriv --reuid=$daemon_id --regid=$daemon_id --groups x10 "$x10d" --system --port COM1
) 2>"$work/x10d.err" &
pids+=($!)
wait_for test -S /run/x10/COM1.sock || fail "x10d made no socket /run/x10/COM1.sock"
wait_for test -L /run/x10/COM1 || fail "x10d made no virtual port /run/x10/COM1"

# Mode and group, as stat gives them: "750 x10".
mode_group() { stat -L -c '%a %G' "$1"; }
[ "$(mode_group /run/x10)" = "750 x10" ] || fail "/run/x10 is '$(mode_group /run/x10)', not '750 x10'"
[ "$(mode_group /run/x10/COM1.sock)" = "660 x10" ] ||
    fail "/run/x10/COM1.sock is '$(mode_group /run/x10/COM1.sock)', not '660 x10'"
pty=$(readlink /run/x10/COM1)
if [[ "$pty" != /dev/pts/* ]] || [ ! -c "$pty" ]; then
    fail "/run/x10/COM1 leads to '$pty', not a pseudo-terminal"
fi
[ "$(mode_group "$pty")" = "660 x10" ] || fail "the virtual port $pty is '$(mode_group "$pty")', not '660 x10'"

# A member of the group x10 and an outsider, each with a profile and a
# runtime directory of their own.
install -d -m 0700 -o $nobody -g $nobody "$work/member" "$work/member/runtime" "$work/outsider"
printf '[Interface]\nPort=COM1:\n' >"$work/member/X10.INI"
cp "$work/member/X10.INI" "$work/outsider/X10.INI"
chown $nobody:$nobody "$work/member/X10.INI" "$work/outsider/X10.INI"
as_user() {
    local home=$1
    shift
    env -i PATH=/usr/bin:/bin HOME=/nonexistent X10_PROFILE_DIR="$home" TZ=UTC "$@"
}
as_member() { as_user "$work/member" setpriv --reuid=$nobody --regid=$nobody --groups x10 "$@"; }
as_outsider() { as_user "$work/outsider" setpriv --reuid=$nobody --regid=$nobody --clear-groups "$@"; }

as_member test -r /run/x10/COM1.lock || fail "a member of x10 cannot read /run/x10/COM1.lock: the window cannot tell the port is served"

on_a1="$preamble 01 02 60 00 80 E2"
as_member "$x10ctl" on A1 >"$work/member.out" 2>&1 ||
    fail "x10ctl on A1 as a member of x10 ended $?: $(cat "$work/member.out")"
received_ends_with "$on_a1" || fail "x10ctl's On A1 is not on the line: '$(received)'"

line_before=$(received)
as_outsider "$x10ctl" off A1 >"$work/outsider.out" 2>&1
status=$?
[ "$status" = 3 ] || fail "x10ctl off A1 as nobody without x10 ended $status, not 3: $(cat "$work/outsider.out")"
grep -q "refused the connection" "$work/outsider.out" ||
    fail "x10ctl did not say that it was refused: $(cat "$work/outsider.out")"
[ "$(received)" = "$line_before" ] || fail "nobody without x10 reached the line: '$(received)'"

# The window as the member, with no port set up: it finds /run/x10/COM1.
answers=$(sent_count)
env -i PATH=/usr/bin:/bin HOME=/nonexistent X10_PROFILE_DIR="$work/member" TZ=UTC \
    XDG_RUNTIME_DIR="$work/member/runtime" QT_QPA_PLATFORM=offscreen \
    setpriv --reuid=$nobody --regid=$nobody --groups x10 "$x10" >"$work/x10.out" 2>&1 &
pids+=($!)
wait_for received_ends_with "$on_a1 $preamble 04" ||
    fail "the member's window put no clock request on the line: '$(received)'"
wait_for sent_more_than "$answers" || fail "the interface did not answer the window's clock request"
echo "PASS"
