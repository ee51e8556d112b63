#!/usr/bin/env bash
# Installs the Debian package on this machine, tries what it installed and
# removes it again, leaving the machine as it was (run as root, on a machine
# where X10 is not installed, with the package's dependencies already there so
# that apt-get brings nothing else):
#   - x10ctl --help, where the package has it, and cp290-sim --help;
#   - x10 on Qt's offscreen platform against cp290-sim: its clock request
#     reaches the simulator and is answered;
#   - x10 on a virtual X server with a window manager: Alt+H opens the help
#     window on the installed pages ("X10 Help", no "Help is not installed");
#   - x10d's units and its sysusers.d file are in the package, the units name
#     /usr/sbin/x10d and, where the package has it, pass `systemd-analyze
#     verify` as installed; the sysusers.d file makes the group x10 in a root
#     of the check's own (the machine's groups stay as they are);
#   - after `apt-get remove`, no file of the package is left, and the lists of
#     packages and of the folders it wrote to are as before.
#
#   packaging/check-deb.sh build/x10_1.0_amd64.deb
set -u
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/x10-deb.XXXXXX)
# shellcheck source=../tests/e2e/desktop.sh
source "$here/../tests/e2e/desktop.sh"
pids=()
installed=0
stop_all() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
    done
    wait 2>/dev/null
    pids=()
}
cleanup() {
    stop_all
    [ "$installed" = 1 ] && apt-get remove -y -q x10 >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in sim.out sim.err x10.out; do
        [ -f "$work/$f" ] && { echo "--- $f"; cat "$work/$f"; }
    done
    exit 1
}
[ "$(id -u)" = 0 ] || fail "run as root: it installs the package"
dpkg-query -W -f='${Status}' x10 2>/dev/null | grep -q 'install ok installed' && fail "x10 is installed already"

# What the machine looks like, to compare after the removal.
snapshot() {
    dpkg-query -W -f='${Package} ${Version} ${Status}\n'
    find /usr/bin /usr/sbin /usr/share/applications /usr/share/icons/hicolor /usr/share/man/man1 \
        /usr/share/man/man8 /usr/share/doc /usr/lib/systemd/system /usr/lib/systemd/user /usr/lib/sysusers.d \
        -maxdepth 3 2>/dev/null | sort
}
snapshot >"$work/before"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')

echo "== apt-get install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.out" 2>&1 ||
    fail "apt-get install failed: $(cat "$work/apt.out")"
installed=1
grep -E '^(The following|  )' "$work/apt.out"
while IFS= read -r f; do
    [ -e "$f" ] || fail "the package's $f is not installed"
done <<<"$files"

if [ -x /usr/bin/x10ctl ]; then
    echo "== /usr/bin/x10ctl --help"
    /usr/bin/x10ctl --help | head -n 3 || fail "x10ctl --help failed"
fi
echo "== /usr/bin/cp290-sim --help"
/usr/bin/cp290-sim --help | head -n 3
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "cp290-sim --help failed"
man -w x10 | grep -qx /usr/share/man/man1/x10.1.gz || fail "man -w x10 does not find the installed page"

echo "== x10d's units and group"
for f in /usr/lib/systemd/user/x10d.service /usr/lib/systemd/user/x10d@.service \
    /usr/lib/systemd/system/x10d@.service /usr/lib/sysusers.d/x10.conf /usr/share/man/man8/x10d.8.gz; do
    grep -qx "$f" <<<"$files" || fail "the package has no $f"
done
man -w 8 x10d | grep -qx /usr/share/man/man8/x10d.8.gz || fail "man -w 8 x10d does not find the installed page"
grep -qx 'ExecStart=/usr/sbin/x10d --system --port %i' /usr/lib/systemd/system/x10d@.service ||
    fail "the system's unit starts $(grep '^ExecStart=' /usr/lib/systemd/system/x10d@.service)"
grep -qx 'ExecStart=/usr/sbin/x10d' /usr/lib/systemd/user/x10d.service ||
    fail "the user's unit starts $(grep '^ExecStart=' /usr/lib/systemd/user/x10d.service)"
if [ -x /usr/sbin/x10d ]; then
    install -d -m 0700 "$work/units-runtime"
    out=$(systemd-analyze verify --recursive-errors=yes /usr/lib/systemd/system/x10d@COM1.service 2>&1) ||
        fail "systemd-analyze verify x10d@COM1.service: $out"
    out=$(XDG_RUNTIME_DIR="$work/units-runtime" systemd-analyze --user verify --recursive-errors=yes \
        /usr/lib/systemd/user/x10d.service /usr/lib/systemd/user/x10d@COM2.service 2>&1) ||
        fail "systemd-analyze --user verify x10d.service x10d@COM2.service: $out"
    echo "systemd-analyze verify: the installed units as they are"
fi
mkdir -p "$work/sysroot/etc"
systemd-sysusers --root="$work/sysroot" /usr/lib/sysusers.d/x10.conf >/dev/null 2>&1 ||
    fail "systemd-sysusers failed on /usr/lib/sysusers.d/x10.conf"
grep -Eq '^x10:x:[0-9]+:$' "$work/sysroot/etc/group" || fail "/usr/lib/sysusers.d/x10.conf made no group x10"
echo "the units and x10.conf are installed; x10.conf makes the group x10"

echo "== /usr/bin/x10 offscreen against /usr/bin/cp290-sim"
/usr/bin/cp290-sim --fast --trace --link "$work/cp290" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for test -e "$work/cp290" || fail "cp290-sim left no link"
install -d -m 0700 "$work/runtime"
export X10_COM1="$work/cp290" X10_PROFILE_DIR="$work/profile" XDG_RUNTIME_DIR="$work/runtime"
unset X10_HELP_DIR
QT_QPA_PLATFORM=offscreen /usr/bin/x10 >"$work/x10.out" 2>&1 &
x10_pid=$!
pids+=("$x10_pid")
has_sent() { [ -n "$(sent)" ]; }
wait_for has_sent || fail "cp290-sim answered nothing"
[ "$(received)" = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 04" ] || fail "x10 sent '$(received)'"
grep -qx 'Port=COM1:' "$work/profile/X10.INI" || fail "x10 wrote no profile"
kill -0 "$x10_pid" || fail "x10 did not keep running"
echo "x10 asked for the clock, cp290-sim answered: $(sent)"
kill "$x10_pid"
wait "$x10_pid"
echo "x10 ended on SIGTERM with status $?"

echo "== /usr/bin/x10 on Xvfb: Alt+H"
: >"$work/sim.out"
start_desktop >"$work/desktop.out" || fail "$(cat "$work/desktop.out")"
# With strace at hand, the files the help window reads are recorded too.
tracer=()
command -v strace >/dev/null 2>&1 && tracer=(strace -f -qq -e trace=openat -o "$work/opened")
QT_QPA_PLATFORM=xcb "${tracer[@]}" /usr/bin/x10 >"$work/x10.out" 2>&1 &
pids+=($!)
shown() { window_named "$1" >/dev/null; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
wait_for shown X10 || fail "x10 showed no window"
main=$(window_named X10)
xdotool windowactivate --sync "$main" >/dev/null 2>&1
wait_for focused_is "$main" || fail "the X10 window did not take the focus"
xdotool key alt+h
wait_for shown "X10 Help" || fail "Help opened no window titled 'X10 Help'"
grep -q 'Help is not installed' "$work/x10.out" && fail "x10 said: $(cat "$work/x10.out")"
if [ ${#tracer[@]} -gt 0 ]; then
    grep -q '"/usr/share/x10/help/index.html"' "$work/opened" || fail "x10 did not read /usr/share/x10/help/index.html"
    others=$(grep -o '"[^"]*/index\.html"' "$work/opened" | grep -v '"/usr/share/x10/help/index.html"')
    if [ -n "$others" ]; then
        fail "x10 read other help pages: $others"
    fi
    echo "x10 read /usr/share/x10/help/index.html and no other index.html"
fi
echo "the help window 'X10 Help' is open on /usr/share/x10/help"
stop_all

echo "== apt-get remove -y x10"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q x10 >"$work/apt.out" 2>&1 ||
    fail "apt-get remove failed: $(cat "$work/apt.out")"
installed=0
dpkg-query -W -f='${Status}\n' x10 2>/dev/null | grep -q 'installed' && fail "x10 is still known to dpkg: $(dpkg-query -W -f='${Status}' x10)"
while IFS= read -r f; do
    [ -e "$f" ] && fail "$f is left after the removal"
done <<<"$files"
[ -e /usr/share/x10 ] && fail "/usr/share/x10 is left after the removal"
[ -e /usr/share/doc/x10 ] && fail "/usr/share/doc/x10 is left after the removal"
snapshot >"$work/after"
diff "$work/before" "$work/after" || fail "the machine differs from before (above)"
echo "nothing of x10 is left; packages and folders as before"
echo "1 passed, 0 failed"
