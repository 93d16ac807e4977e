#!/bin/bash
# MPICH under srun -n 4 without --mpi (the cluster's MpiDefault is none):
# the tasks get no process management interface, so each starts an MPI job
# of its own rank alone. pinscope must then write four one-rank reports,
# one per task, and -check must say in every one that the MPI library is
# not connected to the launcher. On a node of fewer than 4 CPUs the tasks
# overcommit it.
. "$(dirname "$0")/common.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ "$node_cpus" -lt 4 ] && echo "the node has $node_cpus CPU(s): the 4 tasks overcommit it"

# What a task of such a step sees: the step's size, and no PMI or PMIx.
job none 4 -- bash -c 'env | grep -E "^(SLURM_STEP_NUM_TASKS|PMI|PMIX)[A-Z_]*=" | sort'
expect_status "srun -n 4 env"
want=$(for ((t = 0; t < 4; t++)); do echo SLURM_STEP_NUM_TASKS=4; done)
[ "$out" = "$want"$'\n' ] || { fail "the tasks' environment is not the step's size alone:"; printf '%s' "$out" >&2; }

what="mpich, srun -n 4 without --mpi"
OMP_NUM_THREADS=1 job none 4 --output="$work/task%t.out" -- "$MPICH_BUILD/pinscope/pinscope" -v -check
expect_status "$what"
for ((t = 0; t < 4; t++)); do
  report=$(cat "$work/task$t.out" 2>/dev/null)
  rows=$(table_rows "$report")
  host=${rows%% *}
  if [[ $report != *$'\n'"There is one MPI rank running on host $host"$'\n'* ]]; then
    fail "$what: task $t did not write a one-rank report"
    printf '%s\n' "$report" | head -n 20 >&2
  fi
  [ "$(printf '%s\n' "$rows" | cut -d' ' -f2,3 | tr '\n' ' ')" = "0 0 " ] ||
    fail "$what: task $t's table is not of rank 0's one thread: $rows"
  expect_check_line "$what, task $t" "$report" \
    "  4 tasks were started but MPI sees 1 rank: the MPI library is not connected to the launcher (srun --mpi=list)"
done
echo "$what: 4 one-rank reports"
finish
