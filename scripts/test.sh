#!/usr/bin/env bash
# Builds vornix and runs its whole test suite: unit, end-to-end, packaging
# and load tests on the regular build, the same suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a
# bounded time.
#
#   scripts/test.sh                  everything
#   QUICK=1 scripts/test.sh          the regular build's tests only
#
# Environment:
#   BUILD_DIR  regular build folder (default: build in the repository); the
#              sanitizer and fuzz builds go beside it, in $BUILD_DIR-asan and
#              $BUILD_DIR-fuzz
#   CXX        compiler of a new regular build (default: cmake's choice)
#   JOBS       parallel build and test jobs (default 2)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
source "$root/scripts/lib/configure.sh"

"$root/scripts/install-deps.sh"
vornix_configure "${BUILD_DIR:-$root/build}" RelWithDebInfo
build=$vornix_build
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 -LE fuzz

if [[ -z "${QUICK:-}" ]]; then
  BUILD_DIR="$build-asan" "$root/scripts/sanitize.sh"
  BUILD_DIR="$build-fuzz" "$root/scripts/fuzz.sh" 25
fi
