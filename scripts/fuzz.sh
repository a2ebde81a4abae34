#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each one for a
# bounded time under ctest (label fuzz), then prints how many inputs each
# target executed. A crash or failed check fails the run; the crashing input
# is kept in $BUILD_DIR/fuzz/runs/<target>/artifacts/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 25)
#
# Environment:
#   BUILD_DIR  build directory (default: build-fuzz in the repository)
#   JOBS       parallel build jobs (default 2)
set -euo pipefail

seconds=${1:-25}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: SECONDS_PER_TARGET must be a positive integer, not '$seconds'" >&2
  exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-2}
source "$repo/scripts/lib/configure.sh"

# clang and its libFuzzer runtime are not part of the everyday toolchain.
fuzzer_runtime_present() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local dir
  dir=$(clang++ -print-runtime-dir 2>/dev/null) || return 1
  [[ -f $dir/libclang_rt.fuzzer-x86_64.a ]]
}
if ! fuzzer_runtime_present; then
  echo "fuzz.sh: clang's libFuzzer runtime is missing; installing it"
  "$repo/scripts/install-deps.sh" --clang
  fuzzer_runtime_present || {
    echo "fuzz.sh: still no libclang_rt.fuzzer after installing" >&2
    exit 1
  }
fi

vornix_configure "${BUILD_DIR:-$repo/build-fuzz}" RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DVORNIX_FUZZ=ON \
  -DVORNIX_BUILD_TESTS=OFF \
  -DVORNIX_FUZZ_SECONDS="$seconds"
build=$vornix_build
cmake --build "$build" --target fuzzers -j "$jobs"

# One target at a time: each fuzzer is one busy process, and the machine is shared.
rm -rf "$build/fuzz/runs"
status=0
ctest --test-dir "$build" -L fuzz --output-on-failure || status=$?

echo "fuzz.sh: executions per target ($seconds s each):"
for stats in "$build"/fuzz/runs/*/stats; do
  [[ -f $stats ]] || continue
  read -r name executions ran exit_status <"$stats"
  echo "  $name: $executions executions in $ran s (exit $exit_status)"
done
exit "$status"
