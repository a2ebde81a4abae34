#!/usr/bin/env bash
# An unprivileged local user (uid 65534) against the daemons of a private
# service manager and demo host run by root (docs/SECURITY.md):
#
#   A. 4,000 connections to the manager, each holding a frame one byte short
#      of 1 MiB, while root runs `vornix list` again and again;
#   B. 1,000 connections that flood the demo host with echo transactions of
#      the largest parcel and never read, while root runs
#      `vornix call echo 1 i32 5` again and again;
#   B'. the same flood over 16 connections, few enough that whole calls
#      arrive and their replies pile up in the host.
#
# Each attack reports the target's resident memory before, at its peak
# during the attack and after the attacker left, and every second for 5 s
# after; how many connections were accepted and refused; and how many of
# root's runs were right. Prints a markdown table of the figures.
#
#   bench/security/run.sh [BUILD_DIR]    default: $VORNIX_BUILD_DIR, else ./build
#   DURATION_A=20 DURATION_B=15          seconds of attack A, of B and B'
#   RECONNECT_MS=1000                    a closed connection is opened again
#                                        this long after (0: never)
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

# Each attack ends by itself; timeout only stops one that hangs.
run_attack() {
  local out=$1
  shift
  if ! timeout --kill-after=5 120 "$attack" "$@" >"$out"; then
    echo "run.sh: $attack $* failed:" >&2
    cat "$out" >&2
    exit 1
  fi
}
run_attack "$dir/a.out" manager --socket "$socket" --pid "$manager" --expect "$dir/list.expected" \
  --connections 4000 --duration "$duration_a" --reconnect-ms "$reconnect_ms" -- "$tool" list
run_attack "$dir/b.out" host --socket "$socket" --pid "$host" --expect "$dir/call.expected" \
  --connections 1000 --duration "$duration_b" --reconnect-ms "$reconnect_ms" \
  -- "$tool" call echo 1 i32 5
# So few that whole frames arrive and are answered: the replies pile up.
run_attack "$dir/c.out" host --socket "$socket" --pid "$host" --expect "$dir/call.expected" \
  --connections 16 --duration "$duration_b" --reconnect-ms "$reconnect_ms" \
  -- "$tool" call echo 1 i32 5

# The value of KEY in the attack output FILE.
get() { sed -n "s/^$2=//p" "$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
below() { awk -v v="$1" -v t="$2" 'BEGIN { print (v < t) ? "met" : "MISSED" }'; }
# The table rows of one attack: FILE, what it is, the target's name, root's
# command, the RSS target in KiB, whether the RSS must come back.
rows() {
  local f=$1 what=$2 target=$3 command=$4 limit=$5 back=$6
  local before peak after_peak seconds="" kib last verdict_back=""
  before=$(get "$f" watch.rss_before_kib)
  peak=$(get "$f" watch.rss_peak_kib)
  after_peak=$(get "$f" watch.rss_after_peak_kib)
  for kib in $(get "$f" watch.rss_after_kib); do seconds+="${seconds:+ / }$(mib "$kib")"; last=$kib; done
  if [[ $back == yes ]]; then
    verdict_back="+5 s within 10% of before: $(awk -v l="$last" -v s="$before" 'BEGIN { print (l <= 1.1 * s) ? "met" : "MISSED" }')"
  fi
  echo "| $what | $target RSS before | $(mib "$before") | |"
  echo "| | $target RSS peak during the attack ($(get "$f" watch.samples) samples) | $(mib "$peak") at $(get "$f" watch.rss_peak_at_s) s | < $((limit / 1024)) MiB: $(below "$peak" "$limit") |"
  echo "| | $target RSS peak after the attacker left | $(mib "$after_peak") at +$(get "$f" watch.rss_after_peak_at_s) s | < $((limit / 1024)) MiB: $(below "$after_peak" "$limit") |"
  echo "| | $target RSS at +0 s / +1 s / ... / +5 s after | $seconds | $verdict_back |"
  echo "| | $target descriptors before / peak | $(get "$f" watch.fds_before) / $(get "$f" watch.fds_peak) | |"
  echo "| | connections | $(get "$f" attack.connects) connects: $(get "$f" attack.refused) refused (TOO_MANY_CONNECTIONS), $(get "$f" attack.accepted) accepted; of these $(get "$f" attack.closed_by_target) closed by the $target after $(get "$f" attack.closed_after_min_s) to $(get "$f" attack.closed_after_max_s) s, $(get "$f" attack.open_at_end) open at the end | |"
  echo "| | frames sent whole | $(get "$f" attack.completed) of $(get "$f" attack.frame_bytes) bytes; $(awk -v n="$(get "$f" attack.bytes_sent)" 'BEGIN { printf "%.0f", n / 1048576 }') MiB sent in all | |"
  local right runs
  right=$(get "$f" probe.right)
  runs=$(get "$f" probe.runs)
  echo "| | root's \`$command\` | $right of $runs right; p50 $(get "$f" probe.p50_ms) ms, p95 $(get "$f" probe.p95_ms) ms, p99 $(get "$f" probe.p99_ms) ms, max $(get "$f" probe.max_ms) ms | all right: $([[ $right == "$runs" ]] && echo met || echo MISSED) |"
}

echo
echo "$(nproc) cores, $(uname -sr), $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "\`bench/security/run.sh BUILD_DIR\`: attack A ${duration_a} s, attacks B and B' ${duration_b} s each, a closed connection reopened after ${reconnect_ms} ms, RSS sampled every $(get "$dir/a.out" watch.interval_ms) ms"
echo
echo "| attack (uid 65534) | figure | measured | target |"
echo "|---|---|---|---|"
rows "$dir/a.out" "A: 4,000 connections to the manager, each holding a frame 1 byte short of 1 MiB" \
  manager "vornix list" 65536 no
rows "$dir/b.out" "B: 1,000 connections flooding the host with 1000 KiB echo calls, never reading" \
  host "vornix call echo 1 i32 5" 262144 yes
rows "$dir/c.out" "B': the same flood over 16 connections, whose calls are answered" \
  host "vornix call echo 1 i32 5" 262144 yes
for f in a b c; do
  echo "slowest runs of root's ($f): $(get "$dir/$f.out" probe.slowest)"
  failure=$(get "$dir/$f.out" probe.first_failure)
  [[ -z "$failure" ]] || echo "first wrong run of root's ($f): $failure"
done
