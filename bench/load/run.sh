#!/usr/bin/env bash
# The full load run: 64 client processes x 2,000 lookups + descriptor queries
# against a private service manager and demo host (256,000 round trips), then
# as many round trips against a private dbus-daemon, and the ratio of the two
# rates; then the same load with every round trip going to the service
# manager alone. Figures go to docs/RELIABILITY.md.
#
#   bench/load/run.sh [BUILD_DIR]     default: $VORNIX_BUILD_DIR, else ./build
#   PROCESSES=64 CALLS=2000 RUNS=3    the defaults; each run is reported
#
# Needs the peer comparison built in: bench/load/install-deps.sh, then
# configure with -DVORNIX_LOAD_PEER=ON (AUTO finds libdbus-1 by itself).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${VORNIX_BUILD_DIR:-$repo/build}}
processes=${PROCESSES:-64}
calls=${CALLS:-2000}
runs=${RUNS:-3}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "run.sh: no configured build in $build (cmake -S $repo -B $build)" >&2
  exit 2
fi
cmake --build "$build" --target vornix-load -j2 >/dev/null
tool="$build/bench/load/vornix-load"

echo "run.sh: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
status=0
for ((run = 1; run <= runs; ++run)); do
  echo "--- run $run of $runs"
  "$tool" --processes "$processes" --calls "$calls" --peer || status=$?
done
# The manager alone, every round trip through one daemon as with the peer.
echo "--- manager only"
"$tool" --processes "$processes" --calls "$calls" --manager-only || status=$?
exit "$status"
