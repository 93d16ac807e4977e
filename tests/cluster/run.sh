#!/bin/bash
# pinscope-run across the cluster's nodes under srun, each MPI library
# through the interface it speaks (Open MPI PMIx, MPICH PMI-2):
# - a hybrid job, K threads a rank under --cpu-bind=cores OMP_PROC_BIND=close
#   OMP_PLACES=cores, ranks on every node: one report at rank 0's node with
#   every rank of every node, each on the host its task ran on, its threads
#   on the set taskset read in the task; -o FILE written on rank 0's node
#   only (each node has its own /tmp); the program writes as without it.
# - the last rank (on the last node, not rank 0's) exits with status 3
#   before MPI_Finalize, under srun -K: no hang, that rank's pinscope-run
#   passes its status on and says so (where the step's end did not come
#   first), srun's status is that of the job without pinscope-run (the
#   others ranks' ends by SIGTERM and by SIGKILL taken as one), and no
#   report is written.
# - SIGUSR1 through srun (kill of srun) reaches each node's task once,
#   as without pinscope-run; a status of every task (5) comes out of srun
#   as without it.
# The test programs are built here, in a folder every node sees.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
cluster_nodes
work=$(mktemp -d -p "$CLUSTER_DIR" run.XXXXXX)
report=/tmp/run-$$.json
trap 'rm -rf "$work"; for n in "${nodes[@]}"; do rm -f "$CLUSTER_DIR/nodes/$n$report"; done' EXIT

build_testprogs "$work"
status_wrapper "$work/status.sh"

# killed STATUS: "killed" for srun's statuses of a rank ended by a signal
# (SIGTERM, SIGKILL), else STATUS.
killed() { case $1 in 137 | 143) echo killed ;; *) echo "$1" ;; esac; }

k=1
[ "$node_cores" -ge 2 ] && k=2
ranks=$nnodes
[ "$node_cores" -ge $((2 * k)) ] && ranks=$((2 * nnodes - 1))
last=$((ranks - 1))
cpt=$((k * node_tpc))
for flavour in openmpi mpich; do
  run_bin=$(build_of "$flavour")/pinscope/pinscope-run
  what="$flavour, pinscope-run under srun -N $nnodes -n $ranks -c $cpt --cpu-bind=cores"
  for n in "${nodes[@]}"; do rm -f "$CLUSTER_DIR/nodes/$n$report"; done
  OMP_NUM_THREADS=$k OMP_PROC_BIND=close OMP_PLACES=cores \
    cluster_srun "$flavour" "$ranks" -N "$nnodes" -c "$cpt" --cpu-bind=cores -- \
    bash -c "$show_task" "$run_bin" -json -o "$report" "$work/testprog.$flavour"
  finalize_hang "$flavour" "$what" '^sums '
  expect_status "$what"
  rank0=$(task_rows | awk '$1 == 0 { print $2 }')
  doc=$CLUSTER_DIR/nodes/$rank0$report
  if [ -s "$doc" ]; then
    expect_across "$what" bound "$(cat "$doc")"
    jq -e --argjson h "$nnodes" --argjson k "$k" '.nhosts == $h and
      all(.ranks[]; [.threads[] | select(.kind == "openmp")] | length == $k)' "$doc" >/dev/null ||
      fail "$what: the report is not of $nnodes hosts with $k OpenMP threads a rank"
    echo "$what: report on $rank0 of $(jq -r '[.ranks[] | "rank \(.rank) on \(.host) \([.threads[] | .tid] | length) threads"] | join(", ")' "$doc")"
  else
    fail "$what: no report on rank 0's node $rank0"
    printf '%s\n' "$err" | tail -n 20 >&2
  fi
  for n in "${nodes[@]}"; do
    [ "$n" = "$rank0" ] && continue
    [ -e "$CLUSTER_DIR/nodes/$n$report" ] && fail "$what: a report written on $n, not rank 0's node"
  done
  with_out=$(printf '%s\n' "$out" | grep -v '^task ' | sed 's/ tid [0-9]*$//' | sort)
  OMP_NUM_THREADS=$k OMP_PROC_BIND=close OMP_PLACES=cores \
    cluster_srun "$flavour" "$ranks" -N "$nnodes" -c "$cpt" --cpu-bind=cores -- "$work/testprog.$flavour"
  finalize_hang "$flavour" "$what, without pinscope-run" '^sums '
  expect_status "$what, without pinscope-run"
  same_output "$what" "$with_out" "$(printf '%s\n' "$out" | sed 's/ tid [0-9]*$//' | sort)"

  what="$flavour, srun -K -N $nnodes -n $ranks, rank $last exits before MPI_Finalize"
  OMP_NUM_THREADS=1 cluster_srun "$flavour" "$ranks" -K -N "$nnodes" -- "$work/testprog.$flavour" "exit=$last"
  without=$status
  for n in "${nodes[@]}"; do rm -f "$CLUSTER_DIR/nodes/$n$report"; done
  OMP_NUM_THREADS=1 cluster_srun "$flavour" "$ranks" -K -N "$nnodes" -- bash "$work/status.sh" \
    "$run_bin" -o "$report" "$work/testprog.$flavour" "exit=$last"
  [ "$status" -ne 124 ] || fail "$what: the job hung"
  # srun -K ends the other ranks by SIGTERM, then by SIGKILL those still
  # there: which of them srun passes on depends on the timing across the
  # nodes (137 or 143), with pinscope-run or without.
  [ "$(killed "$status")" = "$(killed "$without")" ] || fail "$what: srun ended with $status, $without without pinscope-run"
  # Rank $last's pinscope-run passes on the program's 3 and says why, unless
  # the step was ended first (the process manager's server ends it once
  # a rank is gone without MPI_Finalize).
  lived=$(sed -n "s/^rank $last ended with \([0-9]*\)$/\1/p" <<<"$err")
  case $lived in
    3) grep -qx "pinscope-run: rank $last ended before MPI_Finalize: no report" <<<"$err" ||
         fail "$what: rank $last ended with 3 and did not say it ended before MPI_Finalize" ;;
    137 | 143 | "") echo "$what: rank $last's pinscope-run was ended by the step's end (status '$lived')" ;;
    *) fail "$what: rank $last ended with $lived" ;;
  esac
  for n in "${nodes[@]}"; do
    [ -e "$CLUSTER_DIR/nodes/$n$report" ] && fail "$what: a report was written on $n"
  done
  echo "$what: srun ended with $status, as without pinscope-run"
done

# usr1_counts PREFIX...: PREFIX... plain as a step of one task a node that
# each count SIGUSR1; once all are ready the signal is sent to srun. Sets
# got to the tasks' counts, in task order.
usr1_counts() {
  local i
  rm -f "$work"/ready.*
  timeout 60 srun -K -N "$nnodes" -n "$nnodes" bash -c 'exec "$@" usr1=2 "$0.$SLURM_PROCID"' "$work/ready" "$@" "$work/plain" \
    >"$work/out" 2>"$work/err" </dev/null &
  local launcher=$!
  for ((i = 0; i < 300; i++)); do
    [ "$(cat "$work"/ready.* 2>/dev/null | grep -cx ready)" = "$nnodes" ] && break
    sleep 0.1
  done
  [ "$i" -lt 300 ] || fail "SIGUSR1: the tasks did not start"
  kill -USR1 "$(pgrep -P "$launcher" -x srun)"
  wait "$launcher"
  status=$?
  got=$(sed -n 's/^usr1 //p' "$work/out" | tr '\n' ' ')
}
usr1_counts
[ "$status" -eq 0 ] || fail "SIGUSR1 without pinscope-run: srun ended with $status"
without=$got
[ "$without" = "$(printf '1 %.0s' "${nodes[@]}")" ] || echo "note: through srun the tasks saw SIGUSR1 '$without' times without pinscope-run" >&2
usr1_counts "$OPENMPI_BUILD/pinscope/pinscope-run"
[ "$status" -eq 0 ] || fail "SIGUSR1 under pinscope-run: srun ended with $status"
[ "$got" = "$without" ] || fail "SIGUSR1: the tasks on $nnodes nodes saw it '$got' times under pinscope-run, '$without' without"
echo "SIGUSR1 through srun to $nnodes nodes: seen '$got' times under pinscope-run"

cluster_srun none "$nnodes" -N "$nnodes" -- "$work/plain" noinput status=5
without=$status
cluster_srun none "$nnodes" -N "$nnodes" -- "$OPENMPI_BUILD/pinscope/pinscope-run" "$work/plain" noinput status=5
[ "$status" = "$without" ] || fail "status 5 on every node: srun ended with $status under pinscope-run, $without without"
echo "status 5 on $nnodes nodes: srun ended with $status, as without pinscope-run"
finish
