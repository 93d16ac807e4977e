#!/bin/bash
# The report's OpenMP variables are those of the process that reported,
# as it started: a run.sh that sets them before it starts the program
# (exec'ing it, or as its child) is shown with its values, not
# pinscope-run's own; an MPI job's ranks and a process without MPI alike.
. "$(dirname "$0")/common.bash"

export OMP_NUM_THREADS=2 OMP_PROC_BIND=false
# WHAT NPROCS SCRIPT ARG: the script bash runs as run.sh, given the test
# program and ARG; NPROCS 0 for no launcher.
while IFS='|' read -r what nprocs script arg; do
  # shellcheck disable=SC2086
  if [ "$nprocs" = 0 ]; then
    run "$PINSCOPE_RUN" -json -o "$scratch/e.json" bash -c "$script" "$TESTPROG" $arg </dev/null
  else
    rjob "$nprocs" -- -json -o "$scratch/e.json" bash -c "$script" "$TESTPROG" $arg </dev/null
  fi
  expect_exit "$what" 0
  [ -s "$scratch/e.json" ] || { fail "$what: no report"; continue; }
  jq_true "$what: the variables run.sh set" "$scratch/e.json" \
    'all(.ranks[]; .omp_num_threads == "3" and .omp_places == "cores" and .omp_proc_bind == "false")'
  jq_true "$what: the team run.sh asked for" "$scratch/e.json" \
    'all(.ranks[]; [.threads[] | select(.kind == "openmp")] | length == 3)'
  [[ $err == *"cannot be read"* ]] && fail "$what: $err"
  rm -f "$scratch/e.json"
done <<'CASES'
without MPI, exec'd|0|OMP_NUM_THREADS=3 OMP_PLACES=cores exec "$0" "$@"|nompi
an MPI job, exec'd|2|OMP_NUM_THREADS=3 OMP_PLACES=cores exec "$0" "$@"|
an MPI job, a child of run.sh|2|export OMP_NUM_THREADS=3 OMP_PLACES=cores; "$0" "$@"; exit $?|
CASES
finish
