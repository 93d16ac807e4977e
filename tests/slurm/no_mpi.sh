#!/bin/bash
# MPICH under srun -n 4 without --mpi (the cluster's MpiDefault is none):
# the tasks get no process management interface, so each starts an MPI job
# of its own rank alone. pinscope must then write four one-rank reports,
# one per task, and -check must say in every one that the MPI library is
# not connected to the launcher (and so must -json's problems). Each task's
# ranks and threads are read from -json; a second job of the same shape
# gives the reports and their -check blocks. On a node of fewer than 4 CPUs
# the tasks overcommit it.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
slurm_node
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ "$node_cpus" -lt 4 ] && echo "the node has $node_cpus CPU(s): the 4 tasks overcommit it"

# What a task of such a step sees: the step's size, and no PMI or PMIx.
srun_job none 4 -- bash -c 'env | grep -E "^(SLURM_STEP_NUM_TASKS|PMI|PMIX)[A-Z_]*=" | sort'
expect_status "srun -n 4 env"
want=$(for ((t = 0; t < 4; t++)); do echo SLURM_STEP_NUM_TASKS=4; done)
[ "$out" = "$want"$'\n' ] || { fail "the tasks' environment is not the step's size alone:"; printf '%s' "$out" >&2; }

what="mpich, srun -n 4 without --mpi"
OMP_NUM_THREADS=1 srun_job none 4 --output="$work/task%t.json" -- "$MPICH_BUILD/pinscope/pinscope" -json
expect_status "$what, -json"
OMP_NUM_THREADS=1 srun_job none 4 --output="$work/task%t.out" -- "$MPICH_BUILD/pinscope/pinscope" -v -check
expect_status "$what, -check"
for ((t = 0; t < 4; t++)); do
  document=$(cat "$work/task$t.json" 2>/dev/null)
  rows=$(binding_rows "$document" 2>/dev/null)
  host=${rows%% *}
  [ "$(printf '%s\n' "$rows" | cut -d' ' -f2,3 | tr '\n' ' ')" = "0 0 " ] ||
    fail "$what: task $t's document is not of rank 0's one thread: $rows"
  printf '%s' "$document" | jq -e 'any(.problems[]; .kind == "launch" and .tasks == 4)' >/dev/null ||
    fail "$what: task $t's document has no launch problem of 4 tasks: $document"
  report=$(cat "$work/task$t.out" 2>/dev/null)
  if [[ $report != *$'\n'"There is one MPI rank running on host $host"$'\n'* ]]; then
    fail "$what: task $t did not write a one-rank report"
    printf '%s\n' "$report" | head -n 20 >&2
  fi
  expect_check_line "$what, task $t" "$report" \
    "  4 tasks were started but MPI sees 1 rank: the MPI library is not connected to the launcher (srun --mpi=list)"
done
echo "$what: 4 one-rank reports"
finish
