#!/bin/bash
# How pinscope-run ends: as its program did (status, signal), as a shell
# does for a program it cannot run, 1 for a bad command line, and under
# -strict 2 for a problem where the program ended with 0. A program
# without MPI keeps its arguments, environment, input and output.
. "$(dirname "$0")/common.bash"

# The program's arguments, environment, input and output, byte for byte.
export PLAIN_VAR='a b'
input=$'line one\n\tline "two"\n'
run "$PLAIN" x 'y z' -v -- '' <<<"$input"
plain_out=$out plain_status=$status
run "$PINSCOPE_RUN" "$PLAIN" x 'y z' -v -- '' <<<"$input"
[ "$out" = "$plain_out" ] || fail "plain: standard output differs"$'\n'"$out"$'\n'"not"$'\n'"$plain_out"
expect_exit "plain" "$plain_status"
grep -qxF "pinscope-run: $PLAIN (no MPI)" <<<"$err" || fail "plain: no report on standard error"
grep -q 'PINSCOPE_RUN\|LD_PRELOAD' <<<"$out" && fail "plain: our variables reached the output"
unset PLAIN_VAR

# PROGRAM's own status or signal; a shell reports a signal as 128 + N.
while read -r what args want; do
  run "$PLAIN" $args
  [ "$status" = "$want" ] || fail "$what: without pinscope-run $status, the case wants $want"
  run "$PINSCOPE_RUN" "$PLAIN" $args
  expect_exit "$what" "$want"
  run "$PINSCOPE_RUN" -strict "$PLAIN" $args
  expect_exit "$what under -strict" "$want"
done <<'CASES'
status-0 status=0 0
status-3 status=3 3
status-2 status=2 2
sigterm signal=15 143
sigsegv signal=11 139
sigusr2 signal=12 140
CASES
# Programs a shell cannot run: its messages' reasons, its statuses.
mkdir "$scratch/folder"
printf 'not run\n' >"$scratch/noexec"
chmod 644 "$scratch/noexec"
while read -r what program want reason; do
  run "$PINSCOPE_RUN" -v "$program" arg
  expect_exit "$what" "$want"
  [ "$err" = "pinscope-run: $program: $reason"$'\n' ] || fail "$what: standard error is '$err'"
  [ -z "$out" ] || fail "$what: wrote on standard output"
done <<CASES
missing $scratch/none 127 No such file or directory
not-in-path no-such-program-here 127 No such file or directory
folder $scratch/folder 126 Is a directory
no-exec $scratch/noexec 126 Permission denied
CASES
# A bash of the same gives the same statuses.
for program in "$scratch/none" "$scratch/folder" "$scratch/noexec"; do
  bash -c '"$0"' "$program" 2>/dev/null
  shell=$?
  run "$PINSCOPE_RUN" "$program"
  expect_exit "$program as bash runs it" "$shell"
done

# The command line: an unknown switch is never taken for the program.
while IFS='|' read -r what want line args; do
  # shellcheck disable=SC2086
  run "$PINSCOPE_RUN" $args
  expect_exit "$what" "$want"
  [ "${err%%$'\n'*}" = "$line" ] || fail "$what: standard error begins '${err%%$'\n'*}', not '$line'"
done <<CASES
unknown|1|pinscope-run: unknown switch -x|-v -x $PLAIN
oncpu|1|pinscope-run: unknown switch -oncpu|-oncpu $PLAIN
no-value|1|pinscope-run: -o needs a file name|-o
value-switch|1|pinscope-run: -svg needs a file name|-svg -v $PLAIN
no-program|1|usage: pinscope-run [switch...] [--] PROGRAM [ARG...], started as every rank|-v
CASES
run "$PINSCOPE_RUN" --help
expect_exit "--help" 0
[ "${out%%$'\n'*}" = "usage: pinscope-run [switch...] [--] PROGRAM [ARG...], started as every rank" ] ||
  fail "--help: no usage on standard output"
[ -z "$err" ] || fail "--help: wrote on standard error"
# After "--" a name that starts with "-" is the program.
ln -s "$PLAIN" "$scratch/-plain"
(cd "$scratch" && PATH=$scratch:$PATH run "$PINSCOPE_RUN" -- -plain status=4 && [ "$status" = 4 ]) ||
  fail "--: the program after it did not run"

# -strict over an MPI job: two ranks of two threads on one CPU is a
# problem; 0 becomes 2, 3 stays 3. Without -strict 0 stays 0.
a=$(first_cpus 1)
OMP_NUM_THREADS=2 rjob 2 --cpus "$a" -- -strict "$TESTPROG"
expect_exit "-strict on a problem" 2
grep -q '^Binding check: [0-9]* problems\? found' <<<"$err" || fail "-strict: no check block"
OMP_NUM_THREADS=2 rjob 2 --cpus "$a" -- -check "$TESTPROG"
expect_exit "-check on a problem" 0
OMP_NUM_THREADS=2 rjob 2 --cpus "$a" -- -strict -o "$scratch/strict.txt" "$TESTPROG" exit
[ "$MPI_FLAVOUR" = mpich ] && [ "$status" = 9 ] || expect_exit "-strict, status 3" 3
# The same job's status: the program's own through the launcher.
OMP_NUM_THREADS=2 rjob 2 -- "$TESTPROG" exit
with=$status
OMP_NUM_THREADS=2 JOB_PROGRAM=$TESTPROG job 2 -- exit
# Hydra kills the other ranks' processes when one exits early, and may end
# the job with 9 then, with pinscope-run or without.
if [ "$with" != "$status" ] && ! { [ "$MPI_FLAVOUR" = mpich ] && [ "$with" = 9 ]; }; then
  fail "exit 3: the job's status $with under pinscope-run, $status without"
fi

# A static executable runs, unobserved, saying so.
if printf 'int main(void){return 5;}\n' | cc -static -x c -o "$scratch/static" - 2>/dev/null; then
  run "$PINSCOPE_RUN" -v "$scratch/static"
  expect_exit "static" 5
  [ "$err" = "pinscope-run: $scratch/static is a static executable: nothing can be preloaded into it; it runs without a report"$'\n' ] ||
    fail "static: standard error is '$err'"
else
  echo "note: no static C library here; the static executable's case is left out" >&2
fi
finish
