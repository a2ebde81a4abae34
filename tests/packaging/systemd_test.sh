#!/usr/bin/env bash
# Checks the installed systemd units: `systemd-analyze verify` accepts them
# and the example unit of a hardened service host (their manual pages
# included), the socket listens where the tool looks by default, the example
# runs the installed demo host in a network namespace of its own, and the
# daemon started the way the units start it, with the listening socket
# handed over by a socket activator, serves on that socket.
# Skips (exit 77) where systemd-analyze is not installed.
#
#   systemd_test.sh BUILD_DIR
set -u

build=${1:?usage: systemd_test.sh BUILD_DIR}
. "$(dirname "$0")/lib.sh"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed; the units are not verified"
  exit 77
fi

work=$(mktemp -d)
trap 'stop_children; rm -rf "$work"' EXIT
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  fail "cmake --install" "$(tail -n 20 "$work/install.log")"
  finish systemd
  exit
fi
units=$prefix/lib/systemd/system
socket_unit=$units/vornix-servicemanager.socket
service_unit=$units/vornix-servicemanager.service
# Installed as an example for service authors, not as a unit of the system.
example_unit=$(find "$prefix/share/doc" -name vornix-example-host.service -print -quit 2>/dev/null)

# --- systemd's own check -------------------------------------------------------
# MANPATH lets it find the pages named by Documentation= in the install.
if [[ -z $example_unit ]]; then
  fail "the example host unit is installed under share/doc"
elif messages=$(MANPATH=$prefix/share/man systemd-analyze verify "$socket_unit" "$service_unit" \
  "$example_unit" 2>&1); then
  pass
else
  fail "systemd-analyze verify" "$messages"
fi

# --- the units match the build ---------------------------------------------------
default_socket=$(sed -n 's/^VORNIX_DEFAULT_SERVICE_MANAGER:[A-Z]*=//p' "$build/CMakeCache.txt")
unit_value() { sed -n "s/^$1=//p" "$2"; }
check "ListenStream is the built-in default $default_socket, got $(unit_value ListenStream "$socket_unit")" \
  test "$(unit_value ListenStream "$socket_unit")" = "$default_socket"
exec_start=$(unit_value ExecStart "$service_unit")
check "ExecStart runs the installed daemon, got $exec_start" \
  test "$exec_start" = "$prefix/bin/vornix-servicemanager"
if [[ -n $example_unit ]]; then
  check "the example host runs the installed demo host, got $(unit_value ExecStart "$example_unit")" \
    test "$(unit_value ExecStart "$example_unit")" = "$prefix/bin/vornix-demo-services"
  check "the example host has PrivateNetwork=yes and ProtectProc=invisible" \
    test "$(unit_value PrivateNetwork "$example_unit")/$(unit_value ProtectProc "$example_unit")" = yes/invisible
fi

# --- started as the units start it -----------------------------------------------
if ! command -v systemd-socket-activate >/dev/null 2>&1; then
  echo "note: systemd-socket-activate is not installed; socket activation is not run"
  finish systemd
  exit
fi
socket=$work/activated.sock
vornix=$prefix/bin/vornix
# The daemon's own default path is one it could not create: serving at all
# shows that it took the socket it was handed.
start_child "$work/sm.log" env VORNIX_SERVICE_MANAGER="$work/missing/dir/sm.sock" \
  systemd-socket-activate -l "$socket" $exec_start
activator=$last_child
export VORNIX_SERVICE_MANAGER=$socket
listens() { [[ -S $socket ]] || ! kill -0 "$activator" 2>/dev/null; }
wait_until 10 listens
answers() { ! kill -0 "$activator" 2>/dev/null || timeout 10 "$vornix" list >/dev/null 2>&1; }
if wait_until 20 answers && kill -0 "$activator" 2>/dev/null; then
  pass
else
  fail "the activated daemon answers on the passed socket" "$(cat "$work/sm.log")"
fi
check "the activated daemon made no socket of its own" test ! -e "$work/missing"

start_child "$work/demo.log" "$prefix/bin/vornix-demo-services"
registered() { [[ $(timeout 10 "$vornix" check math 2>&1) == "Service math: found" ]]; }
if "$prefix/bin/vornix-demo-services" --wait-for math --wait-seconds 20 && registered; then pass; else
  fail "services register with the activated daemon" "$(cat "$work/demo.log")"
fi

stop_child "$activator" 10
status=$?
check "the activated daemon stops on SIGTERM with status 0, got $status" test "$status" -eq 0
check "it leaves the passed socket to its owner" test -S "$socket"

finish systemd
