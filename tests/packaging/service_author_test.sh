#!/usr/bin/env bash
# Walks through docs/SERVICE-AUTHORS.md against a fresh install of the build:
# installs it into a temporary prefix, builds examples/hello-service (its
# interface compiled by the installed vornix-idl) with find_package(vornix)
# and again with pkg-config, starts the installed service manager on a
# private socket, starts the example, calls it with the installed vornix and
# asks it for its interface with vornix-idl describe; then builds
# examples/counter and runs its client across a kill and a restart of its
# service. Every wait is bounded; every process it starts is ended on exit.
#
#   service_author_test.sh BUILD_DIR SOURCE_DIR
set -u

build=${1:?usage: service_author_test.sh BUILD_DIR SOURCE_DIR}
source_dir=${2:?usage: service_author_test.sh BUILD_DIR SOURCE_DIR}
. "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'stop_children; rm -rf "$work"' EXIT
prefix=$work/prefix
log=$work/log

# --- install, and build the example against the install ---------------------
# A build with VORNIX_SANITIZE has an instrumented library: whatever links it
# needs the sanitizer runtime too.
extra_flags=()
if grep -qE '^VORNIX_SANITIZE:BOOL=(ON|TRUE|YES|1)$' "$build/CMakeCache.txt"; then
  extra_flags=(-fsanitize=address,undefined)
fi
if ! cmake --install "$build" --prefix "$prefix" >"$log" 2>&1; then
  fail "cmake --install" "$(tail -n 20 "$log")"
  finish service_author
  exit
fi
pass

# Builds examples/EXAMPLE into $work/BUILD with find_package(vornix) from the
# installed tree; WHAT names it in the report.
build_example() {
  local example=$1 build=$2 what=$3
  if cmake -S "$source_dir/examples/$example" -B "$work/$build" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXE_LINKER_FLAGS="${extra_flags[*]}" >"$log" 2>&1 &&
    cmake --build "$work/$build" -j2 >>"$log" 2>&1; then
    pass
  else
    fail "$what builds with find_package(vornix)" "$(tail -n 30 "$log")"
  fi
}
build_example hello-service hello-build "the example"
hello_cmake=$work/hello-build/hello-service
build_example counter counter-build "the counter example"

pc_dir=$(dirname "$(find "$prefix" -name vornix.pc | head -n 1)")
idl=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=vornix_idl vornix)
check "pkg-config names the installed vornix-idl, got: $idl" test "$idl" = "$prefix/bin/vornix-idl"
if flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vornix 2>"$log") &&
  "$idl" generate "$source_dir/examples/hello-service/Hello.vxi" "$work/hello-pc-gen" >>"$log" 2>&1 &&
  c++ -std=c++20 "${extra_flags[@]}" -I"$work/hello-pc-gen" \
    "$source_dir/examples/hello-service/main.cpp" "$work/hello-pc-gen/Hello.cpp" $flags \
    -o "$work/hello-pc" >>"$log" 2>&1; then
  pass
else
  fail "the example builds with pkg-config" "$(cat "$log")"
fi
hello_pc=$work/hello-pc

# --- a private service manager ----------------------------------------------
vornix=$prefix/bin/vornix
export VORNIX_SERVICE_MANAGER=$work/run/sm.sock
start_child "$work/sm.log" "$prefix/bin/vornix-servicemanager" --socket "$VORNIX_SERVICE_MANAGER"
sm=$last_child
# Done waiting when it answers, or when it has exited.
reachable() { ! kill -0 "$sm" 2>/dev/null || timeout 10 "$vornix" list >/dev/null 2>&1; }
if wait_until 20 reachable && kill -0 "$sm" 2>/dev/null; then
  pass
else
  fail "the service manager becomes reachable" "$(cat "$work/sm.log")"
  finish service_author
  exit
fi
check "the daemon makes the socket's folder 0755" \
  test "$(stat -c %a "$work/run")" = 755
check "the daemon makes its socket 0666" test "$(stat -c %a "$VORNIX_SERVICE_MANAGER")" = 666

# --- the example, built each way --------------------------------------------
hello_found() { [[ $(timeout 10 "$vornix" check hello 2>&1) == "Service hello: found" ]]; }
hello_gone() { [[ $(timeout 10 "$vornix" check hello 2>&1) == "Service hello: not found" ]]; }

for variant in cmake pc; do
  binary=hello_$variant
  binary=${!binary}
  if [[ ! -x $binary ]]; then
    fail "$variant: no example binary to run"
    continue
  fi
  start_child "$work/hello-$variant.log" "$binary"
  hello=$last_child
  if ! "$prefix/bin/vornix-demo-services" --wait-for hello --wait-seconds 20 || ! hello_found; then
    fail "$variant: vornix check hello finds the service" "$(cat "$work/hello-$variant.log")"
    continue
  fi
  pass

  listing=$(timeout 10 "$vornix" list 2>&1)
  check "$variant: vornix list shows hello with its descriptor, got: $listing" \
    grep -qxF $'0\thello: [example.IHello]' <<<"$listing"

  out=$(timeout 10 "$vornix" call hello 1 s16 World 2>"$work/err")
  status=$?
  check "$variant: call hello 1 exits 0, got $status" test "$status" -eq 0
  check "$variant: call hello 1 prints no diagnostic: $(cat "$work/err")" test ! -s "$work/err"
  check "$variant: call hello 1 answers the greeting, got: $out" \
    test "$(parcel_text <<<"$out")" = "Hello, World!"

  # A name with characters beyond ASCII comes back whole.
  out=$(timeout 10 "$vornix" call hello 1 s16 'Zoë' 2>&1)
  check "$variant: the greeting keeps every unit of the name, got: $out" \
    grep -qF "0x0000: 0000000b 00650048 006c006c 002c006f" <<<"$out"
  check "$variant: ... up to the last one, got: $out" \
    grep -qF "0x0010: 005a0020 00eb006f 00000021" <<<"$out"

  out=$(timeout 10 "$prefix/bin/vornix-idl" describe hello 2>&1)
  check "$variant: vornix-idl describe hello prints its interface, got: $out" \
    grep -qxF '  greet(string name) -> (string greeting) = 1;' <<<"$out"

  out=$(timeout 10 "$vornix" call hello 2 2>"$work/err")
  status=$?
  check "$variant: an unknown code exits 10, got $status" test "$status" -eq 10
  check "$variant: an unknown code is reported, got: $(cat "$work/err")" \
    grep -qxF "vornix: Transaction failed: UNKNOWN_TRANSACTION" "$work/err"

  # The registration ends with the process.
  stop_child "$hello"
  status=$?
  check "$variant: the example stops on SIGTERM with status 0, got $status" test "$status" -eq 0
  check "$variant: its name is gone once it has stopped" wait_until 20 hello_gone
done

# --- the counter: a client that outlives a restart of its service -----------
counter_found() { [[ $(timeout 10 "$vornix" check counter 2>&1) == "Service counter: found" ]]; }
client_says() { grep -qxF "$1" "$work/client.log"; }
if [[ -x $work/counter-build/counter-service && -x $work/counter-build/counter-client ]]; then
  # The client starts first and waits for the service, which comes later.
  start_child "$work/client.log" "$work/counter-build/counter-client" 30
  client=$last_child
  sleep 0.3
  start_child "$work/counter1.log" "$work/counter-build/counter-service"
  first=$last_child
  check "the waiting client connects once the service registers" wait_until 15 client_says "connected"
  check "the client's calls are answered" wait_until 15 client_says "total 3"
  kill -KILL "$first" 2>/dev/null
  check "the client hears of the service's death" \
    wait_until 15 client_says "service died; waiting for it"
  start_child "$work/counter2.log" "$work/counter-build/counter-service"
  check "the client looks the restarted service up again" wait_until 15 client_says "reconnected"
  # The new process counts from 0 again: its first answer is 1.
  check "the restarted service answers the client" \
    grep -qxF "total 1" <(sed -n '/^reconnected$/,$p' "$work/client.log")
  if wait_until 20 eval '! kill -0 '"$client"' 2>/dev/null'; then
    wait "$client"
    status=$?
    check "the client makes all its calls and exits 0, got $status: $(cat "$work/client.log")" \
      test "$status" -eq 0
  else
    fail "the client ends" "$(cat "$work/client.log")"
  fi
  check "the counter service serves on four threads" \
    test "$(ls "/proc/$last_child/task" 2>/dev/null | wc -l)" -ge 5
else
  fail "no counter example to run"
fi

# --- the daemon stops cleanly ------------------------------------------------
stop_child "$sm" 10
status=$?
check "the service manager stops on SIGTERM with status 0, got $status" test "$status" -eq 0
check "the service manager removes its socket" test ! -e "$VORNIX_SERVICE_MANAGER"
out=$(timeout 10 "$vornix" list 2>&1)
status=$?
check "without a service manager vornix exits 20, got $status" test "$status" -eq 20

finish service_author
