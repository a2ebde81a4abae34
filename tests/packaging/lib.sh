# Shared helpers of the packaging tests; sourced, not run.
#
# check NAME COMMAND...   runs COMMAND, counts a pass or a failure under NAME
# pass NAME / fail NAME   count one result (fail prints NAME and a reason)
# finish LABEL            prints "LABEL: N passed, N failed" and returns the
#                         exit status of the whole test
# wait_until SECONDS COMMAND...
#                         polls COMMAND every 50 ms until it succeeds; fails
#                         once SECONDS have passed
# start_child LOG COMMAND...
#                         starts COMMAND in the background with its output in
#                         LOG; its pid is appended to child_pids and left in
#                         last_child. stop_children (run on exit) ends them.

passed=0
failed=0
child_pids=()
last_child=

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $1${2:+: $2}"
}
check() {
  local name=$1
  shift
  if "$@"; then pass; else fail "$name"; fi
}
finish() {
  echo "$1: $passed passed, $failed failed"
  ((failed == 0))
}

wait_until() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

start_child() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 </dev/null &
  last_child=$!
  child_pids+=("$last_child")
}

# Ends the children this test started, by their pids: SIGTERM first, SIGKILL
# for any still there after two seconds.
stop_children() {
  local pid
  for pid in "${child_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  local deadline=$((SECONDS + 2))
  for pid in "${child_pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  child_pids=()
}

# Ends one child; returns its exit status (or 124 if it had to be killed).
stop_child() {
  local pid=$1 deadline=$((SECONDS + ${2:-5}))
  kill -TERM "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 124
  fi
  wait "$pid"
}

# The characters of a printed parcel: the quoted columns of its rows joined,
# with the dots that stand for unprintable bytes (and for the zero high bytes
# of UTF-16 units) removed.
parcel_text() {
  sed -n "s/^  0x[0-9a-f]*: .*  '\\(.*\\)'\$/\\1/p" | tr -d '\n.'
}
