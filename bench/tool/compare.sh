#!/usr/bin/env bash
# Before and after: `vornix list` of N services and `vornix call` of several
# builds of this repository, run in alternation in one run, each build
# against a service manager and demo host of its own, so that their wall
# times and peak memory are paired round by round.
#
#   bench/tool/compare.sh BUILD_DIR BUILD_DIR...
#
# Each BUILD_DIR holds vornix, vornix-servicemanager and vornix-demo-services
# of one tree (a Release build of an older commit, say); the timer is taken
# from the last one, which must include bench/tool. Every command runs
# through /usr/bin/env to be given its own manager, which costs each the same.
#
# Settings, from the environment:
#   N            services of the listing                     default 10000
#   LIST_ROUNDS  rounds of the listings                      default 41
#   CALL_ROUNDS  rounds of the calls                         default 200
set -euo pipefail

(($# >= 2)) || {
  echo "usage: $0 BUILD_DIR BUILD_DIR..." >&2
  exit 2
}
N=${N:-10000}
LIST_ROUNDS=${LIST_ROUNDS:-41}
CALL_ROUNDS=${CALL_ROUNDS:-200}
BUILDS=()
for dir in "$@"; do
  [[ -x $dir/tool/vornix && -x $dir/platform/vornix-servicemanager &&
     -x $dir/platform/vornix-demo-services ]] || {
    echo "$0: $dir has no vornix, vornix-servicemanager and vornix-demo-services" >&2
    exit 2
  }
  BUILDS+=("$(cd "$dir" && pwd)")
done
TIMER=${BUILDS[-1]}/bench/tool/vornix-bench-timer
[[ -x $TIMER ]] || {
  echo "$0: $TIMER is missing (build bench/tool in ${BUILDS[-1]})" >&2
  exit 2
}

WORK=$(mktemp -d /tmp/vornix-bench-compare.XXXXXX)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start BUILD K: a manager and a host with N services for build K. Older
# hosts cannot wait for a name, so the last one is looked up until it is there.
start() {
  local build=$1 k=$2 socket=$WORK/sm-$2.sock tries
  "$build/platform/vornix-servicemanager" --socket "$socket" >"$WORK/manager-$k.log" 2>&1 &
  PIDS+=("$!")
  "$TIMER" wait-connect "$socket" 5000 || {
    echo "$0: the manager of $build did not listen" >&2
    exit 1
  }
  VORNIX_SERVICE_MANAGER=$socket "$build/platform/vornix-demo-services" --count "$N" \
    --prefix svc >"$WORK/demo-$k.log" 2>&1 &
  PIDS+=("$!")
  for ((tries = 0; tries < 600; tries++)); do
    if VORNIX_SERVICE_MANAGER=$socket "$build/tool/vornix" check "svc$((N - 1))" |
      grep -q ': found$'; then
      return 0
    fi
    sleep 0.05
  done
  echo "$0: the services of $build were not registered within 30 s" >&2
  exit 1
}

LIST=()
CALL=()
for k in "${!BUILDS[@]}"; do
  start "${BUILDS[k]}" "$k"
  run=(/usr/bin/env "VORNIX_SERVICE_MANAGER=$WORK/sm-$k.sock" "${BUILDS[k]}/tool/vornix")
  ((k == 0)) || LIST+=(:::)
  ((k == 0)) || CALL+=(:::)
  LIST+=("${run[@]}" list)
  CALL+=("${run[@]}" call svc1 1 i32 7 s16 hi)
done

report() {
  local title=$1 out=$2 k
  echo "## $title"
  echo
  echo "| build | median ms | p10 ms | p90 ms | peak RSS KiB median | p10 | p90 | largest |"
  echo "| --- | --- | --- | --- | --- | --- | --- | --- |"
  for k in "${!BUILDS[@]}"; do
    awk -v k="$k" -v build="${BUILDS[k]##*/}" '$1 == "cmd" && $2 == k {
      for (i = 3; i < NF; i += 2) f[$i] = $(i + 1)
      printf "| %s | %.3f | %.3f | %.3f | %s | %s | %s | %s |\n", build, f["median_us"] / 1000,
        f["p10_us"] / 1000, f["p90_us"] / 1000, f["rss_median_kb"], f["rss_p10_kb"],
        f["rss_p90_kb"], f["maxrss_kb"] }' <<<"$out"
  done
  echo
  echo "Paired ratios of wall time, later build / earlier build:"
  echo
  grep '^ratio' <<<"$out" | awk '{ printf "- %s / %s: paired median %s, ratio of medians %s\n", $2, $3, $5, $7 }'
  echo
}

echo "# Before and after: ${BUILDS[*]##*/}"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- builds, in order 0, 1, ...: ${BUILDS[*]##*/}"
echo
report "vornix list of $N, $LIST_ROUNDS rounds" "$("$TIMER" run "$LIST_ROUNDS" -- "${LIST[@]}")"
report "vornix call svc1 1 i32 7 s16 hi, $CALL_ROUNDS rounds" \
  "$("$TIMER" run "$CALL_ROUNDS" -- "${CALL[@]}")"
