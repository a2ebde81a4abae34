#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (-DVORNIX_SANITIZE=ON) and runs the whole test suite except the fuzz and
# packaging labels. Fails on a failing test and on any sanitizer report,
# including reports from the daemons and tools the end-to-end tests start,
# which are collected in $BUILD_DIR/sanitizer-logs/.
#
#   scripts/sanitize.sh [extra ctest arguments]
#
# Environment:
#   BUILD_DIR  build directory (default: build-asan in the repository)
#   CXX        compiler (default g++)
#   JOBS       parallel build jobs and ctest jobs (default 2)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-2}
source "$repo/scripts/lib/configure.sh"

vornix_configure "${BUILD_DIR:-$repo/build-asan}" RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${CXX:-g++}" \
  -DVORNIX_SANITIZE=ON
build=$vornix_build

# Test discovery runs the test binaries at build time: give them the same
# options as the run.
logs=$build/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS=detect_leaks=1:log_path=$logs/asan
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan
cmake --build "$build" -j "$jobs"

status=0
ctest --test-dir "$build" -LE 'fuzz|packaging' --output-on-failure -j "$jobs" "$@" || status=$?

# A child process's report need not fail the test that started it.
shopt -s nullglob
reports=("$logs"/*)
if ((${#reports[@]} > 0)); then
  echo "sanitize.sh: ${#reports[@]} sanitizer report(s):" >&2
  for report in "${reports[@]}"; do
    echo "==== $report" >&2
    cat "$report" >&2
  done
  status=1
fi
exit "$status"
