#!/usr/bin/env bash
# Runs every benchmark of bench/ one after the other (so that none takes CPU
# from another) and prints their figures as one table: the figure, its value,
# the limit or reference it is measured against, and whether it is within
# that limit. A figure over its limit is marked "**NO**" and listed again
# under the table; the run still ends with status 0, since the table is the
# report. A benchmark that fails to give its figures ends the run with
# status 1 after the table. What the benchmarks print besides their rows
# goes to <build dir>/bench/bench.log.
#
# The memory benchmark drives the real window with xdotool, on a virtual X
# server of its own with a window manager (Xvfb and openbox); without them
# it measures the start-up alone.
#
#   bench.sh <build dir>
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
log=$build/bench/bench.log
work=$(mktemp -d /tmp/x10-bench.XXXXXX)
pids=()
# shellcheck source=../tests/e2e/desktop.sh
source "$root/tests/e2e/desktop.sh"
trap stop_all EXIT
: >"$log"
rows=$work/rows
: >"$rows"
failed=0

# Runs one benchmark with --table: its rows into the table, everything else
# into the log. A benchmark that ends badly or gives no row gets a row that
# says so.
run() {
    local name=$1
    shift
    echo "=== $name" >>"$log"
    "$@" --table >"$work/out" 2>>"$log"
    local status=$?
    grep -v $'^row\t' "$work/out" >>"$log"
    grep $'^row\t' "$work/out" | cut -f2- >>"$rows"
    if [ "$status" -ne 0 ] || ! grep -q $'^row\t' "$work/out"; then
        printf '%s\t%s\t%s\tno\n' "$name" "failed (status $status, see $log)" "-" >>"$rows"
        failed=1
    fi
}

echo "Running the benchmarks (a minute or two)..."
QT_QPA_PLATFORM=offscreen run x10-bench "$build/bench/x10-bench"
QT_QPA_PLATFORM=offscreen run x10-monitor-bench "$build/bench/x10-monitor-bench"
run x10-profile-bench "$build/bench/x10-profile-bench"
run x10d-bench "$build/bench/x10d-bench"
run x10d-mqtt-bench "$build/bench/x10d-mqtt-bench"

desktop=0
if command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xdotool >/dev/null; then
    if start_desktop >>"$log" 2>&1; then
        desktop=1
    fi
fi
if [ "$desktop" = 1 ]; then
    QT_QPA_PLATFORM=xcb run x10-memory-bench "$build/bench/x10-memory-bench"
else
    echo "no virtual desktop (Xvfb, openbox, xdotool): memory after start-up only" >>"$log"
    QT_QPA_PLATFORM=offscreen run x10-memory-bench "$build/bench/x10-memory-bench"
fi

echo
echo "X10 benchmarks, $(date '+%Y-%m-%d %H:%M %Z'), $(nproc) CPUs:" \
    "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
# A Markdown table, its columns padded to line up on a terminal too.
awk -F'\t' '
    BEGIN {
        head[1] = "Figure"; head[2] = "Value"; head[3] = "Limit / reference"; head[4] = "Within limit"
        for (c = 1; c <= 4; c++) width[c] = length(head[c])
    }
    {
        n++
        for (c = 1; c <= 4; c++) {
            cell[n, c] = $c
            if (c == 4 && $c == "no") cell[n, c] = "**NO**"
            if (length(cell[n, c]) > width[c]) width[c] = length(cell[n, c])
        }
        if ($4 == "no") over[++overs] = $1 ": " $2 " (limit " $3 ")"
    }
    function line(a, b, c, d) {
        printf "| %-*s | %-*s | %-*s | %-*s |\n", width[1], a, width[2], b, width[3], c, width[4], d
    }
    END {
        line(head[1], head[2], head[3], head[4])
        dashes = "----------------------------------------------------------------------------------------"
        line(substr(dashes, 1, width[1]), substr(dashes, 1, width[2]), substr(dashes, 1, width[3]),
             substr(dashes, 1, width[4]))
        for (r = 1; r <= n; r++) line(cell[r, 1], cell[r, 2], cell[r, 3], cell[r, 4])
        print ""
        if (overs == 0) {
            print "Every figure is within its limit."
        } else {
            print overs " figure(s) over the limit or not measured:"
            for (i = 1; i <= overs; i++) print "  - " over[i]
        }
    }' "$rows"
echo "(The benchmarks' other output: $log)"
exit "$failed"
