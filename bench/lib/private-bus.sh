# shellcheck shell=bash
# Sourced by the benchmarks that compare with a message bus: a private bus
# daemon and one connection on it owning many names.

# start_private_bus WORK N NAMES PREFIX WAIT [LAUNCHER...]
#   Starts dbus-daemon on WORK/bus-N.sock with a configuration of its own,
#   calls `WAIT SOCKET LOG WHAT` (a function of the caller that returns once
#   SOCKET accepts, or exits), then NAMES (vornix-bench-names), which takes
#   PREFIX0 .. PREFIX(N-1). Each is started under LAUNCHER (taskset, say).
#   Sets BUS_ADDRESS and BUS_PIDS (the daemon's pid and the owner's); exits
#   when the names are not all owned within 60 s.
start_private_bus() {
  local work=$1 n=$2 names=$3 prefix=$4 wait=$5
  shift 5
  local socket="$work/bus-$n.sock" config="$work/bus-$n.conf" owner tries
  cat >"$config" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
  <limit name="max_names_per_connection">$((n + 16))</limit>
</busconfig>
CONF
  "$@" dbus-daemon --nofork --nopidfile --config-file="$config" >"$work/bus-$n.log" 2>&1 &
  BUS_PIDS=("$!")
  "$wait" "$socket" "$work/bus-$n.log" "dbus-daemon"
  BUS_ADDRESS=unix:path=$socket
  "$@" "$names" "$BUS_ADDRESS" "$n" "$prefix" >"$work/names-$n.log" 2>&1 &
  owner=$!
  BUS_PIDS+=("$owner")
  for ((tries = 0; tries < 1200; tries++)); do
    grep -qs '^ready ' "$work/names-$n.log" && return 0
    kill -0 "$owner" 2>/dev/null || break
    sleep 0.05
  done
  echo "$0: vornix-bench-names did not own $n names within 60 s" >&2
  cat "$work/names-$n.log" >&2
  exit 1
}
