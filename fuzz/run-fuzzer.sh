#!/usr/bin/env bash
# Runs one fuzz target for a bounded time over a scratch copy of its seeds,
# as the ctest fuzz_* tests do.
#
#   fuzz/run-fuzzer.sh FUZZER SEED_DIR WORK_DIR SECONDS [DICTIONARY]
#
# WORK_DIR is emptied first. Afterwards it holds the grown corpus, the full
# log, any crashing input under artifacts/, and a one-line `stats` file
# ("NAME EXECUTIONS SECONDS EXIT") that scripts/fuzz.sh collects.
set -euo pipefail

if (($# < 4)); then
  sed -n '5p' "$0" | sed 's/^# *//' >&2
  exit 2
fi
fuzzer=$1 seeds=$2 work=$3 seconds=$4 dictionary=${5:-}
name=$(basename "$fuzzer")

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp -- "$seeds"/* "$work/corpus/"

args=(
  -max_total_time="$seconds"
  -rss_limit_mb=2048
  -timeout=20
  -print_final_stats=1
  -artifact_prefix="$work/artifacts/"
)
[[ -n $dictionary ]] && args+=(-dict="$dictionary")
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

set +e
"$fuzzer" "${args[@]}" "$work/corpus" >"$work/log" 2>&1
status=$?
set -e

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
echo "$name ${executions:-0} $seconds $status" >"$work/stats"
if ((status != 0)); then
  tail -n 80 "$work/log"
  echo "$name: failed (exit $status); crashing inputs:" >&2
  ls -l "$work/artifacts" >&2
fi
echo "$name: ${executions:-unknown} executions in $seconds s, exit $status"
exit "$status"
