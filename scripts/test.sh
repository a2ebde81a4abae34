#!/usr/bin/env bash
# Builds vornix and runs its whole test suite: unit, end-to-end, packaging
# and load tests on the regular build, the same suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a
# bounded time.
#
#   scripts/test.sh                  everything
#   QUICK=1 scripts/test.sh          the regular build's tests only
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2
ctest --test-dir "$build" -j2 --output-on-failure --timeout 600 -LE fuzz

if [[ -z "${QUICK:-}" ]]; then
  BUILD_DIR="$build-asan" "$root/scripts/sanitize.sh"
  BUILD_DIR="$build-fuzz" "$root/scripts/fuzz.sh" 25
fi
