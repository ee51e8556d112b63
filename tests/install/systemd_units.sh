#!/usr/bin/env bash
# x10d's units as systemd reads them: copies of packaging/'s units whose
# ExecStart names the built x10d pass `systemd-analyze verify` without a
# single warning (an unknown or misspelt setting, a bad value, a command that
# is not there, a man page of Documentation= that is missing: x10d(8) is
# looked for among the tree's own pages): the system's template as
# x10d@COM1.service, the user's unit and template (x10d@COM2.service) with
# --user, in a runtime directory and a home of the test's own. The lines
# the daemon counts on are there (its arguments, Type=notify, the system's
# directories, groups and devices). The system's unit is no more exposed
# than 1.5 by systemd-analyze security's measure, and the sysusers.d file
# makes the group x10 in a root of the test's own.
#
#   systemd_units.sh <source dir> <x10d> required|optional
#
# With "optional" (a tree without the daemon's target), a missing x10d skips
# the test (status 77); with "required" it fails it.
set -u
src=$(realpath "$1")
x10d=$2
need=$3
work=$(mktemp -d /tmp/x10-units.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }

if [ ! -x "$x10d" ]; then
    if [ "$need" = optional ]; then
        echo "SKIP: no x10d built at $x10d: the units name it, and systemd-analyze verify needs it there"
        exit 77
    fi
    echo "FAIL: no x10d built at $x10d"
    exit 1
fi
x10d=$(realpath "$x10d")

# Every directory the test makes, readable by whoever runs the checks.
chmod 0755 "$work"
mkdir -p "$work/system" "$work/user" "$work/man/man8" "$work/home" "$work/root/etc"
install -d -m 0700 "$work/runtime"
cp "$src/man/x10d.8" "$work/man/man8/"

# The units' copies: /usr/sbin/x10d, where the package puts the daemon, is
# the built one.
copy_unit() {
    sed "s|/usr/sbin/x10d|$x10d|g" "$src/packaging/$1" >"$2"
    grep -q "^ExecStart=$x10d" "$2" || fail "packaging/$1: no ExecStart=/usr/sbin/x10d to point at the built x10d"
}
copy_unit x10d@.service "$work/system/x10d@.service"
copy_unit x10d.service "$work/user/x10d.service"
copy_unit x10d-user@.service "$work/user/x10d@.service"
# The system's unit with the MQTT drop-in, as the administrator adds it.
mkdir -p "$work/system-mqtt/x10d@.service.d"
cp "$work/system/x10d@.service" "$work/system-mqtt/"
cp "$src/packaging/x10d-mqtt.conf" "$work/system-mqtt/x10d@.service.d/mqtt.conf"

# What x10d and its clients count on, which systemd-analyze takes either way:
# how each unit starts the daemon, that it waits for its READY=1 and keeps
# its watchdog, and for the system's, the paths of x10d(8) (/run/x10 of
# mode 0750 kept for the other instances, /var/lib/x10, /etc/x10), its
# groups, and the devices it may open: a unit's line, as it must stand.
required=(
    "x10d@.service|ExecStart=$x10d --system --port %i"
    "x10d.service|ExecStart=$x10d"
    "x10d-user@.service|ExecStart=$x10d --port %i"
    "x10d@.service x10d.service x10d-user@.service|Type=notify"
    "x10d@.service x10d.service x10d-user@.service|WatchdogSec=30s"
    "x10d@.service x10d.service x10d-user@.service|Restart=on-failure"
    "x10d@.service|DynamicUser=yes"
    "x10d@.service|SupplementaryGroups=dialout x10"
    "x10d@.service|RuntimeDirectory=x10"
    "x10d@.service|RuntimeDirectoryMode=0750"
    "x10d@.service|RuntimeDirectoryPreserve=yes"
    "x10d@.service|StateDirectory=x10"
    "x10d@.service|ConfigurationDirectory=x10"
    "x10d@.service|ProtectSystem=strict"
    "x10d@.service|ProtectHome=yes"
    "x10d@.service|NoNewPrivileges=yes"
    "x10d@.service|DevicePolicy=closed"
    "x10d@.service|DeviceAllow=char-ttyS rw"
    "x10d@.service|DeviceAllow=char-ttyUSB rw"
    "x10d@.service|DeviceAllow=char-ttyACM rw"
    "x10d@.service|DeviceAllow=/dev/ptmx rw"
    "x10d@.service|DeviceAllow=char-pts rw"
    "x10d@.service|Wants=modprobe@usbserial.service modprobe@cdc_acm.service"
    "x10d@.service|After=modprobe@usbserial.service modprobe@cdc_acm.service"
    "x10d@.service|PrivateNetwork=yes"
    "x10d.service x10d-user@.service|RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"
    "x10d-mqtt.conf|PrivateNetwork=no"
    "x10d-mqtt.conf|RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"
    "x10d-mqtt.conf|LoadCredential=mqtt-password:/etc/x10/mqtt-password"
)
for entry in "${required[@]}"; do
    line=${entry#*|}
    for unit in ${entry%%|*}; do
        case $unit in
            x10d@.service) copy=$work/system/x10d@.service ;;
            x10d.service) copy=$work/user/x10d.service ;;
            x10d-mqtt.conf) copy=$work/system-mqtt/x10d@.service.d/mqtt.conf ;;
            *) copy=$work/user/x10d@.service ;;
        esac
        grep -qxF "$line" "$copy" || fail "packaging/$unit has no line '$line'"
    done
done

# systemd-analyze itself: its output (warnings go to standard error) must be
# empty, and its status 0 (--recursive-errors=yes: a warning in a unit or in
# one it pulls in is an error).
analyze() {
    local what=$1 out status
    shift
    out=$(env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
        XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" SYSTEMD_LOG_COLOR=0 \
        systemd-analyze "$@" 2>&1)
    status=$?
    if [ $status -ne 0 ] || [ -n "$out" ]; then
        fail "$what: systemd-analyze $* ended with status $status:
$out"
    fi
}
analyze "the system's unit" verify --recursive-errors=yes "$work/system/x10d@COM1.service"
analyze "the system's unit with the MQTT drop-in" verify --recursive-errors=yes "$work/system-mqtt/x10d@COM1.service"
analyze "the user's units" --user verify --recursive-errors=yes "$work/user/x10d.service" "$work/user/x10d@COM2.service"

# How exposed the system's unit is, by systemd's own measure (0 to 10; the
# threshold in tenths): at most 1.5. Only the status counts here.
if ! security=$(env HOME="$work/home" MANPATH="$work/man" SYSTEMD_LOG_COLOR=0 \
    systemd-analyze security --offline=yes --threshold=15 "$work/system/x10d@COM1.service" 2>&1); then
    fail "the system's unit is more exposed than 1.5:
$(grep -E '✗|Overall' <<<"$security")"
else
    grep 'Overall exposure' <<<"$security"
fi

# The group of the system's socket directory, as systemd-sysusers makes it.
if ! out=$(systemd-sysusers --root="$work/root" "$src/packaging/x10d.sysusers" 2>&1); then
    fail "systemd-sysusers failed on packaging/x10d.sysusers: $out"
elif ! grep -Eq '^x10:x:[0-9]+:$' "$work/root/etc/group"; then
    fail "systemd-sysusers made no group x10: $(cat "$work/root/etc/group" 2>&1)"
fi

if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${failures[@]}"
    exit 1
fi
echo "1 passed, 0 failed"
