#!/usr/bin/env bash
# Runs every test of the suite REPEAT times, JOBS at once, while a busy loop
# runs on every core, the way a shared CI machine is loaded. A test that
# passes only on an idle machine fails here.
set -euo pipefail

build=${1:-build}
repeat=${2:-20}
jobs=${3:-$(nproc)}

load=()
stop_load() {
    if [ ${#load[@]} -gt 0 ]; then
        kill "${load[@]}" 2>/dev/null || true
        wait "${load[@]}" 2>/dev/null || true
    fi
}
trap stop_load EXIT

for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    load+=($!)
done

echo "stress: ${#load[@]} busy loops; every test $repeat times, $jobs at once"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --timeout 300 \
    -j "$jobs" --repeat "until-fail:$repeat"
