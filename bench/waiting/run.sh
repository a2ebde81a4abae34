#!/usr/bin/env bash
# What waiting costs, in one run against a Release build: `vornix list` of N
# services and `vornix call` idle and under two CPU hogs, a manager that
# trickles its reply to `vornix list`, and pipelined lookups on one
# connection. Prints a Markdown report; docs/PERFORMANCE.md holds one.
#
#   bench/waiting/run.sh BUILD_DIR
#
# Settings, from the environment: N (default 10000), LISTS (default 9),
# CALLS (default 50).
set -euo pipefail

BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
for program in python3 /usr/bin/time; do
  command -v "$program" >/dev/null || {
    echo "$0: $program is missing (Debian packages python3 and time)" >&2
    exit 2
  }
done
HERE=$(cd "$(dirname "$0")" && pwd)
N=${N:-10000}
LISTS=${LISTS:-9}
CALLS=${CALLS:-50}
WORK=$(mktemp -d /tmp/vornix-bench-waiting.XXXXXX)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export VORNIX_SERVICE_MANAGER=$WORK/sm.sock
"$BUILD/platform/vornix-servicemanager" --socket "$VORNIX_SERVICE_MANAGER" >"$WORK/manager.log" 2>&1 &
PIDS+=("$!")
for ((i = 0; i < 50; i++)); do [[ -S $VORNIX_SERVICE_MANAGER ]] && break; sleep 0.1; done
"$BUILD/platform/vornix-demo-services" --count "$N" --prefix svc >"$WORK/demo.log" 2>&1 &
PIDS+=("$!")
"$BUILD/platform/vornix-demo-services" --wait-for "svc$((N - 1))" --wait-seconds 60

# ms COMMAND...: the wall time of one run, in milliseconds.
ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
# median: of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# series COUNT COMMAND...: COUNT wall times in µs, one a line.
series() {
  local count=$1 i
  shift
  for ((i = 0; i < count; i++)); do ms "$@"; done
}
fmt() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }

VORNIX=$BUILD/tool/vornix
CALL=("$VORNIX" call svc1 1 i32 7)

echo "# Waiting"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, build $(basename "$BUILD")"
echo

idle_lists=$(series "$LISTS" "$VORNIX" list)
idle_calls=$(series "$CALLS" "${CALL[@]}")
idle_list=$(median <<<"$idle_lists")
idle_call=$(median <<<"$idle_calls")

yes >/dev/null &
PIDS+=("$!")
yes >/dev/null &
PIDS+=("$!")
sleep 0.5
hog_lists=$(series "$LISTS" "$VORNIX" list)
hog_calls=$(series "$CALLS" "${CALL[@]}")
kill "${PIDS[-1]}" "${PIDS[-2]}"
hog_worst=$(sort -n <<<"$hog_lists" | tail -n 1)
hog_call=$(median <<<"$hog_calls")

echo "## Idle and under two CPU hogs"
echo
echo "| | idle median ms | hogged median ms | hogged worst ms | limit |"
echo "| --- | --- | --- | --- | --- |"
echo "| \`vornix list\` of $N, $LISTS runs | $(fmt "$idle_list") | $(fmt "$(median <<<"$hog_lists")") | $(fmt "$hog_worst") | every run within 3 × idle: $(awk -v w="$hog_worst" -v i="$idle_list" 'BEGIN { print (w <= 3 * i ? "met" : "MISSED") }') |"
echo "| \`vornix call\`, $CALLS runs | $(fmt "$idle_call") | $(fmt "$hog_call") | $(fmt "$(sort -n <<<"$hog_calls" | tail -n 1)") | median within 2 × idle: $(awk -v h="$hog_call" -v i="$idle_call" 'BEGIN { print (h <= 2 * i ? "met" : "MISSED") }') |"
echo

# A manager that trickles its reply, one byte every 40 µs, against a listing
# with a 5 s deadline: the CPU each side spends.
python3 "$HERE/peers.py" trickle "$WORK/trickle.sock" 40 &
trickler=$!
PIDS+=("$trickler")
for ((i = 0; i < 50; i++)); do [[ -S $WORK/trickle.sock ]] && break; sleep 0.1; done
peer_before=$(awk '{ print $14 + $15 }' "/proc/$trickler/stat")
start=$(date +%s%N)
VORNIX_SERVICE_MANAGER=$WORK/trickle.sock VORNIX_CALL_TIMEOUT=5 \
  /usr/bin/time -o "$WORK/client.time" -f '%U %S' "$VORNIX" list >/dev/null 2>&1 || true
client=$(tail -n 1 "$WORK/client.time")
wall=$((($(date +%s%N) - start) / 1000000))
peer_after=$(awk '{ print $14 + $15 }' "/proc/$trickler/stat")
ticks=$(getconf CLK_TCK)
client_cpu=$(awk -v c="$client" 'BEGIN { split(c, t, " "); printf "%d", (t[1] + t[2]) * 1000 }')
peer_cpu=$(((peer_after - peer_before) * 1000 / ticks))
echo "## A manager trickling its reply"
echo
echo "One byte every 40 µs (as Python's sleep gives it) to \`vornix list\` with a 5 s deadline:"
echo "the client spent $client_cpu ms of CPU in $wall ms, the peer $peer_cpu ms;"
echo "limit: at most 25 % of the wall time and no more than the peer:" \
  "$(awk -v c="$client_cpu" -v w="$wall" -v p="$peer_cpu" 'BEGIN { print (c <= 0.25 * w && c <= p ? "met" : "MISSED") }')."
echo

one=$(python3 "$HERE/peers.py" pipeline "$VORNIX_SERVICE_MANAGER" 1000)
nine=$(python3 "$HERE/peers.py" pipeline "$VORNIX_SERVICE_MANAGER" 9000)
echo "## Pipelined lookups on one connection"
echo
echo "1,000 answered in $one s, 9,000 in $nine s: limit 27 × the first:" \
  "$(awk -v a="$one" -v b="$nine" 'BEGIN { print (b <= 27 * a ? "met" : "MISSED") }')."
