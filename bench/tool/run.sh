#!/usr/bin/env bash
# The tool's benchmark: start-up cost of `vornix call` against the empty
# program and against the same exchanges made by a program that does nothing
# else, cost of `vornix list` against socket round-trip floors, the peak
# memory of `vornix list`, and, as the peer figures, the same two commands of
# a message bus: `busctl call` of the bus's own GetId and `busctl list` of as
# many names on a private dbus-daemon.
#
#   bench/tool/run.sh [--floor FORMULA] [--chart FILE.svg] BUILD_DIR
#
# BUILD_DIR is a build of this repository (Release for figures worth
# quoting) that includes the programs of bench/tool/CMakeLists.txt;
# vornix-bench-names is among them only when libdbus-1 was found, so run
# bench/tool/install-deps.sh (bus daemon, libdbus-1 headers, busctl, gnuplot,
# strace) before configuring. The script starts its own service manager and demo
# services, and its own bus daemon (config file and socket in its temporary
# directory, never a bus of the system), and stops them when it ends.
#
#   --floor FORMULA  the round trips of the list floor for N services, as
#                    [A]N[+B]: N+1, the default (a listing page, then one
#                    lookup a name), or 2N+1 (a lookup and a descriptor query
#                    a name) to measure binaries that still make those;
#                    LIST_FLOOR in the environment does the same
#   --chart FILE     draws the listing's median wall time against N (vornix
#                    list, its floors, busctl list) with gnuplot, as SVG
#
# Settings, from the environment:
#   CALL_PAIRS   rounds of (empty program, call floor, vornix call, busctl
#                call)                                       default 200
#   LIST_ROUNDS  rounds of (floor, polling floor, list, busctl list) for
#                N < 10000                                   default 101
#   BIG_ROUNDS   the same for N >= 10000                     default 21
#   COUNTS       the service counts N                        default "10 100 1000 10000"
#   STRACE_N     the N whose `vornix list` and `busctl list` are counted by
#                strace -c -f (0: none)                      default 10000
#   PIN_CPU      a CPU number: run the daemons and every measured process on
#                that CPU alone (taskset), which takes cross-CPU wake-ups out
#                of the figures                              default: not pinned
#
# The list floor is N+1 round trips between two processes that block for
# each answer; the polling floor is the same round trips taken as the
# platform takes them, asking for up to POLL_US (50) microseconds before
# sleeping. The call floor, vornix-bench-replay, makes the exchanges that
# strace recorded of one `vornix call` and nothing else.
set -euo pipefail
# shellcheck source=bench/lib/private-bus.sh
source "$(dirname "$0")/../lib/private-bus.sh"

usage() {
  echo "usage: $0 [--floor FORMULA] [--chart FILE.svg] BUILD_DIR" >&2
  exit 2
}
FLOOR=${LIST_FLOOR:-N+1}
CHART=""
while (($# > 1)); do
  case $1 in
    --floor) FLOOR=$2 ;;
    --chart) CHART=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $# -eq 1 && -d $1 ]] || usage
BUILD=$(cd "$1" && pwd)
if [[ ! $FLOOR =~ ^([0-9]*)N(\+([0-9]+))?$ ]]; then
  echo "$0: --floor takes [A]N[+B], such as N+1 or 2N+1, not '$FLOOR'" >&2
  exit 2
fi
FLOOR_A=${BASH_REMATCH[1]:-1}
FLOOR_B=${BASH_REMATCH[3]:-0}
if [[ -n $CHART ]]; then
  command -v gnuplot >/dev/null || {
    echo "$0: --chart needs gnuplot (bench/tool/install-deps.sh)" >&2
    exit 1
  }
  [[ -d $(dirname "$CHART") ]] || {
    echo "$0: no folder $(dirname "$CHART") for the chart" >&2
    exit 2
  }
  CHART=$(cd "$(dirname "$CHART")" && pwd)/$(basename "$CHART")
fi
CALL_PAIRS=${CALL_PAIRS:-200}
LIST_ROUNDS=${LIST_ROUNDS:-101}
BIG_ROUNDS=${BIG_ROUNDS:-21}
COUNTS=${COUNTS:-"10 100 1000 10000"}
STRACE_N=${STRACE_N:-10000}
POLL_US=${POLL_US:-50}
PIN=()
if [[ -n ${PIN_CPU:-} ]]; then
  PIN=(taskset -c "$PIN_CPU")
fi

# find_program NAME [HINT]: NAME's path in the build.
find_program() {
  local name=$1 dir
  for dir in "$BUILD/bench/tool" "$BUILD/tool" "$BUILD/platform" "$BUILD"; do
    if [[ -x $dir/$name ]]; then
      echo "$dir/$name"
      return 0
    fi
  done
  echo "$0: $name not found under $BUILD (build it first; the bench programs come from bench/tool/CMakeLists.txt${2:+; $2})" >&2
  exit 1
}

VORNIX=$(find_program vornix)
MANAGER=$(find_program vornix-servicemanager)
DEMO=$(find_program vornix-demo-services)
EMPTY=$(find_program vornix-bench-empty)
PINGPONG=$(find_program vornix-bench-pingpong)
TIMER=$(find_program vornix-bench-timer)
REPLAY=$(find_program vornix-bench-replay)
NAMES=$(find_program vornix-bench-names "it needs libdbus-1: run bench/tool/install-deps.sh, then configure again")
for program in busctl dbus-daemon strace; do
  command -v "$program" >/dev/null || {
    echo "$0: $program is not installed (bench/tool/install-deps.sh)" >&2
    exit 1
  }
done
BUSCTL=$(command -v busctl)
DBUS_DAEMON=$(command -v dbus-daemon)
# The peer's names, svc0 .. svc(N-1) under a prefix no name of the bus has.
BUS_PREFIX=org.vornix.bench.svc
# `busctl list` like `vornix list`: the names and their owners and nothing
# else. --acquired leaves out the connections' unique names (a vornix list
# has no such entries) and --augment-creds=no the reading of each owner's
# /proc files (what the list shows comes from the bus, as with vornix);
# --no-pager so that nothing else is started.
BUSCTL_LIST_FLAGS=(--no-pager --acquired --augment-creds=no)
BUSCTL_CALL_ARGS=(call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetId)
VORNIX_CALL=("$VORNIX" call svc1 1 i32 7 s16 hi)

WORK=$(mktemp -d /tmp/vornix-bench-tool.XXXXXX)
MANAGER_PID=""
DEMO_PID=""
BUS_ADDRESS=""
# Every daemon started for the current N, in the order started.
DAEMONS=()

# Stops the daemons, the last started first (clients before their servers).
stop_daemons() {
  local i
  for ((i = ${#DAEMONS[@]} - 1; i >= 0; i--)); do
    kill "${DAEMONS[i]}" 2>/dev/null || true
    wait "${DAEMONS[i]}" 2>/dev/null || true
  done
  DAEMONS=()
}
cleanup() {
  stop_daemons
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_listening SOCKET LOG WHAT: waits until SOCKET accepts a connection.
wait_listening() {
  if ! "$TIMER" wait-connect "$1" 5000; then
    echo "$0: $3 did not listen on $1 within 5 s" >&2
    cat "$2" >&2
    exit 1
  fi
}

# A fresh service manager and demo host with N services, svc0 .. svc(N-1).
start_platform() {
  local n=$1 socket="$WORK/sm-$1.sock"
  "${PIN[@]}" "$MANAGER" --socket "$socket" >"$WORK/manager-$n.log" 2>&1 &
  MANAGER_PID=$!
  DAEMONS+=("$MANAGER_PID")
  wait_listening "$socket" "$WORK/manager-$n.log" "the service manager"
  export VORNIX_SERVICE_MANAGER=$socket
  "${PIN[@]}" "$DEMO" --count "$n" --prefix svc >"$WORK/demo-$n.log" 2>&1 &
  DEMO_PID=$!
  DAEMONS+=("$DEMO_PID")
  # Registration is in order, so the last name in means all are in.
  if ! "$DEMO" --wait-for "svc$((n - 1))" --wait-seconds 30; then
    echo "$0: svc$((n - 1)) was not registered within 30 s" >&2
    cat "$WORK/demo-$n.log" >&2
    exit 1
  fi
}

# A fresh private bus daemon and one connection on it owning N names, the
# peer of the demo host; sets BUS_ADDRESS.
start_bus() {
  start_private_bus "$WORK" "$1" "$NAMES" "$BUS_PREFIX" wait_listening "${PIN[@]}"
  DAEMONS+=("${BUS_PIDS[@]}")
}

# field NAME LINE: the value after NAME in a timer line.
field() {
  awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) { print $(i + 1); exit } }' <<<"$2"
}

ms() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'; }
# verdict VALUE LIMIT [least]: whether VALUE is at most (or at least) LIMIT.
verdict() {
  awk -v v="$1" -v limit="$2" -v least="${3:-}" \
    'BEGIN { print ((least ? v >= limit : v <= limit) ? "met" : "MISSED") }'
}
# shown LINE: the command of a timer line, with the long paths shortened.
shown() {
  local text=${1#*: }
  # The replay's steps are the call's bytes in hex: named by their count.
  [[ $text == "$REPLAY "* ]] && text="$REPLAY ($(($(wc -w <<<"$text") - 1)) steps)"
  text=${text//"$BUILD"\//}
  text=${text//"$BUSCTL"/busctl}
  echo "${text//"$BUS_ADDRESS"/unix:path=BUS}"
}
# rss LINE: the median and largest peak resident set of a timer line.
rss() { echo "$(field rss_median_kb "$1") / $(field maxrss_kb "$1")"; }
# timer_row LINE: a table row of a timer line's figures.
timer_row() {
  echo "| \`$(shown "$1")\` | $(ms "$(field median_us "$1")") | $(ms "$(field p10_us "$1")") | $(ms "$(field p90_us "$1")") | $(ms "$(field min_us "$1")") | $(rss "$1") |"
}
# ratio K J OUT: the timer's "ratio K J" line of OUT.
ratio() { grep "^ratio $1 $2 " <<<"$3"; }

# record_call: sets REPLAY_CALL to vornix-bench-replay with the steps of one
# `vornix call` as strace saw them: its connects, and the bytes of every send
# and every receive that got something, with the descriptor one brought.
record_call() {
  local steps
  strace -xx -s 65536 -e trace=connect,sendto,sendmsg,recvfrom,recvmsg -o "$WORK/call.trace" \
    "${VORNIX_CALL[@]}" >/dev/null
  steps=$(awk '
    function fd(line) { sub(/^[a-z]+\(/, "", line); sub(/,.*/, "", line); return line }
    function bytes(line) { match(line, /"[^"]*"/); line = substr(line, RSTART + 1, RLENGTH - 2); gsub(/\\x/, "", line); return line }
    /^connect\(.* = 0$/ { print "c:" fd($0) ":" ($0 ~ /sun_path=@/ ? "40" : "") bytes($0) }
    /^send(to|msg)\(.* = [0-9]+$/ { print "s:" fd($0) ":" bytes($0) }
    /^recv(from|msg)\(.* = [1-9][0-9]*$/ {
      if (match($0, /cmsg_data=\[[0-9]+\]/)) {
        print "d:" fd($0) ":" $NF ":" substr($0, RSTART + 11, RLENGTH - 12)
      } else {
        print "r:" fd($0) ":" $NF
      }
    }
  ' "$WORK/call.trace")
  mapfile -t REPLAY_CALL <<<"$steps"
  REPLAY_CALL=("$REPLAY" "${REPLAY_CALL[@]}")
  if ! "${REPLAY_CALL[@]}" >/dev/null; then
    echo "$0: the recorded vornix call does not replay (steps: ${REPLAY_CALL[*]:1})" >&2
    exit 1
  fi
}

echo "# vornix tool benchmark"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -sr)"
echo "- build: $(basename "$BUILD") ($(grep -m1 '^CMAKE_BUILD_TYPE' "$BUILD/CMakeCache.txt" 2>/dev/null | cut -d= -f2 || echo '?'))"
echo "- peer: $("$BUSCTL" --version | head -n1 | sed 's/^systemd/busctl of systemd/'), $("$DBUS_DAEMON" --version | head -n1)"
echo "- list floor: $FLOOR round trips for N services"
echo "- load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- pinned: $([[ -n ${PIN_CPU:-} ]] && echo "to CPU $PIN_CPU" || echo no)"
echo

declare -A LIST_RSS LIST_RSS_SHOWN LIST_BYTES LIST_MEDIAN LIST_PAIRED PEER_PAIRED POLLING_PAIRED
PEER_ROWS=()
FIRST_N=${COUNTS%% *}
: >"$WORK/chart.dat"

for n in $COUNTS; do
  start_platform "$n"
  start_bus "$n"
  BUSCTL_LIST=("$BUSCTL" "--address=$BUS_ADDRESS" "${BUSCTL_LIST_FLAGS[@]}" list)
  "$VORNIX" list >"$WORK/list-$n.out"
  found=$(head -n1 "$WORK/list-$n.out")
  if [[ $found != "Found $n services:" ]]; then
    echo "$0: vornix list says '$found' with $n services registered" >&2
    exit 1
  fi
  if [[ $(wc -l <"$WORK/list-$n.out") != $((n + 1)) ]]; then
    echo "$0: vornix list printed $(wc -l <"$WORK/list-$n.out") lines for $n services" >&2
    exit 1
  fi
  LIST_BYTES[$n]=$(wc -c <"$WORK/list-$n.out")
  # busctl must list every name, each with its owner's connection.
  "${BUSCTL_LIST[@]}" >"$WORK/busctl-$n.out"
  listed=$(awk -v p="$BUS_PREFIX" 'index($1, p) == 1 && $5 ~ /^:/' "$WORK/busctl-$n.out" | wc -l)
  if [[ $listed != "$n" ]]; then
    echo "$0: busctl list shows $listed of the $n names with an owner" >&2
    head -n5 "$WORK/busctl-$n.out" >&2
    exit 1
  fi
  busctl_bytes=$(wc -c <"$WORK/busctl-$n.out")

  if [[ $n == "$FIRST_N" ]]; then
    BUSCTL_CALL=("$BUSCTL" "--address=$BUS_ADDRESS" --no-pager "${BUSCTL_CALL_ARGS[@]}")
    "${VORNIX_CALL[@]}" >"$WORK/call.out"
    grep -q '^Result: Parcel' "$WORK/call.out" || {
      echo "$0: vornix call svc1 did not answer" >&2
      cat "$WORK/call.out" >&2
      exit 1
    }
    "${BUSCTL_CALL[@]}" >"$WORK/busctl-call.out"
    grep -q '^s "[0-9a-f]\{32\}"$' "$WORK/busctl-call.out" || {
      echo "$0: busctl call of GetId did not answer" >&2
      cat "$WORK/busctl-call.out" >&2
      exit 1
    }
    record_call
    out=$("${PIN[@]}" "$TIMER" run "$CALL_PAIRS" -- "$EMPTY" ::: "${REPLAY_CALL[@]}" ::: \
      "${VORNIX_CALL[@]}" ::: "${BUSCTL_CALL[@]}")
    CALL_PAIRED=$(field paired_median "$(ratio 2 0 "$out")")
    CALL_FLOOR_PAIRED=$(field paired_median "$(ratio 1 0 "$out")")
    echo "## vornix call and busctl call against the empty program"
    echo
    echo "$CALL_PAIRS rounds of empty program, call floor, \`vornix call\`, \`busctl call\` of the bus's"
    echo "own GetId (two round trips: Hello, GetId). The call floor is vornix-bench-replay making"
    echo "the exchanges of one \`vornix call\` as strace recorded them: $((${#REPLAY_CALL[@]} - 1)) steps (connects, the"
    echo "sends and receives, a descriptor received). The paired ratio is the median over the rounds of"
    echo "the one / the other."
    echo
    echo "| program | median ms | p10 ms | p90 ms | min ms | peak RSS KiB, median / largest |"
    echo "| --- | --- | --- | --- | --- | --- |"
    for k in 0 1 2 3; do
      timer_row "$(grep "^cmd $k " <<<"$out")"
    done
    echo
    echo "| ratio | paired median | ratio of medians |"
    echo "| --- | --- | --- |"
    for pair in "2 0 vornix call / empty" "1 0 call floor / empty" "2 1 vornix call / call floor" \
      "3 0 busctl call / empty" "3 2 busctl call / vornix call"; do
      read -r k j label <<<"$pair"
      line=$(ratio "$k" "$j" "$out")
      echo "| $label | $(field paired_median "$line") | $(field of_medians "$line") |"
    done
    echo
    echo "## vornix list against the round-trip floors"
    echo
    echo "Floor: \`vornix-bench-pingpong $FLOOR\`, a process that forks and ping-pongs 64-byte"
    echo "messages over a Unix socket pair $FLOOR times, each side sleeping until its message"
    echo "comes, timed whole like the tool; \"exchange only\" is its loop alone, from inside."
    echo "Polling floor: \`vornix-bench-pingpong $FLOOR --poll $POLL_US\`, each side asking for up to"
    echo "$POLL_US us before it sleeps, as the platform does. Each round runs floor, polling floor,"
    echo "list, busctl list; the paired ratios are medians of list / floor and list / polling floor."
    echo
    echo "| N | rounds | list median ms | floor median ms | exchange only ms | list / floor | polling floor median ms | list / polling floor | list peak RSS KiB, median / largest | output bytes |"
    echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
  fi

  trips=$((FLOOR_A * n + FLOOR_B))
  rounds=$LIST_ROUNDS
  ((n >= 10000)) && rounds=$BIG_ROUNDS
  out=$("${PIN[@]}" "$TIMER" run "$rounds" -- "$PINGPONG" "$trips" ::: \
    "$PINGPONG" "$trips" --poll "$POLL_US" ::: "$VORNIX" list ::: "${BUSCTL_LIST[@]}")
  floor_line=$(grep '^cmd 0 ' <<<"$out")
  polling_line=$(grep '^cmd 1 ' <<<"$out")
  list_line=$(grep '^cmd 2 ' <<<"$out")
  busctl_line=$(grep '^cmd 3 ' <<<"$out")
  ratio_line=$(ratio 2 0 "$out")
  polling_ratio_line=$(ratio 2 1 "$out")
  peer_line=$(ratio 3 2 "$out")
  exchange_ns=$(for _ in 1 2 3 4 5; do "${PIN[@]}" "$PINGPONG" "$trips" --report; done | sort -n | sed -n 3p)
  LIST_RSS[$n]=$(field rss_median_kb "$list_line")
  LIST_RSS_SHOWN[$n]=$(rss "$list_line")
  LIST_MEDIAN[$n]=$(field median_us "$list_line")
  LIST_PAIRED[$n]=$(field paired_median "$ratio_line")
  PEER_PAIRED[$n]=$(field paired_median "$peer_line")
  POLLING_PAIRED[$n]=$(field paired_median "$polling_ratio_line")
  echo "| $n | $rounds | $(ms "${LIST_MEDIAN[$n]}") | $(ms "$(field median_us "$floor_line")") | $(awk -v ns="$exchange_ns" 'BEGIN { printf "%.3f", ns / 1e6 }') | ${LIST_PAIRED[$n]} | $(ms "$(field median_us "$polling_line")") | ${POLLING_PAIRED[$n]} | ${LIST_RSS_SHOWN[$n]} | ${LIST_BYTES[$n]} |"
  PEER_ROWS+=("| $n | $rounds | $(ms "$(field median_us "$busctl_line")") | $(ms "$(field p10_us "$busctl_line")") / $(ms "$(field p90_us "$busctl_line")") | $(ms "${LIST_MEDIAN[$n]}") | ${PEER_PAIRED[$n]} | $(field of_medians "$peer_line") | $(rss "$busctl_line") | $busctl_bytes |")
  echo "$n $(ms "${LIST_MEDIAN[$n]}") $(ms "$(field median_us "$floor_line")") $(ms "$(field median_us "$busctl_line")") $(ms "$(field median_us "$polling_line")")" >>"$WORK/chart.dat"

  if [[ $n == "$STRACE_N" ]] && command -v strace >/dev/null; then
    "${PIN[@]}" strace -f -c -o "$WORK/strace-list.txt" "$VORNIX" list >/dev/null
    "${PIN[@]}" strace -f -c -o "$WORK/strace-call.txt" "${VORNIX_CALL[@]}" >/dev/null
    "${PIN[@]}" strace -f -c -o "$WORK/strace-busctl.txt" "${BUSCTL_LIST[@]}" >/dev/null
    # The servers' side of one `vornix list`: attach, wait until attached, list, detach.
    strace -f -c -o "$WORK/strace-manager.txt" -p "$MANAGER_PID" 2>/dev/null &
    strace_manager=$!
    strace -f -c -o "$WORK/strace-host.txt" -p "$DEMO_PID" 2>/dev/null &
    strace_host=$!
    for ((tries = 0; tries < 500; tries++)); do
      if [[ $(awk '/^TracerPid/ { print $2 }' "/proc/$MANAGER_PID/status") != 0 &&
            $(awk '/^TracerPid/ { print $2 }' "/proc/$DEMO_PID/status") != 0 ]]; then
        break
      fi
      sleep 0.01
    done
    "$VORNIX" list >/dev/null
    kill -INT "$strace_manager" "$strace_host"
    wait "$strace_manager" "$strace_host" || true
    STRACE_TRIPS=$trips
    STRACE_BYTES=${LIST_BYTES[$n]}
  fi
  stop_daemons
done

echo
echo "## busctl list against vornix list"
echo
echo "\`busctl ${BUSCTL_LIST_FLAGS[*]} list\` on a private dbus-daemon where one connection"
echo "owns the N names ${BUS_PREFIX}0 .. ${BUS_PREFIX}(N-1) (vornix-bench-names), in the same rounds"
echo "as the list above; the paired ratio is the median of busctl list / vornix list."
echo
echo "| N | rounds | busctl list median ms | p10 / p90 ms | vornix list median ms | paired ratio busctl / vornix | ratio of medians | busctl peak RSS KiB, median / largest | busctl output bytes |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
printf '%s\n' "${PEER_ROWS[@]}"

LAST_N=${COUNTS##* }
echo
echo "## Targets"
echo
echo "| figure | value | target | verdict |"
echo "| --- | --- | --- | --- |"
echo "| vornix call / empty program, paired median | $CALL_PAIRED | at most 1.2 | $(verdict "$CALL_PAIRED" 1.2) |"
echo "| call floor / empty program, paired median | $CALL_FLOOR_PAIRED | reported | |"
echo "| vornix list of $LAST_N / its $FLOOR floor, paired median | ${LIST_PAIRED[$LAST_N]} | at most 1.2 | $(verdict "${LIST_PAIRED[$LAST_N]}" 1.2) |"
echo "| vornix list of $LAST_N / its $FLOOR polling floor, paired median | ${POLLING_PAIRED[$LAST_N]} | reported | |"
echo "| busctl list / vornix list of $LAST_N, paired median | ${PEER_PAIRED[$LAST_N]} | at least 5 | $(verdict "${PEER_PAIRED[$LAST_N]}" 5 least) |"
echo "| vornix list of $LAST_N, median | $(ms "${LIST_MEDIAN[$LAST_N]}") ms | at most 1000 ms | $(verdict "${LIST_MEDIAN[$LAST_N]}" 1000000) |"
echo "| vornix list of $LAST_N, peak RSS, median / largest | ${LIST_RSS_SHOWN[$LAST_N]} KiB | reported | |"
if [[ $LAST_N != "$FIRST_N" ]]; then
  rss_growth=$((LIST_RSS[$LAST_N] - LIST_RSS[$FIRST_N]))
  out_growth=$(((LIST_BYTES[$LAST_N] - LIST_BYTES[$FIRST_N]) / 1024))
  echo
  echo "## Memory of vornix list"
  echo
  echo "From N=$FIRST_N to N=$LAST_N the median peak resident set grows by $rss_growth KiB while the output grows by $out_growth KiB"
  echo "(growth ratio $(awk -v r="$rss_growth" -v o="$out_growth" 'BEGIN { printf "%.2f", r / o }'); target: at most 1, $(verdict "$rss_growth" "$out_growth"))."
fi

# calls NAME FILE: the count of system call NAME in an strace -c table.
calls() { awk -v name="$1" '$NF == name { print $4; found = 1 } END { if (!found) print 0 }' "$2"; }
per_trip() { awk -v c="$1" -v t="$STRACE_TRIPS" 'BEGIN { printf "%.3f", c / t }'; }
syscall_lines() {
  awk 'NR <= 2 || $NF ~ /^(sendto|recvfrom|sendmsg|recvmsg|read|write|poll|ppoll|epoll_wait|epoll_ctl|accept4|connect|socket|fcntl|total)$/' "$1"
}

if [[ -f $WORK/strace-list.txt ]]; then
  sends=$(calls sendto "$WORK/strace-list.txt")
  receives=$(calls recvfrom "$WORK/strace-list.txt")
  polls=$(calls poll "$WORK/strace-list.txt")
  writes=$(calls write "$WORK/strace-list.txt")
  echo
  echo "## System calls (strace -c -f)"
  echo
  echo "\`vornix list\` with N=$STRACE_N, per round trip of its $FLOOR floor ($STRACE_TRIPS): $(per_trip "$sends") sendto,"
  echo "$(per_trip "$receives") recvfrom, $(per_trip "$polls") poll; write: $writes for $STRACE_BYTES bytes of output"
  echo "($(awk -v b="$STRACE_BYTES" -v w="$writes" 'BEGIN { printf "%.0f", w ? b / w : 0 }') bytes a write)."
  echo
  echo '```'
  syscall_lines "$WORK/strace-list.txt"
  echo '```'
  for side in manager host; do
    file=$WORK/strace-$side.txt
    [[ -s $file ]] || continue
    echo
    echo "The $side during that list answered $(calls sendto "$file") requests with $(calls recvfrom "$file") recvfrom,"
    echo "$(calls sendto "$file") sendto, $(calls epoll_wait "$file") epoll_wait and $(calls epoll_ctl "$file") epoll_ctl."
    echo
    echo '```'
    syscall_lines "$file"
    echo '```'
  done
  echo
  echo "\`${VORNIX_CALL[*]#"$BUILD"/}\`:"
  echo
  echo '```'
  syscall_lines "$WORK/strace-call.txt"
  echo '```'
  echo
  echo "\`busctl ${BUSCTL_LIST_FLAGS[*]} list\` with N=$STRACE_N: $(calls sendmsg "$WORK/strace-busctl.txt") sendmsg,"
  echo "$(calls recvmsg "$WORK/strace-busctl.txt") recvmsg, $(calls ppoll "$WORK/strace-busctl.txt") ppoll."
  echo
  echo '```'
  syscall_lines "$WORK/strace-busctl.txt"
  echo '```'
fi

if [[ -n $CHART ]]; then
  gnuplot <<EOF
set terminal svg size 800,520 dynamic enhanced font "sans,13" background rgb "white"
set output '$CHART'
set title "Listing N names: median wall time"
set logscale xy
set xlabel "N (services or names)"
set ylabel "median wall time (ms)"
set grid xtics ytics mxtics mytics
set key top left
plot '$WORK/chart.dat' using 1:4 with linespoints lw 2 pt 7 title "busctl list (private dbus-daemon)", \
     '' using 1:2 with linespoints lw 2 pt 5 title "vornix list", \
     '' using 1:3 with linespoints lw 2 pt 9 dt 2 title "round-trip floor, $FLOOR round trips", \
     '' using 1:5 with linespoints lw 2 pt 11 dt 3 title "polling floor, $FLOOR round trips"
EOF
  echo
  echo "Chart: $(basename "$CHART")"
fi
