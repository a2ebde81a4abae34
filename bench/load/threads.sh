#!/usr/bin/env bash
# A service host's call throughput on one thread against several: P client
# processes, each making K calls to the service at its host (vornix-load
# --host-calls), for the demo host's echo and for calls that sleep before
# they answer, on each count of host threads. Each configuration runs RUNS
# times; every run is shown, then the median. Figures go to
# docs/PERFORMANCE.md.
#
#   bench/load/threads.sh [BUILD_DIR]       default: $VORNIX_BUILD_DIR, else ./build
#   PROCESSES=16 RUNS=3 THREADS="1 2 4 8"   the defaults
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${VORNIX_BUILD_DIR:-$repo/build}}
processes=${PROCESSES:-16}
runs=${RUNS:-3}
threads=${THREADS:-1 2 4 8}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "threads.sh: no configured build in $build (cmake -S $repo -B $build)" >&2
  exit 2
fi
cmake --build "$build" --target vornix-load -j2 >/dev/null
tool="$build/bench/load/vornix-load"

# The middle one of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "threads.sh: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
echo "$processes processes; round trips/s of each run, then the median"
status=0
# What each call does, and the calls per process that keep a run near a second.
for load in "echo:2000" "sleep 1000 us:100" "sleep 100 us:500"; do
  what=${load%%:*}
  calls=${load##*:}
  args=(--host-calls --processes "$processes" --calls "$calls")
  if [[ $what == sleep* ]]; then
    read -r _ us _ <<<"$what"
    args+=(--call-sleep "$us")
  fi
  for n in $threads; do
    rates=()
    for ((run = 1; run <= runs; ++run)); do
      line=$("$tool" "${args[@]}" --host-threads "$n" | grep '^vornix ') || status=1
      # "... N round trips/s": the rate is the third field from the end.
      rates+=("$(awk '{ print $(NF - 2) }' <<<"$line")")
      [[ $line == *" 0 failed, 0 processes failed"* ]] || status=1
    done
    printf '%-14s %2s threads: %s  median %s\n' "$what" "$n" "${rates[*]}" \
      "$(printf '%s\n' "${rates[@]}" | median)"
  done
done
exit "$status"
