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

# usr1_count PREFIX...: starts PREFIX... PLAIN under the launcher as one
# process, sends the launcher SIGUSR1 once the program is ready, and sets
# got to the count the program saw.
usr1_count() {
  rm -f "$scratch/ready"
  "$LAUNCH" 1 "$@" "$PLAIN" usr1=3 "$scratch/ready" >"$scratch/out" 2>"$scratch/err" &
  local launcher=$!
  waitfor "$scratch/ready" || fail "the program did not start"
  kill -USR1 "$launcher"
  wait "$launcher"
  status=$?
  got=$(sed -n 's/^usr1 //p' "$scratch/out")
}

usr1_count
without=$got
usr1_count "$PINSCOPE_RUN"
[ "$without" = 1 ] || echo "note: the launcher passed SIGUSR1 on $without times without pinscope-run" >&2
[ "$got" = "$without" ] || fail "through the launcher: the program saw SIGUSR1 $got times, $without without pinscope-run"

# Sent to pinscope-run by a process that is not its parent: passed on once.
rm -f "$scratch/ready"
setsid "$PINSCOPE_RUN" "$PLAIN" usr1=3 "$scratch/ready" >"$scratch/out" 2>"$scratch/err" &
runner=$!
waitfor "$scratch/ready" || fail "the program did not start under setsid"
# The shell started setsid, which is pinscope-run itself (it execs): make
# the sender another process.
bash -c 'kill -USR1 "$1"' sender "$runner"
wait "$runner"
[ "$(sed -n 's/^usr1 //p' "$scratch/out")" = 1 ] ||
  fail "from another process: the program saw SIGUSR1 '$(sed -n 's/^usr1 //p' "$scratch/out")' times, not 1"

# Sent by pinscope-run's parent alone: not passed on (the parent is taken
# for a launcher that signals the program too).
rm -f "$scratch/ready"
"$PINSCOPE_RUN" "$PLAIN" usr1=2 "$scratch/ready" >"$scratch/out" 2>"$scratch/err" &
runner=$!
waitfor "$scratch/ready" || fail "the program did not start"
kill -USR1 "$runner"
wait "$runner"
[ "$(sed -n 's/^usr1 //p' "$scratch/out")" = 0 ] || fail "from the parent: passed on"

# TERM to the whole process group, as a launcher ends a job: the program
# dies of it and pinscope-run by the same signal.
rm -f "$scratch/ready"
setsid "$PINSCOPE_RUN" "$PLAIN" usr1=30 "$scratch/ready" >"$scratch/out" 2>"$scratch/err" &
group=$!
waitfor "$scratch/ready" || fail "the program did not start in its group"
kill -TERM -- "-$group"
wait "$group"
status=$?
expect_exit "TERM to the group" 143
grep -q '^usr1 ' "$scratch/out" && fail "TERM to the group: the program lived on"

# HUP ignored from the start (nohup) stays ignored for the program.
rm -f "$scratch/ready"
nohup "$PINSCOPE_RUN" "$PLAIN" usr1=2 "$scratch/ready" >"$scratch/out" 2>"$scratch/err" &
runner=$!
waitfor "$scratch/ready" || fail "the program did not start under nohup"
bash -c 'kill -HUP "$1"' sender "$runner"
wait "$runner"
status=$?
expect_exit "HUP under nohup" 0
grep -q '^usr1 0$' "$scratch/out" || fail "HUP under nohup: the program did not live to its end"
finish
