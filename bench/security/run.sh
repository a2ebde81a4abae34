#!/usr/bin/env bash
# An unprivileged local user (uid 65534) against the daemons of a private
# service manager and demo host run by root (docs/SECURITY.md):
#
#   A.  4,000 connections to the manager, each holding a frame one byte
#       short of 1 MiB, while root runs `vornix list` again and again;
#   A2. the same with SO_SNDBUF raised to 4 MiB (which any user may), so
#       that the kernel queues each whole held frame, and the attacker
#       leaving after 2 s, while its connections still hold them;
#   B.  1,000 connections that flood the demo host with echo transactions
#       of the largest parcel and never read, while root runs
#       `vornix call echo 1 i32 5` again and again;
#   B2. the same flood over 16 connections, few enough that whole calls
#       arrive and their replies pile up in the host;
#   B3. B with SO_SNDBUF raised to 4 MiB, the attacker leaving after 2 s.
#
# Each attack reports the target's resident memory before, at its peak
# during the attack and after the attacker left, and every second for 5 s
# after; how many connections were accepted and refused; and how many of
# root's runs were right, with their latency. Prints markdown tables.
#
#   bench/security/run.sh [BUILD_DIR]    default: $VORNIX_BUILD_DIR, else ./build
#   DURATION_A=20 DURATION_B=15          seconds of attack A, of B and B2
#   RECONNECT_MS=1000                    in A, B and B2 a closed connection is
#                                        opened again this long after (0: never)
#
# Needs root (exit 77 otherwise): the daemons run as root, the attacker drops
# to uid 65534.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${VORNIX_BUILD_DIR:-$repo/build}}
duration_a=${DURATION_A:-20}
duration_b=${DURATION_B:-15}
reconnect_ms=${RECONNECT_MS:-1000}

if [[ $(id -u) -ne 0 ]]; then
  echo "run.sh: needs root: the daemons run as root and the attacker becomes uid 65534" >&2
  exit 77
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "run.sh: no configured build in $build (cmake -S $repo -B $build)" >&2
  exit 2
fi
cmake --build "$build" -j2 \
  --target vornix vornix-servicemanager vornix-demo-services vornix-bench-attack >/dev/null
tool="$build/tool/vornix"
attack="$build/bench/security/vornix-bench-attack"

# Root's and 0755: the manager takes no socket folder that others may write
# to, and uid 65534 must be able to reach the socket.
dir=$(mktemp -d)
chmod 0755 "$dir"
socket="$dir/servicemanager.sock"
export VORNIX_SERVICE_MANAGER="$socket"
manager=""
host=""

# SIGTERM, then SIGKILL after 5 s: every daemon goes, whatever state it is in.
stop() {
  local pid=$1
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$host"
  stop "$manager"
  rm -rf "$dir"
}
trap cleanup EXIT

"$build/platform/vornix-servicemanager" --socket "$socket" 2>"$dir/manager.log" &
manager=$!
for _ in $(seq 50); do
  [[ -S "$socket" ]] && break
  sleep 0.1
done
[[ -S "$socket" ]] || { echo "run.sh: the service manager did not start:" >&2; cat "$dir/manager.log" >&2; exit 1; }
"$build/platform/vornix-demo-services" 2>"$dir/host.log" &
host=$!

printf 'Found 3 services:\n0\tblank: []\n1\techo: [vornix.demo.IEcho]\n2\tmath: [vornix.demo.IMath]\n' \
  >"$dir/list.expected"
# The echo of the int32 5: the interface token the tool writes, then 5.
cat >"$dir/call.expected" <<'EOF'
Result: Parcel(44 bytes, 0 objects)
  0x0000: 00000011 006f0076 006e0072 00780069  '....v.o.r.n.i.x.'
  0x0010: 0064002e 006d0065 002e006f 00450049  '..d.e.m.o...I.E.'
  0x0020: 00680063 0000006f 00000005           'c.h.o.......'
EOF
for _ in $(seq 50); do
  cmp -s <("$tool" list 2>&1) "$dir/list.expected" && break
  sleep 0.1
done
cmp -s <("$tool" list 2>&1) "$dir/list.expected" ||
  { echo "run.sh: the demo services did not register:" >&2; cat "$dir/host.log" >&2; exit 1; }

# Each attack ends by itself; timeout only stops one that hangs. The
# manager attacks judge `vornix list`, the host attacks an echo call.
# attack NAME manager|host ARG...
attack() {
  local name=$1 mode=$2 pid=$manager expect=$dir/list.expected probe=(list)
  shift 2
  if [[ $mode == host ]]; then
    pid=$host expect=$dir/call.expected probe=(call echo 1 i32 5)
  fi
  if ! timeout --kill-after=5 120 "$attack" "$mode" --socket "$socket" --pid "$pid" \
      --expect "$expect" "$@" -- "$tool" "${probe[@]}" >"$dir/$name.out"; then
    echo "run.sh: attack $name failed:" >&2
    cat "$dir/$name.out" >&2
    exit 1
  fi
}
attack A manager --connections 4000 --duration "$duration_a" --reconnect-ms "$reconnect_ms"
# Any user may raise SO_SNDBUF up to net.core.wmem_max, so that the kernel
# queues the whole held frame; the attacker then leaves before the frame
# timeout, while every connection still holds it.
attack A2 manager --connections 4000 --duration 2 --reconnect-ms 0 --send-buffer 4194304
attack B host --connections 1000 --duration "$duration_b" --reconnect-ms "$reconnect_ms"
# So few that whole calls arrive and are answered: the replies pile up.
attack B2 host --connections 16 --duration "$duration_b" --reconnect-ms "$reconnect_ms"
attack B3 host --connections 1000 --duration 2 --reconnect-ms 0 --send-buffer 4194304

# The value of KEY in the output of attack NAME.
get() { sed -n "s/^$2=//p" "$dir/$1.out"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
describe() {
  case $1 in
    A) echo "A: 4,000 connections to the manager, each holding a frame 1 byte short of 1 MiB, ${duration_a} s" ;;
    A2) echo "A2: as A with SO_SNDBUF 4 MiB, leaving after 2 s" ;;
    B) echo "B: 1,000 connections flooding the host with 1000 KiB echo calls, never reading, ${duration_b} s" ;;
    B2) echo "B2: as B over 16 connections, whose calls are answered" ;;
    B3) echo "B3: as B with SO_SNDBUF 4 MiB, leaving after 2 s" ;;
  esac
}
# The memory row of attack NAME: under LIMIT KiB throughout, and, when BACK,
# within 10% of the start 5 s after the attacker left.
memory_row() {
  local name=$1 limit=$2 back=$3 before peak after_peak seconds="" kib last verdict
  before=$(get "$name" watch.rss_before_kib)
  peak=$(get "$name" watch.rss_peak_kib)
  after_peak=$(get "$name" watch.rss_after_peak_kib)
  for kib in $(get "$name" watch.rss_after_kib); do seconds+="${seconds:+ / }$(mib "$kib")"; last=$kib; done
  verdict=$(awk -v p="$peak" -v a="$after_peak" -v t="$limit" -v l="$last" -v s="$before" -v b="$back" \
    'BEGIN { v = (p < t && a < t) ? "met" : "MISSED"
             if (b == "yes") v = v ", " ((l <= 1.1 * s) ? "met" : "MISSED")
             print v }')
  local target="< $((limit / 1024)) MiB"
  [[ $back == yes ]] && target+=", +5 s within 10%"
  echo "| $(describe "$name") | $(mib "$before") | $(mib "$peak") at $(get "$name" watch.rss_peak_at_s) s | $(mib "$after_peak") at +$(get "$name" watch.rss_after_peak_at_s) s | $seconds | $target: $verdict |"
}
service_row() {
  local name=$1 command=$2 closed
  closed=$(get "$name" attack.closed_by_target)
  [[ $closed == 0 ]] ||
    closed+=" ($(get "$name" attack.closed_after_min_s) to $(get "$name" attack.closed_after_max_s) s)"
  echo "| $name | $(get "$name" attack.connects) | $(get "$name" attack.refused) | $(get "$name" attack.accepted) | $closed | $(get "$name" watch.fds_before) / $(get "$name" watch.fds_peak) | $(get "$name" attack.completed) | \`$command\`: $(get "$name" probe.right) of $(get "$name" probe.runs) | $(get "$name" probe.p50_ms) / $(get "$name" probe.p95_ms) / $(get "$name" probe.p99_ms) / $(get "$name" probe.max_ms) |"
}

echo
echo "$(nproc) cores, $(uname -sr), $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "\`bench/security/run.sh BUILD_DIR\`: the attacker is uid 65534; a connection the target closed is opened again after ${reconnect_ms} ms (A, B, B2) or never (A2, B3); RSS (VmRSS) sampled every $(get A watch.interval_ms) ms"
echo
echo "| attack | RSS before (MiB) | peak during (MiB) | peak after the attacker left (MiB) | +0 s / +1 s / ... / +5 s after (MiB) | target |"
echo "|---|---|---|---|---|---|"
memory_row A 65536 no
memory_row A2 65536 no
memory_row B 262144 yes
memory_row B2 262144 yes
memory_row B3 262144 yes
echo
echo "| attack | connects | refused (TOO_MANY_CONNECTIONS) | accepted | accepted, closed by the target (after) | target's descriptors before / peak | frames sent whole | root's runs right | their latency p50 / p95 / p99 / max (ms) |"
echo "|---|---|---|---|---|---|---|---|---|"
service_row A "vornix list"
service_row A2 "vornix list"
service_row B "vornix call echo 1 i32 5"
service_row B2 "vornix call echo 1 i32 5"
service_row B3 "vornix call echo 1 i32 5"
echo
for name in A A2 B B2 B3; do
  echo "slowest runs of root's during $name: $(get "$name" probe.slowest)"
  failure=$(get "$name" probe.first_failure)
  [[ -z "$failure" ]] || echo "first wrong run of root's during $name: $failure"
done
