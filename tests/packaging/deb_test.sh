#!/usr/bin/env bash
# Builds the Debian package of the build tree with cpack, into a temporary
# folder, and checks it: its control fields, that it holds every file a user
# and a service author need (programs, manual pages, completion, systemd
# units, headers, library, CMake and pkg-config packages), that the files
# filled in at install time name /usr, and that the programs extracted from it
# run: the tool alone, and the three together.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -u

build=${1:?usage: deb_test.sh BUILD_DIR SOURCE_DIR}
source_dir=${2:?usage: deb_test.sh BUILD_DIR SOURCE_DIR}
. "$(dirname "$0")/lib.sh"

for tool in cpack dpkg-deb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 0
  fi
done

work=$(mktemp -d)
trap 'stop_children; rm -rf "$work"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  fail "cpack -G DEB" "$(tail -n 30 "$work/cpack.log")"
  finish deb
  exit
fi
debs=("$work"/out/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  fail "cpack makes one .deb" "$(ls "$work/out")"
  finish deb
  exit
fi
deb=${debs[0]}
pass

# --- control fields ------------------------------------------------------------
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is vornix, got '$(field Package)'" test "$(field Package)" = vornix
check "Version is $version, got '$(field Version)'" test "$(field Version)" = "$version"
check "Maintainer, got '$(field Maintainer)'" test "$(field Maintainer)" = "vornix developers"
check "Description is there" test -n "$(field Description)"
if command -v dpkg-shlibdeps >/dev/null 2>&1; then
  check "Depends names the C library, got '$(field Depends)'" grep -q 'libc6' <<<"$(field Depends)"
fi
check "the file name carries name, version and arch: $(basename "$deb")" \
  test "$(basename "$deb")" = "vornix_${version}_$(dpkg --print-architecture).deb"

# --- contents -------------------------------------------------------------------
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
expected=(
  /usr/bin/vornix
  /usr/bin/vornix-servicemanager
  /usr/bin/vornix-demo-services
  /usr/bin/vornix-idl
  /usr/share/man/man1/vornix.1
  /usr/share/man/man1/vornix-demo-services.1
  /usr/share/man/man1/vornix-idl.1
  /usr/share/man/man8/vornix-servicemanager.8
  /usr/share/bash-completion/completions/vornix
  /usr/lib/systemd/system/vornix-servicemanager.socket
  /usr/lib/systemd/system/vornix-servicemanager.service
  /usr/lib/libvornix.a
  /usr/lib/cmake/vornix/vornixConfig.cmake
  /usr/lib/cmake/vornix/vornixConfigVersion.cmake
  /usr/lib/cmake/vornix/vornixTargets.cmake
  /usr/lib/cmake/vornix/VornixInterfaces.cmake
  /usr/lib/pkgconfig/vornix.pc
  /usr/share/doc/vornix/SERVICE-AUTHORS.md
  /usr/share/doc/vornix/examples/hello-service/CMakeLists.txt
  /usr/share/doc/vornix/examples/hello-service/main.cpp
  /usr/share/doc/vornix/examples/counter/CMakeLists.txt
  /usr/share/doc/vornix/examples/counter/counter-service.cpp
  /usr/share/doc/vornix/examples/counter/counter-client.cpp
)
for header in "$source_dir"/platform/*/include/vornix/*.h; do
  expected+=("/usr/include/vornix/$(basename "$header")")
done
for path in "${expected[@]}"; do
  check "the package holds $path" grep -qxF "$path" <<<"$contents"
done
programs=$(grep '^/usr/bin/.' <<<"$contents" | sort | paste -sd ' ')
check "/usr/bin holds the four programs only, got: $programs" test "$programs" = \
  "/usr/bin/vornix /usr/bin/vornix-demo-services /usr/bin/vornix-idl /usr/bin/vornix-servicemanager"
check "nothing outside /usr: $(grep -v '^/usr\(/\|$\)' <<<"$contents" | grep -v '^/$' | head -n 3)" \
  test -z "$(grep -v '^/usr\(/\|$\)' <<<"$contents" | grep -v '^/$')"

# --- what was filled in at install time -----------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
check "the service unit starts /usr/bin/vornix-servicemanager" \
  grep -qxF "ExecStart=/usr/bin/vornix-servicemanager" "$root/usr/lib/systemd/system/vornix-servicemanager.service"
check "the socket unit listens where the tool looks by default" \
  grep -qE "^ListenStream=/" "$root/usr/lib/systemd/system/vornix-servicemanager.socket"
check "vornix.pc has prefix /usr" grep -qxF "prefix=/usr" "$root/usr/lib/pkgconfig/vornix.pc"
check "vornix.pc has the library under /usr/lib" grep -qxF "libdir=/usr/lib" "$root/usr/lib/pkgconfig/vornix.pc"
leftovers=$(grep -rlE '@[A-Z_]+@' "$root/usr/share/man" "$root/usr/lib/systemd" "$root/usr/lib/pkgconfig" 2>/dev/null)
check "no @PLACEHOLDER@ is left in installed files: $leftovers" test -z "$leftovers"
check "the manual page names the installed unit" \
  grep -qF "/usr/lib/systemd/system/vornix" "$root/usr/share/man/man8/vornix-servicemanager.8"

# --- the extracted programs run ---------------------------------------------------
bin=$root/usr/bin
err=$work/stderr
out=$(VORNIX_SERVICE_MANAGER=$work/no-such-dir/sm.sock timeout 10 "$bin/vornix" list 2>"$err")
status=$?
check "without a service manager the extracted vornix exits 20, got $status" test "$status" -eq 20
check "... and says so on stderr, got: $(cat "$err")" \
  test "$(cat "$err")" = "vornix: Unable to get default service manager!"
check "... and prints nothing on stdout, got: $out" test -z "$out"

export VORNIX_SERVICE_MANAGER=$work/sm.sock
start_child "$work/sm.log" "$bin/vornix-servicemanager" --socket "$VORNIX_SERVICE_MANAGER"
sm=$last_child
listing() { timeout 10 "$bin/vornix" list 2>/dev/null; }
up() { ! kill -0 "$sm" 2>/dev/null || listing >/dev/null; }
if wait_until 20 up && kill -0 "$sm" 2>/dev/null; then
  start_child "$work/demo.log" "$bin/vornix-demo-services"
  registered() {
    local name
    for name in echo math blank; do
      "$bin/vornix-demo-services" --wait-for "$name" --wait-seconds 20 || return 1
    done
  }
  if registered && [[ $(listing | head -n 1) == "Found 3 services:" ]]; then pass; else
    fail "the extracted demo services register" "$(cat "$work/demo.log")"
  fi
  out=$(timeout 10 "$bin/vornix" call math 1 i32 40 i32 2 2>&1)
  check "the extracted programs answer a call, got: $out" \
    grep -qF "0x0000: 0000002a" <<<"$out"
else
  fail "the extracted service manager starts" "$(cat "$work/sm.log")"
fi

finish deb
