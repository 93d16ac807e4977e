#!/bin/bash
# Faults across the cluster's nodes, under each MPI library: a job of one
# rank a node under srun -K, each rank's program under pinscope-run, waits
# in its program; then on the last node (not rank 0's) the step's
# processes (those scontrol listpids shows on the node: pinscope-run and
# the program) are killed. The job ends by itself (no hang: long before
# its guard), with a status other than 0, srun says which node's task was
# killed, and nothing of the job is left on any node (no program,
# pinscope-run or slurmstepd) once srun is done. Then the last node's slurmd is stopped:
# a job on every node ends at once with srun's line naming that node, and
# nothing of it is left; the slurmd is started again, and the node takes
# jobs again.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
cluster_nodes
work=$(mktemp -d -p "$CLUSTER_DIR" faults.XXXXXX)
trap 'rm -rf "$work"' EXIT
last=${nodes[nnodes - 1]}
mpicc_of() { sed -n 's/^MPI_C_COMPILER:[A-Z]*=//p' "$(build_of "$1")/CMakeCache.txt"; }
progs=$top/pinscope/collector/testprogs
for flavour in openmpi mpich; do
  "$(mpicc_of "$flavour")" -O1 -fopenmp -o "$work/testprog.$flavour" \
    "$progs/testprog.c" "$progs/rebind.c" "$progs/pool.c" || fail "$flavour: the test program does not build"
done

# leftovers: the processes of a job of this test still on any node, as
# "NODE PID ARGS" lines (none once the job is wholly gone).
leftovers() {
  local n
  for n in "${nodes[@]}"; do
    "$CLUSTER_ENTER" "$n" "ps -eo pid=,args=" | grep -E "slurmstepd|testprog[.]|pinscope-run|sleep 15[.]5" | sed "s/^/$n /"
  done
}

# in_node NODE COMMAND: COMMAND on NODE, with the cluster's SLURM_CONF.
in_node() { "$CLUSTER_ENTER" "$1" "SLURM_CONF=$SLURM_CONF; export SLURM_CONF; $2"; }

for flavour in openmpi mpich; do
  what="$flavour, srun -K -N $nnodes -n $nnodes, $last's ranks killed"
  name=fault-$$-$RANDOM
  rm -f "$work"/ready.*
  (
    OMP_NUM_THREADS=1 cluster_srun "$flavour" "$nnodes" -K -N "$nnodes" -J "$name" -- \
      "$(build_of "$flavour")/pinscope/pinscope-run" "$work/testprog.$flavour" \
      "system=touch $work/ready.\$SLURM_PROCID; sleep 15.5"
    echo "$status" >"$work/status"
    printf '%s' "$err" >"$work/err"
  ) &
  job=$!
  for ((i = 0; i < 200; i++)); do
    [ "$(ls "$work"/ready.* 2>/dev/null | wc -l)" -eq "$nnodes" ] && break
    sleep 0.1
  done
  [ "$i" -lt 200 ] || fail "$what: the ranks did not start"
  id=$(squeue -h -n "$name" -o %i)
  start=$SECONDS
  in_node "$last" "scontrol listpids $id.0 | awk 'NR > 1 { print \$1 }' | xargs -r kill -KILL"
  wait "$job"
  took=$((SECONDS - start))
  status=$(cat "$work/status") err=$(cat "$work/err")
  [ "$status" -ne 124 ] || fail "$what: the job hung until its guard ended it"
  [ "$status" -ne 0 ] || fail "$what: srun ended with 0"
  grep -qE "^srun: error: $last: task [0-9]+: |StepId=$id[.]0 .*$last|on node $last" <<<"$err" ||
    { fail "$what: srun said nothing of $last"; printf '%s\n' "$err" | tail -n 10 >&2; }
  for ((i = 0; i < 50; i++)); do
    left=$(leftovers)
    [ -z "$left" ] && break
    sleep 0.2
  done
  [ -z "$left" ] || fail "$what: left running:"$'\n'"$left"
  echo "$what: srun ended with $status after ${took}s: $(grep -m 1 -E "$last" <<<"$err")"
done

# A node whose slurmd is stopped.
what="srun -N $nnodes -n $nnodes, $last's slurmd stopped"
in_node "$last" "kill -TERM \$(cat $CLUSTER_DIR/run/slurmd-$last.pid)"
for ((i = 0; i < 50; i++)); do
  in_node "$last" "ps -eo args=" | grep -q '^slurmd ' || break
  sleep 0.2
done
cluster_srun none "$nnodes" -N "$nnodes" -- hostname
[ "$status" -ne 124 ] || fail "$what: the job hung until its guard ended it"
[ "$status" -ne 0 ] || fail "$what: srun ended with 0"
grep -q "on node $last" <<<"$err" || { fail "$what: srun said nothing of $last"; printf '%s\n' "$err" >&2; }
[ -z "$(leftovers)" ] || fail "$what: left running:"$'\n'"$(leftovers)"
echo "$what: srun ended with $status: $(grep -m 1 "on node $last" <<<"$err")"
in_node "$last" "slurmd -N $last -f $SLURM_CONF" || fail "$last's slurmd did not start again"
for ((i = 0; i < 120; i++)); do
  [ "$(sinfo -h -N -o %t | sort -u)" = idle ] && break
  sleep 0.5
done
[ "$i" -lt 120 ] || fail "the nodes are not all idle again: $(sinfo -h -N -o '%N %t' | tr '\n' ' ')"
cluster_srun none "$nnodes" -N "$nnodes" -- hostname
expect_status "a job on every node after $last's slurmd started again"
finish
