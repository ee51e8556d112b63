#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer tree at once, each for SECONDS
# seconds and at most RUNS inputs (-1: no bound), from its corpus in the
# tree (fuzz-corpus/<target>, where new inputs go) and its regression inputs
# (fuzz/regressions/<target>, only read). Each log goes to
# fuzz-logs/<target>.log, a crashing input to fuzz-artifacts/<target>/.
# Prints the inputs run and the time taken of each; fails when one failed.
#
#   fuzz/run.sh BUILD [SECONDS] [RUNS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

build=${1:?usage: fuzz/run.sh BUILD [SECONDS] [RUNS] [TARGET...]}
seconds=${2:-60}
runs=${3:--1}
shift $(( $# < 3 ? $# : 3 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(link event units inifile decode_time ctl protocol schedule mqtt)
fi

mkdir -p "$build/fuzz-logs"
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-artifacts/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t/" \
    "$build/fuzz-corpus/$t" "fuzz/regressions/$t" >"$build/fuzz-logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
printf '%-12s %12s %8s %7s  %s\n' target inputs seconds corpus result
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    result=ok
  else
    result="FAILED (see $build/fuzz-logs/$t.log)"
    failed=1
  fi
  log="$build/fuzz-logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -1 | awk '{print $5}')
  corpus=$(find "$build/fuzz-corpus/$t" -type f | wc -l)
  printf '%-12s %12s %8s %7s  %s\n' "$t" "${execs:-?}" "${took:-?}" "$corpus" "$result"
done
exit $failed
