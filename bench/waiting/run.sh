#!/usr/bin/env bash
# What waiting costs, in one run against a Release build, and what a peer
# can make it cost: `vornix list` of N services and `vornix call` idle and
# under two CPU hogs, also from other namespaces, `busctl list` of as many names on a private bus, a
# manager that trickles its reply to `vornix list`, a client that paces its
# lookups to the manager's early asking, pipelined lookups on one connection
# and on eight for a minute, a flood of one-way lookups beside root's
# listing and beside root's wait for a name, and a reply that hands a
# client 1,100 references. The attackers (peers.py, vornix-bench-pipelining)
# run as uid 65534, so the script runs as root. Prints a Markdown report; docs/PERFORMANCE.md holds one.
#
#   bench/waiting/run.sh BUILD_DIR
#
# The busctl figure needs vornix-bench-names, built where libdbus-1 is found
# (bench/tool/install-deps.sh installs it and busctl); without it the
# figure is left out and says why.
#
# Settings, from the environment: N (default 10000), LISTS (default 9),
# CALLS (default 50), PIPELINE_SECONDS (default 60).
set -euo pipefail
# shellcheck source=bench/lib/private-bus.sh
source "$(dirname "$0")/../lib/private-bus.sh"

BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
for program in python3 /usr/bin/python3 /usr/bin/time setpriv unshare; do
  command -v "$program" >/dev/null || {
    echo "$0: $program is missing (Debian packages python3, time and util-linux)" >&2
    exit 2
  }
done
[[ $(id -u) -eq 0 ]] || {
  echo "$0: run as root: the attackers become uid 65534, the measured clients are root's" >&2
  exit 2
}
HERE=$(cd "$(dirname "$0")" && pwd)
N=${N:-10000}
LISTS=${LISTS:-9}
CALLS=${CALLS:-50}
PIPELINE_SECONDS=${PIPELINE_SECONDS:-60}
WORK=$(mktemp -d /tmp/vornix-bench-waiting.XXXXXX)
# The attackers reach the sockets and their own script here.
chmod 755 "$WORK"
cp "$HERE/peers.py" "$WORK/peers.py"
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

# ms COMMAND...: the wall time of one run, in µs. The clock is bash's own
# (EPOCHREALTIME, read without a subshell): a `date` or a $(...) would be a
# process of its own, timed with the command, that under the hogs may wait
# for a CPU itself.
ms() {
  local start=${EPOCHREALTIME/./} end
  "$@" >/dev/null
  end=${EPOCHREALTIME/./}
  echo $((end - start))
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

# in_namespaces COMMAND...: `series` as run from a new user, pid, network
# and mount namespace whose /proc hides other users' processes
# (hidepid=2), as a container or a hardened unit runs the tool.
in_namespaces() {
  unshare --user --map-root-user --pid --net --mount --fork bash -c \
    "$(declare -f ms series); mount -t proc -o hidepid=2 proc /proc && series \"\$@\"" \
    bash "$@"
}
# measure PHASE: into $WORK/PHASE.*, the listings, the calls, the start of a
# process that does nothing (which every command's figure holds), and the
# listings and calls from other namespaces.
measure() {
  series "$LISTS" "$VORNIX" list >"$WORK/$1.list"
  series "$CALLS" "${CALL[@]}" >"$WORK/$1.call"
  series "$CALLS" /bin/true >"$WORK/$1.start"
  in_namespaces "$LISTS" "$VORNIX" list >"$WORK/$1.ns-list"
  in_namespaces "$CALLS" "${CALL[@]}" >"$WORK/$1.ns-call"
}
# Untimed: the first runs after the build read the programs from disk.
"$VORNIX" list >/dev/null
"${CALL[@]}" >/dev/null
measure idle
yes >/dev/null &
PIDS+=("$!")
yes >/dev/null &
PIDS+=("$!")
sleep 0.5
measure hogged
kill "${PIDS[-1]}" "${PIDS[-2]}"
# of PHASE.WHAT median|worst: of the times measured.
of() {
  if [[ $2 == median ]]; then median <"$WORK/$1"; else sort -n "$WORK/$1" | tail -n 1; fi
}
# within TIMES LIMIT_US: met when TIMES times LIMIT_US is not exceeded.
within() { awk -v v="$1" -v t="$2" -v l="$3" 'BEGIN { print (v <= t * l ? "met" : "MISSED") }'; }
idle_list=$(of idle.list median)
idle_call=$(of idle.call median)
idle_start=$(of idle.start median)

echo "## Idle and under two CPU hogs"
echo
echo "Times are from the shell's start of each command to its end. Under the hogs a new process"
echo "may wait for a CPU before it first runs: the start of a process that does nothing shows it."
echo
echo "| | idle median ms | hogged median ms | hogged worst ms | limit |"
echo "| --- | --- | --- | --- | --- |"
echo "| \`vornix list\` of $N, $LISTS runs | $(fmt "$idle_list") | $(fmt "$(of hogged.list median)") | $(fmt "$(of hogged.list worst)") | every run within 3 × idle: $(within "$(of hogged.list worst)" 3 "$idle_list") |"
echo "| \`vornix call\`, $CALLS runs | $(fmt "$idle_call") | $(fmt "$(of hogged.call median)") | $(fmt "$(of hogged.call worst)") | median within 2 × idle: $(within "$(of hogged.call median)" 2 "$idle_call") |"
echo "| starting \`/bin/true\`, $CALLS runs | $(fmt "$idle_start") | $(fmt "$(of hogged.start median)") | $(fmt "$(of hogged.start worst)") | none: what any command's start costs |"
echo "| \`vornix list\` from other namespaces | $(fmt "$(of idle.ns-list median)") | $(fmt "$(of hogged.ns-list median)") | $(fmt "$(of hogged.ns-list worst)") | every hogged run within 3 × idle: $(within "$(of hogged.ns-list worst)" 3 "$idle_list") |"
echo "| \`vornix call\` from other namespaces | $(fmt "$(of idle.ns-call median)") | $(fmt "$(of hogged.ns-call median)") | $(fmt "$(of hogged.ns-call worst)") | hogged median within 2 × idle: $(within "$(of hogged.ns-call median)" 2 "$idle_call") |"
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

# The pipelining client, where uid 65534 may run it.
cp "$BUILD/bench/waiting/vornix-bench-pipelining" "$WORK/pipelining"
one=$("$WORK/pipelining" once "$VORNIX_SERVICE_MANAGER" 1000)
nine=$("$WORK/pipelining" once "$VORNIX_SERVICE_MANAGER" 9000)
echo "## Pipelined lookups on one connection"
echo
echo "1,000 answered in $one s, 9,000 in $nine s: limit 27 × the first:" \
  "$(awk -v a="$one" -v b="$nine" 'BEGIN { print (b <= 27 * a ? "met" : "MISSED") }')."
echo

# Uid and gid 65534, no other groups; peers.py under the system's Python
# (root's may live where they cannot read).
AS_ATTACKER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
ATTACKER=("${AS_ATTACKER[@]}" /usr/bin/python3 "$WORK/peers.py")
# cpu_ms PID: the CPU the process has spent so far, in milliseconds.
cpu_ms() { awk -v t="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000 / t }' "/proc/$1/stat"; }
# wait_socket SOCKET LOG WHAT: returns once SOCKET exists, or exits.
wait_socket() {
  local i
  for ((i = 0; i < 50; i++)); do [[ -S $1 ]] && return 0; sleep 0.1; done
  echo "$0: $3 did not listen on $1 within 5 s" >&2
  cat "$2" >&2
  exit 1
}
# checked_lists SECONDS|COUNT LIMIT_US: root's `vornix list`, COUNT times or
# for SECONDS (given as 30s), each compared with the idle listing; prints
# "RUNS WRONG MEDIAN_US WORST_US".
checked_lists() {
  local until=$1 runs=0 wrong=0 times="" start end
  local deadline=$(($(date +%s) + ${until%s}))
  while :; do
    if [[ $until == *s ]]; then (($(date +%s) < deadline)) || break; else ((runs < until)) || break; fi
    start=${EPOCHREALTIME/./}
    "$VORNIX" list >"$WORK/list.out" 2>&1 || true
    end=${EPOCHREALTIME/./}
    cmp -s "$WORK/list.out" "$WORK/list.idle" || wrong=$((wrong + 1))
    times+="$((end - start))"$'\n'
    runs=$((runs + 1))
  done
  echo "$runs $wrong $(median <<<"$times") $(sort -n <<<"$times" | tail -n 1)"
}
"$VORNIX" list >"$WORK/list.idle"

# busctl list of as many names on a private bus, in the same run.
echo "## \`busctl list\` of $N names on a private bus"
echo
NAMES=$BUILD/bench/tool/vornix-bench-names
if [[ -x $NAMES ]] && command -v busctl >/dev/null && command -v dbus-daemon >/dev/null; then
  start_private_bus "$WORK" "$N" "$NAMES" org.vornix.bench.svc wait_socket
  PIDS+=("${BUS_PIDS[@]}")
  busctl_list=(busctl --no-pager --acquired --augment-creds=no --address="$BUS_ADDRESS" list)
  owned=$("${busctl_list[@]}" | awk 'index($1, "org.vornix.bench.svc") == 1 && $5 ~ /^:/' | wc -l)
  busctl_lists=$(series "$LISTS" "${busctl_list[@]}")
  kill "${BUS_PIDS[@]}"
  busctl_median=$(median <<<"$busctl_lists")
  echo "$LISTS runs, each listing $owned of $N names with their owner: median $(fmt "$busctl_median") ms against"
  echo "$(fmt "$idle_list") ms for \`vornix list\`, $(awk -v b="$busctl_median" -v v="$idle_list" 'BEGIN { printf "%.1f", b / v }') times;" \
    "limit at least 50 times: $(awk -v b="$busctl_median" -v v="$idle_list" -v o="$owned" -v n="$N" 'BEGIN { print (o == n && b >= 50 * v ? "met" : "MISSED") }')."
else
  echo "Not measured: vornix-bench-names, busctl or dbus-daemon is missing (bench/tool/install-deps.sh, then configure again)."
fi
echo

# One lookup every 60 µs for 15 s, against a manager with its early asking
# and one without: what the manager spends for the same pace.
echo "## Lookups paced to the manager's early asking"
echo
echo "| manager | lookups | manager CPU ms | µs a lookup | attacker CPU ms |"
echo "| --- | --- | --- | --- | --- |"
declare -A per_lookup
for window in default 0; do
  socket=$WORK/paced-$window.sock
  flags=()
  [[ $window == default ]] || flags=(--poll-window "$window")
  "$BUILD/platform/vornix-servicemanager" --socket "$socket" "${flags[@]}" >"$WORK/paced-$window.log" 2>&1 &
  paced_manager=$!
  PIDS+=("$paced_manager")
  wait_socket "$socket" "$WORK/paced-$window.log" "the service manager"
  before=$(cpu_ms "$paced_manager")
  /usr/bin/time -o "$WORK/paced.time" -f '%U %S' "${ATTACKER[@]}" paced "$socket" 60 15 >"$WORK/paced.out"
  spent=$(($(cpu_ms "$paced_manager") - before))
  kill "$paced_manager"
  made=$(cat "$WORK/paced.out")
  per_lookup[$window]=$(awk -v c="$spent" -v m="$made" 'BEGIN { printf "%.2f", c * 1000 / m }')
  attacker=$(awk '{ printf "%d", ($1 + $2) * 1000 }' <(tail -n 1 "$WORK/paced.time"))
  label=$([[ $window == default ]] && echo "early asking (default)" || echo "--poll-window 0")
  echo "| $label | $made | $spent | ${per_lookup[$window]} | $attacker |"
done
echo
echo "Limit: the manager's CPU a lookup at most 1.5 times its CPU without early asking:" \
  "$(awk -v a="${per_lookup[default]}" -v b="${per_lookup[0]}" 'BEGIN { printf "%.2f times, %s", a / b, (a <= 1.5 * b ? "met" : "MISSED") }')."
echo

# flooding N CONNECTIONS: one-way lookups of uid 65534 on CONNECTIONS
# connections to the manager, in the background until killed; sets FLOODER.
flooding() {
  "${ATTACKER[@]}" flood "$VORNIX_SERVICE_MANAGER" "$1" 3600 &
  FLOODER=$!
  PIDS+=("$FLOODER")
  sleep 0.5
}

echo "## Root's listing beside a flood of one-way lookups"
echo
flooding 1
read -r runs wrong median_us worst_us < <(checked_lists "$LISTS")
kill "$FLOODER"
echo "One connection of uid 65534 floods one-way lookups; $runs root \`vornix list\`s, $wrong wrong:"
echo "median $(fmt "$median_us") ms (worst $(fmt "$worst_us")) against $(fmt "$idle_list") idle;" \
  "limit: every listing right and the median within 3 × idle:" \
  "$(awk -v m="$median_us" -v i="$idle_list" -v w="$wrong" 'BEGIN { print (w == 0 && m <= 3 * i ? "met" : "MISSED") }')."
echo

# pipelining_beside SOCKET SECONDS: eight connections of uid 65534 to the
# manager at SOCKET, each sending 9,000 lookups at once and reading the
# answers, over and over for SECONDS, while root lists from its own manager;
# prints "ROUNDS RUNS WRONG MEDIAN_US WORST_US".
pipelining_beside() {
  local pipeliners=() i rounds
  for ((i = 0; i < 8; i++)); do
    "${AS_ATTACKER[@]}" "$WORK/pipelining" repeat "$1" 9000 "$2" >"$WORK/pipelining-$i.out" 2>&1 &
    pipeliners+=("$!")
    PIDS+=("$!")
  done
  sleep 0.5
  read -r runs wrong median_us worst_us < <(checked_lists "$(($2 - 2))s")
  wait "${pipeliners[@]}" || true
  rounds=$(cat "$WORK"/pipelining-*.out | awk '{ s += $1 } END { print s + 0 }')
  echo "$rounds $runs $wrong $median_us $worst_us"
}

echo "## Root's listing beside eight connections pipelining"
echo
echo "Eight connections of uid 65534 each send 9,000 lookups at once and read the answers, over and"
echo "over, while root runs \`vornix list\` again and again. The second row sends the same to a"
echo "manager of its own, which root's listing does not use: what the attackers' CPU alone costs it."
echo
echo "| attacked manager | seconds | attackers' rounds | root's listings | wrong | median ms | worst ms | every listing right and within 3 × idle ($(fmt "$idle_list") ms) |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- |"
"$BUILD/platform/vornix-servicemanager" --socket "$WORK/other.sock" >"$WORK/other.log" 2>&1 &
other_manager=$!
PIDS+=("$other_manager")
wait_socket "$WORK/other.sock" "$WORK/other.log" "the other service manager"
for target in root other; do
  if [[ $target == root ]]; then
    socket=$VORNIX_SERVICE_MANAGER seconds=$PIPELINE_SECONDS label="root's"
  else
    socket=$WORK/other.sock seconds=$((PIPELINE_SECONDS / 2)) label="another"
  fi
  read -r rounds runs wrong median_us worst_us < <(pipelining_beside "$socket" "$seconds")
  echo "| $label | $seconds | $rounds | $runs | $wrong | $(fmt "$median_us") | $(fmt "$worst_us") |" \
    "$(awk -v m="$worst_us" -v i="$idle_list" -v w="$wrong" -v r="$runs" 'BEGIN { print (r > 0 && w == 0 && m <= 3 * i ? "met" : "MISSED") }') |"
done
kill "$other_manager"
echo

echo "## Root's wait for a name beside a flood"
echo
flooding 3
start=$(date +%s%N)
waited=0
"$BUILD/platform/vornix-demo-services" --wait-for vornix.bench.nobody --wait-seconds 2 || waited=$?
wait_ms=$((($(date +%s%N) - start) / 1000000))
kill "$FLOODER"
echo "Three connections of uid 65534 flood one-way lookups; root waits 2 s for a name nobody registers:"
echo "over in $wait_ms ms (exit status $waited: not registered); limit: within 2,500 ms:" \
  "$( ((waited == 1 && wait_ms <= 2500)) && echo met || echo MISSED)."
echo

echo "## A reply with 1,100 references"
echo
REFERENCES=$BUILD/bench/waiting/vornix-bench-references
"$REFERENCES" host vornix.bench.references 1100 >"$WORK/references-host.log" 2>&1 &
references_host=$!
PIDS+=("$references_host")
"$BUILD/platform/vornix-demo-services" --wait-for vornix.bench.references --wait-seconds 10
mkfifo "$WORK/references.out"
"$REFERENCES" client vornix.bench.references >"$WORK/references.out" 2>&1 &
references_client=$!
exec 3<"$WORK/references.out"
read -r -u 3 _ got _ failed _ before_all _ before_sockets _ held_all _ held_sockets
kill "$references_host"
read -r -u 3 _ after_all _ after_sockets
exec 3<&-
wait "$references_client"
echo "A host hands root's client (1,024 descriptors) $got references to as many objects of its one"
echo "process in one reply; $failed of the calls to them failed. Descriptors open, sockets among them:"
echo "before the lookup $before_all ($before_sockets), holding the references $held_all ($held_sockets),"
echo "one second after the host's death notice $after_all ($after_sockets), the references still held;"
echo "the death watcher the first recipient started keeps its own two (an epoll and an eventfd)."
echo "Limit: no call fails, and no socket held for the dead host:" \
  "$( ((got == 1100 && failed == 0 && after_sockets <= before_sockets && after_all <= before_all + 2)) && echo met || echo MISSED)."
