#!/usr/bin/env bash
# The tool's benchmark: start-up cost of `vornix call`, cost of `vornix list`
# against a socket round-trip floor, and the peak memory of `vornix list`.
#
#   bench/tool/run.sh BUILD_DIR
#
# BUILD_DIR is a build of this repository (Release for figures worth
# quoting) that includes the programs of bench/tool/CMakeLists.txt. The
# script starts its own service manager and demo services in a temporary
# directory and stops them when it ends. Settings, from the environment:
#   CALL_PAIRS   rounds of (empty program, vornix call)      default 200
#   LIST_ROUNDS  rounds of (floor, list, 3-process floor), N < 10000  default 101
#   BIG_ROUNDS   rounds of (floor, list, 3-process floor), N >= 10000 default 21
#   COUNTS       the service counts N                        default "10 100 1000 10000"
#   STRACE_N     the N whose `vornix list` is counted by strace -c -f (0: none)
#                                                            default 10000
#   PIN_CPU      a CPU number: run the daemons and every measured process on
#                that CPU alone (taskset), which takes cross-CPU wake-ups out
#                of the figures                              default: not pinned
#
# Besides the floor of the targets (two processes, 2N+1 round trips), each
# list row shows the same round trips spread over three processes, one
# caller taking turns between two peers, which is the shape of `vornix list`
# (tool, service manager, service host).
set -euo pipefail

if [[ $# -ne 1 || ! -d $1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
CALL_PAIRS=${CALL_PAIRS:-200}
LIST_ROUNDS=${LIST_ROUNDS:-101}
BIG_ROUNDS=${BIG_ROUNDS:-21}
COUNTS=${COUNTS:-"10 100 1000 10000"}
STRACE_N=${STRACE_N:-10000}
PIN=()
if [[ -n ${PIN_CPU:-} ]]; then
  PIN=(taskset -c "$PIN_CPU")
fi

find_program() {
  local name=$1 dir
  for dir in "$BUILD/bench/tool" "$BUILD/tool" "$BUILD/platform" "$BUILD"; do
    if [[ -x $dir/$name ]]; then
      echo "$dir/$name"
      return 0
    fi
  done
  echo "$0: $name not found under $BUILD (build it first; the bench programs come from bench/tool/CMakeLists.txt)" >&2
  exit 1
}

VORNIX=$(find_program vornix)
MANAGER=$(find_program vornix-servicemanager)
DEMO=$(find_program vornix-demo-services)
EMPTY=$(find_program vornix-bench-empty)
PINGPONG=$(find_program vornix-bench-pingpong)
TIMER=$(find_program vornix-bench-timer)

WORK=$(mktemp -d /tmp/vornix-bench-tool.XXXXXX)
MANAGER_PID=""
DEMO_PID=""

stop_platform() {
  if [[ -n $DEMO_PID ]]; then
    kill "$DEMO_PID" 2>/dev/null || true
    wait "$DEMO_PID" 2>/dev/null || true
    DEMO_PID=""
  fi
  if [[ -n $MANAGER_PID ]]; then
    kill "$MANAGER_PID" 2>/dev/null || true
    wait "$MANAGER_PID" 2>/dev/null || true
    MANAGER_PID=""
  fi
}
cleanup() {
  stop_platform
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh service manager and demo host with N services, svc0 .. svc(N-1).
start_platform() {
  local n=$1 socket="$WORK/sm-$1.sock" tries
  "${PIN[@]}" "$MANAGER" --socket "$socket" >"$WORK/manager-$n.log" 2>&1 &
  MANAGER_PID=$!
  if ! "$TIMER" wait-connect "$socket" 5000; then
    echo "$0: the service manager did not listen on $socket within 5 s" >&2
    cat "$WORK/manager-$n.log" >&2
    exit 1
  fi
  export VORNIX_SERVICE_MANAGER=$socket
  "${PIN[@]}" "$DEMO" --count "$n" --prefix svc >"$WORK/demo-$n.log" 2>&1 &
  DEMO_PID=$!
  # Registration is in order, so the last name found means all are in.
  for ((tries = 0; tries < 600; tries++)); do
    if "$VORNIX" check "svc$((n - 1))" 2>/dev/null | grep -q ': found$'; then
      return 0
    fi
    sleep 0.05
  done
  echo "$0: svc$((n - 1)) was not registered within 30 s" >&2
  cat "$WORK/demo-$n.log" >&2
  exit 1
}

# field NAME LINE: the value after NAME in a timer line.
field() {
  awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) { print $(i + 1); exit } }' <<<"$2"
}

ms() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'; }
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "met" : "MISSED" }'; }

echo "# vornix tool benchmark"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -sr)"
echo "- build: $BUILD ($(grep -m1 '^CMAKE_BUILD_TYPE' "$BUILD/CMakeCache.txt" 2>/dev/null | cut -d= -f2 || echo '?'))"
echo "- load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- pinned: $([[ -n ${PIN_CPU:-} ]] && echo "to CPU $PIN_CPU" || echo no)"
echo

declare -A LIST_RSS LIST_BYTES LIST_MEDIAN LIST_PAIRED
FIRST_N=${COUNTS%% *}

for n in $COUNTS; do
  start_platform "$n"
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

  if [[ $n == "$FIRST_N" ]]; then
    "$VORNIX" call svc1 1 i32 7 s16 hi >"$WORK/call.out"
    grep -q '^Result: Parcel' "$WORK/call.out" || {
      echo "$0: vornix call svc1 did not answer" >&2
      cat "$WORK/call.out" >&2
      exit 1
    }
    out=$("${PIN[@]}" "$TIMER" run "$CALL_PAIRS" -- "$EMPTY" ::: "$VORNIX" call svc1 1 i32 7 s16 hi)
    empty_line=$(grep '^cmd 0' <<<"$out")
    call_line=$(grep '^cmd 1' <<<"$out")
    ratio_line=$(grep '^ratio 1' <<<"$out")
    paired=$(field paired_median "$ratio_line")
    echo "## vornix call svc1 1 i32 7 s16 hi ($CALL_PAIRS pairs, alternating with the empty program)"
    echo
    echo "| program | median ms | p10 ms | p90 ms | min ms | peak RSS KiB |"
    echo "| --- | --- | --- | --- | --- | --- |"
    for line in "$empty_line" "$call_line"; do
      name=$(sed 's/.*: //' <<<"$line")
      echo "| \`${name#"$BUILD"/}\` | $(ms "$(field median_us "$line")") | $(ms "$(field p10_us "$line")") | $(ms "$(field p90_us "$line")") | $(ms "$(field min_us "$line")") | $(field maxrss_kb "$line") |"
    done
    echo
    echo "call / empty: paired median $paired, ratio of medians $(field of_medians "$ratio_line") (target 1.3: $(verdict "$paired" 1.3))"
    echo
    echo "## vornix list against the round-trip floor"
    echo
    echo "Floor: \`vornix-bench-pingpong 2N+1\`, a process that forks and ping-pongs 64-byte"
    echo "messages over a Unix socket pair 2N+1 times, timed whole like the tool; \"exchange"
    echo "only\" is its loop alone, from inside. \"3-process floor\": \`vornix-bench-pingpong"
    echo "2N+1 --peers 2\`, the same trips taken in turns with two peers. Each round runs"
    echo "floor, list, 3-process floor; the paired ratio is the median of list / floor."
    echo
    echo "| N | rounds | list median ms | floor median ms | exchange only ms | paired ratio | ratio of medians | 3-process floor ms | list / 3-process | list peak RSS KiB | output bytes |"
    echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
  fi

  trips=$((2 * n + 1))
  rounds=$LIST_ROUNDS
  ((n >= 10000)) && rounds=$BIG_ROUNDS
  out=$("${PIN[@]}" "$TIMER" run "$rounds" -- "$PINGPONG" "$trips" ::: "$VORNIX" list ::: "$PINGPONG" "$trips" --peers 2)
  floor_line=$(grep '^cmd 0' <<<"$out")
  list_line=$(grep '^cmd 1' <<<"$out")
  ratio_line=$(grep '^ratio 1' <<<"$out")
  floor3_line=$(grep '^cmd 2' <<<"$out")
  exchange_ns=$(for _ in 1 2 3 4 5; do "${PIN[@]}" "$PINGPONG" "$trips" --report; done | sort -n | sed -n 3p)
  LIST_RSS[$n]=$(field maxrss_kb "$list_line")
  LIST_MEDIAN[$n]=$(field median_us "$list_line")
  LIST_PAIRED[$n]=$(field paired_median "$ratio_line")
  floor3_us=$(field median_us "$floor3_line")
  echo "| $n | $rounds | $(ms "${LIST_MEDIAN[$n]}") | $(ms "$(field median_us "$floor_line")") | $(awk -v ns="$exchange_ns" 'BEGIN { printf "%.3f", ns / 1e6 }') | ${LIST_PAIRED[$n]} | $(field of_medians "$ratio_line") | $(ms "$floor3_us") | $(awk -v l="${LIST_MEDIAN[$n]}" -v f="$floor3_us" 'BEGIN { printf "%.3f", l / f }') | ${LIST_RSS[$n]} | ${LIST_BYTES[$n]} |"

  if [[ $n == "$STRACE_N" ]] && command -v strace >/dev/null; then
    "${PIN[@]}" strace -f -c -o "$WORK/strace-list.txt" "$VORNIX" list >/dev/null
    "${PIN[@]}" strace -f -c -o "$WORK/strace-call.txt" "$VORNIX" call svc1 1 i32 7 s16 hi >/dev/null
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
  stop_platform
done

LAST_N=${COUNTS##* }
echo
if [[ -n ${LIST_MEDIAN[$LAST_N]:-} ]]; then
  echo "list of $LAST_N: paired ratio ${LIST_PAIRED[$LAST_N]} (target 1.3: $(verdict "${LIST_PAIRED[$LAST_N]}" 1.3)), median $(ms "${LIST_MEDIAN[$LAST_N]}") ms (target 1000 ms: $(verdict "${LIST_MEDIAN[$LAST_N]}" 1000000))"
fi
if [[ $LAST_N != "$FIRST_N" ]]; then
  rss_growth=$((LIST_RSS[$LAST_N] - LIST_RSS[$FIRST_N]))
  out_growth=$(((LIST_BYTES[$LAST_N] - LIST_BYTES[$FIRST_N]) / 1024))
  echo
  echo "## Memory of vornix list"
  echo
  echo "From N=$FIRST_N to N=$LAST_N the peak resident set grows by $rss_growth KiB while the output grows by $out_growth KiB"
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
  echo "\`vornix list\` with N=$STRACE_N makes $STRACE_TRIPS round trips: per round trip $(per_trip "$sends") sendto,"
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
  echo "\`vornix call svc1 1 i32 7 s16 hi\`:"
  echo
  echo '```'
  syscall_lines "$WORK/strace-call.txt"
  echo '```'
fi
