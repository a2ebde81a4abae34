#!/usr/bin/env bash
# Builds vornix and shows it working against a real service manager and
# real service processes, in a private runtime folder that is removed again.
#
#   scripts/demo.sh            build into ./build, then run the demo
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/configure.sh"

"$root/scripts/install-deps.sh"
vornix_configure "${BUILD_DIR:-$root/build}" RelWithDebInfo >/dev/null
build=$vornix_build
cmake --build "$build" -j2 --target vornix vornix-servicemanager vornix-demo-services

runtime=$(mktemp -d)
export VORNIX_SERVICE_MANAGER="$runtime/servicemanager.sock"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

vornix="$build/tool/vornix"

# Wait, with a bound, for the manager to listen instead of guessing how long
# start-up takes; registrations are waited for by the manager's own call.
wait_for() {
  for _ in $(seq 1 500); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.01
  done
  echo "demo: gave up waiting for: $*" >&2
  return 1
}

"$build/platform/vornix-servicemanager" --socket "$VORNIX_SERVICE_MANAGER" &
pids+=($!)
wait_for "$vornix" list
"$build/platform/vornix-demo-services" &
pids+=($!)
"$build/platform/vornix-demo-services" --wait-for math --wait-seconds 5

show() {
  echo "\$ vornix $*"
  "$vornix" "$@" || echo "(exit status $?)"
  echo
}
show list
show check echo
show check nothing-here
show call math 1 i32 2 i32 40
show call math 2 s16 hello
show call echo 7 i32 7 s16 hi null intent action=VIEW launchFlags=16
