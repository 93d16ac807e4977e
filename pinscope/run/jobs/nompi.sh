#!/bin/bash
# A program that never calls MPI_Init: one report of the process at its
# exit, alone and as each process of a launcher's job (with -o FILE, to
# FILE.R), its header saying "(no MPI)"; under a launcher each process
# says once that it never called MPI_Init, with no launch problem, and
# -strict leaves the program's status; a process it starts with system()
# reports nothing.
. "$(dirname "$0")/common.bash"

export OMP_NUM_THREADS=2
run "$PINSCOPE_RUN" -json "$TESTPROG" nompi
expect_exit "alone" 0
doc=$scratch/alone.json
printf '%s' "$err" >"$doc"
jq_true "alone: one process, no MPI library" "$doc" '.nprocs == 1 and .mpi_library == "" and .program.args == ["nompi"]'
jq_true "alone: its two OpenMP threads numbered" "$doc" '[.ranks[0].threads[] | select(.kind == "openmp") | .omp_thread] == [0, 1]'
grep -q '^sums 5050 5050 3$' <<<"$out" || fail "alone: the program's output is missing"

# Under a launcher, every process reports by itself.
rjob 2 -- -o "$scratch/r.txt" "$TESTPROG" nompi
expect_exit "launched" 0
for r in 0 1; do
  [ -s "$scratch/r.txt.$r" ] || { fail "launched: no report in r.txt.$r"; continue; }
  head -n 1 "$scratch/r.txt.$r" | grep -qxF "pinscope-run: $TESTPROG (no MPI)" || fail "launched: r.txt.$r is no report"
  grep -q '^There is one MPI rank' "$scratch/r.txt.$r" || fail "launched: r.txt.$r is not one process's"
done
[ -e "$scratch/r.txt" ] && fail "launched: a report of the job as a whole"
for r in 0 1; do
  [ "$(grep -cxF "pinscope-run: rank $r never called MPI_Init" <<<"$err")" = 1 ] ||
    fail "launched: rank $r's line not said once: $err"
done
rm -f "$scratch"/r.txt*

# Under -strict, programs a launcher started that never reach MPI_Init
# (one without MPI, a script path python cannot open) end as they do
# without pinscope-run: each rank's report starts with its line, has no
# launch problem and counts its main thread. Where a process ends with a
# status other than 0 the launcher ends the others, which may go before
# their reports: the first to end has written its own.
if command -v python3 >/dev/null; then python=python3; else python=; fi
while IFS='|' read -r what program args summary; do
  [ -n "$program" ] || { echo "note: no python3 here; the case '$what' is left out" >&2; continue; }
  # shellcheck disable=SC2086
  JOB_PROGRAM=$program job 2 -- $args </dev/null
  want=$status
  # shellcheck disable=SC2086
  rjob 2 -- -strict $program $args </dev/null
  # Hydra kills the other ranks' processes when one exits with a status
  # other than 0, and may end the job with 9 then, with pinscope-run or
  # without.
  [ "$MPI_FLAVOUR" = mpich ] && [ "$want" != 0 ] && [ "$status" = 9 ] || expect_exit "$what under -strict" "$want"
  [[ $err == *"tasks were started"* ]] && fail "$what: a launch problem: $err"
  reports=0
  for r in 0 1; do
    said=$(grep -cxF "pinscope-run: rank $r never called MPI_Init" <<<"$err")
    [ "$said" = 0 ] && [ "$want" != 0 ] && continue
    [ "$said" = 1 ] || { fail "$what: rank $r's line said $said times"; continue; }
    reports=$((reports + 1))
    grep -A1 -xF "pinscope-run: rank $r never called MPI_Init" <<<"$err" | tail -n 1 |
      grep -qxF "pinscope-run: $program (no MPI)" || fail "$what: rank $r's line is not at the top of its report"
  done
  [ "$reports" -ge 1 ] || fail "$what: no report"
  [ "$(grep -cxF "$summary" <<<"$err")" = "$reports" ] || fail "$what: not $reports reports saying '$summary'"$'\n'"$err"
  [ "$(grep -cx 'Binding check: no problems found' <<<"$err")" = "$reports" ] || fail "$what: a problem found"
done <<CASES
a program without MPI|$PLAIN|noinput status=0|There are no OpenMP threads: the main thread alone
its status 3|$PLAIN|noinput status=3|There are no OpenMP threads: the main thread alone
OpenMP without MPI|$TESTPROG|nompi|There are 2 OpenMP threads and 0 other threads
a script that is not there|$python|$scratch/none.py|There are no OpenMP threads: the main thread alone
CASES

# A child started by system() stays silent: one report, the program's.
run "$PINSCOPE_RUN" -json "$TESTPROG" nompi "system=$PLAIN status=0"
expect_exit "system()" 0
printf '%s' "$err" | jq -s 'length' >"$scratch/n" 2>/dev/null
[ "$(cat "$scratch/n")" = 1 ] || fail "system(): $(cat "$scratch/n") documents on standard error, not 1"
grep -q '^arg status=0$' <<<"$out" || fail "system(): the command did not run"
finish
