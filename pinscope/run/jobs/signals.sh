#!/bin/bash
# Signals: one sent to the launcher reaches the program exactly once (the
# launcher signals the program itself; pinscope-run passes on nothing of
# its parent's), one sent to pinscope-run by another process is passed on
# once, and a signal that ends the program ends pinscope-run the same way.
. "$(dirname "$0")/common.bash"

# waitfor FILE: waits up to 30 s for FILE to hold "ready".
waitfor() {
  local i
  for ((i = 0; i < 300; i++)); do
    grep -qx ready "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# start WHERE N PREFIX...: starts PREFIX... PLAIN in the background, the
# program to wait N seconds for SIGUSR1, and waits until it is ready;
# runner is the background process.
start() {
  local where=$1 seconds=$2
  shift 2
  rm -f "$scratch/ready"
  "$@" "$PLAIN" usr1="$seconds" "$scratch/ready" >"$scratch/out" 2>"$scratch/err" &
  runner=$!
  waitfor "$scratch/ready" || fail "the program did not start $where"
}

# ends: waits for the runner; status is its exit status, got the count of
# SIGUSR1 the program saw ("" when it did not live to say).
ends() {
  wait "$runner"
  status=$?
  got=$(sed -n 's/^usr1 //p' "$scratch/out")
}

# Sent to the launcher of one process: as often as without pinscope-run.
start "under the launcher" 3 "$LAUNCH" 1
kill -USR1 "$runner"
ends
without=$got
start "under the launcher" 3 "$LAUNCH" 1 "$PINSCOPE_RUN"
kill -USR1 "$runner"
ends
[ "$without" = 1 ] || echo "note: the launcher passed SIGUSR1 on $without times without pinscope-run" >&2
[ "$got" = "$without" ] || fail "through the launcher: the program saw SIGUSR1 $got times, $without without pinscope-run"

# Sent to pinscope-run by a process that is not its parent: passed on once.
# The shell started setsid, which is pinscope-run itself (it execs): make
# the sender another process.
start "under setsid" 3 setsid "$PINSCOPE_RUN"
bash -c 'kill -USR1 "$1"' sender "$runner"
ends
[ "$got" = 1 ] || fail "from another process: the program saw SIGUSR1 '$got' times, not 1"

# Sent by pinscope-run's parent alone: not passed on (the parent is taken
# for a launcher that signals the program too).
start "" 2 "$PINSCOPE_RUN"
kill -USR1 "$runner"
ends
[ "$got" = 0 ] || fail "from the parent: passed on"

# TERM to the whole process group, as a launcher ends a job: the program
# dies of it and pinscope-run by the same signal.
start "in its group" 30 setsid "$PINSCOPE_RUN"
kill -TERM -- "-$runner"
ends
expect_exit "TERM to the group" 143
[ -z "$got" ] || fail "TERM to the group: the program lived on"

# HUP ignored from the start (nohup) stays ignored for the program.
start "under nohup" 2 nohup "$PINSCOPE_RUN"
bash -c 'kill -HUP "$1"' sender "$runner"
ends
expect_exit "HUP under nohup" 0
[ "$got" = 0 ] || fail "HUP under nohup: the program did not live to its end"
finish
