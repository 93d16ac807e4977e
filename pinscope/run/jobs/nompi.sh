#!/bin/bash
# A program that never calls MPI_Init: one report of the process at its
# exit, alone and as each process of a launcher's job (with -o FILE, to
# FILE.R); a process it starts with system() reports nothing.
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
  head -n 1 "$scratch/r.txt.$r" | grep -qxF "pinscope-run: $TESTPROG" || fail "launched: r.txt.$r is no report"
  grep -q '^There is one MPI rank' "$scratch/r.txt.$r" || fail "launched: r.txt.$r is not one process's"
done
[ -e "$scratch/r.txt" ] && fail "launched: a report of the job as a whole"
rm -f "$scratch"/r.txt*

# A child started by system() stays silent: one report, the program's.
run "$PINSCOPE_RUN" -json "$TESTPROG" nompi "system=$PLAIN status=0"
expect_exit "system()" 0
printf '%s' "$err" | jq -s 'length' >"$scratch/n" 2>/dev/null
[ "$(cat "$scratch/n")" = 1 ] || fail "system(): $(cat "$scratch/n") documents on standard error, not 1"
grep -q '^arg status=0$' <<<"$out" || fail "system(): the command did not run"
finish
