#!/bin/bash
# pinscope-run under srun -K, each MPI library through the process
# management interface it speaks (Open MPI PMIx, MPICH PMI-2):
# - a hybrid job of two OpenMP threads a rank under --cpu-bind=cores,
#   OMP_PROC_BIND=close and OMP_PLACES=cores, K cores a rank for K = 2 and
#   1: one report of every rank, whose OpenMP threads are those
#   OMP_DISPLAY_AFFINITY shows, each
#   rank's main thread started on the set taskset read in the task before
#   it ran pinscope-run, which is the mask of Slurm's --cpu-bind=verbose
#   line, and the threads together cover that mask; with K = 2 the runtime
#   moved each thread onto a core of its own, with K = 1 it left both
#   threads where Slurm put them. The program writes as without pinscope-run.
# - SIGUSR1 sent through srun (kill of srun, scancel --signal of the
#   step) reaches each task's program exactly once, as without
#   pinscope-run.
# - a job whose ranks exit (status 3) before MPI_Finalize: no hang, each
#   rank's pinscope-run ends with the program's status (or by -K's end of
#   the step), rank 0 says it had no report, and srun's status is that of
#   the job without pinscope-run.
# The stage's builds have no tests: the test programs are built here with
# each build's MPI compiler wrapper. The jobs are sized to the node's CPUs.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
slurm_node
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_testprogs "$work"

# rank_rows DOCUMENT: the OpenMP threads of a -json document as "RANK
# NUMBER CPU...", in rank and number order.
rank_rows() {
  jq -r '.ranks[] | .rank as $r | .threads[] | select(.kind == "openmp")
    | "\($r) \(.omp_thread) \(.cpus | map(tostring) | join(" "))"' "$1"
}

# The task's own CPU set, read before pinscope-run (or the program) runs
# in it, as "taskset TASK LIST" (LIST such as 0-1).
show_set='echo "taskset $SLURM_PROCID $(taskset -cp $$ | sed "s/.*: //")"; exec "$0" "$@"'

# Each row: K cores a rank, whether the runtime moves the threads.
for row in "2 moved" "1 left"; do
  read -r k moved <<<"$row"
  ranks=$((node_cores / k))
  [ "$ranks" -gt 2 ] && ranks=2
  if [ "$ranks" -lt 1 ]; then
    echo "skipped: $k cores a rank, and the node has $node_cores core(s)"
    continue
  fi
  for flavour in openmpi mpich; do
    what="$flavour, srun -K -n $ranks -c $((k * node_tpc)) --cpu-bind=cores, 2 threads"
    doc=$work/r.json
    rm -f "$doc"
    OMP_NUM_THREADS=2 OMP_PROC_BIND=close OMP_PLACES=cores OMP_DISPLAY_AFFINITY=true OMP_AFFINITY_FORMAT='aff %n %A' \
      srun_job "$flavour" "$ranks" -K -c $((k * node_tpc)) --cpu-bind=verbose,cores -- \
      bash -c "$show_set" "$(build_of "$flavour")/pinscope/pinscope-run" -json -o "$doc" "$work/testprog.$flavour"
    expect_status "$what"
    [ -s "$doc" ] || { fail "$what: no report"; printf '%s\n' "$err" | tail -20 >&2; continue; }
    case $flavour in openmpi) library="Open MPI" ;; *) library=MPICH ;; esac
    jq -e --argjson n "$ranks" --arg lib "$library" '.nprocs == $n and .mpi_library == $lib' "$doc" >/dev/null ||
      fail "$what: the report is not of $ranks ranks of $library"
    with_out=$(printf '%s' "$out" | grep -v '^taskset ' | sed 's/ tid [0-9]*$//' | sort)

    declare -A slurm=() started=()
    while read -r task cpus; do slurm[$task]=$cpus; done < <(slurm_masks)
    while read -r _ task list; do started[$task]=$(expand "$list"); done < <(printf '%s' "$out" | grep '^taskset ')
    for ((r = 0; r < ranks; r++)); do
      [ "${started[$r]:-}" = "${slurm[$r]:-x}" ] ||
        fail "$what: task $r ran on CPUs (${started[$r]:-}) by taskset, Slurm's mask is (${slurm[$r]:-})"
      got=$(jq -r ".ranks[$r].threads[] | select(.omp_thread == 0) | .start_cpus | map(tostring) | join(\" \")" "$doc")
      [ "$got" = "${started[$r]:-}" ] || fail "$what: rank $r's main thread started on ($got), taskset said (${started[$r]:-})"
      got=$(jq -r ".ranks[$r].threads[] | select(.kind == \"openmp\") | .cpus[]" "$doc" | sort -n | uniq | tr '\n' ' ')
      [ "${got% }" = "${slurm[$r]:-}" ] || fail "$what: rank $r's OpenMP threads cover CPUs (${got% }), Slurm's mask is (${slurm[$r]:-})"
      jq -e ".ranks[$r] | [.threads[] | select(.kind == \"openmp\")] | (map(.omp_thread) == [0, 1])
        and all(.[]; .number_from == \"gomp\" and (.cpus | length) == $node_tpc)" "$doc" >/dev/null ||
        fail "$what: rank $r's OpenMP threads are not 0 and 1, numbered by libgomp, each on one core"
    done
    if [ "$moved" = moved ]; then
      jq -e '[.ranks[].threads[] | select(.kind == "openmp")] | all(.[]; (.changes[-1].by | startswith("libgomp")))' "$doc" >/dev/null ||
        fail "$what: not every OpenMP thread was last bound by libgomp"
    else
      jq -e 'all(.ranks[].threads[]; .changes == [])' "$doc" >/dev/null || fail "$what: a thread's set changed"
    fi
    # OMP_DISPLAY_AFFINITY's threads, number and set, are the report's.
    display=$(printf '%s\n%s' "$out" "$err" | sed -n 's/^aff \([0-9]*\) \([-0-9,]*\)$/\1 \2/p' |
      while read -r n set; do echo "$n $(expand "$set")"; done | sort)
    reported=$(rank_rows "$doc" | cut -d' ' -f2- | sort)
    [ "$display" = "$reported" ] || fail "$what: OMP_DISPLAY_AFFINITY says"$'\n'"$display"$'\n'"the report"$'\n'"$reported"

    # The same job without pinscope-run.
    OMP_NUM_THREADS=2 OMP_PROC_BIND=close OMP_PLACES=cores OMP_DISPLAY_AFFINITY=true OMP_AFFINITY_FORMAT='aff %n %A' \
      srun_job "$flavour" "$ranks" -K -c $((k * node_tpc)) --cpu-bind=cores -- "$work/testprog.$flavour"
    expect_status "$what, without pinscope-run"
    same_output "$what" "$with_out" "$(printf '%s' "$out" | sed 's/ tid [0-9]*$//' | sort)"
    echo "$what: $(for ((r = 0; r < ranks; r++)); do printf 'rank %d on (%s) ' "$r" "${slurm[$r]:-}"; done)"
    unset slurm started
  done
done

# usr1_counts HOW PREFIX...: PREFIX... plain as a step of two tasks that
# each count SIGUSR1; once both are ready the signal is sent through srun
# by HOW (kill: to srun; scancel: scancel --signal to the step). Sets got
# to the tasks' counts, in task order.
usr1_counts() {
  local how=$1 name=usr1-$$-$RANDOM i
  shift
  rm -f "$work"/ready.*
  MPI_FLAVOUR=none LAUNCH_OPTS="-K -J $name" "$top/tools/slurm/srun-launch.sh" 2 \
    bash -c 'exec "$@" usr1=2 "$0.$SLURM_PROCID"' "$work/ready" "$@" "$work/plain" >"$work/out" 2>"$work/err" &
  local launcher=$!
  for ((i = 0; i < 300; i++)); do
    [ "$(cat "$work"/ready.* 2>/dev/null | grep -cx ready)" = 2 ] && break
    sleep 0.1
  done
  [ "$i" -lt 300 ] || fail "$how: the tasks did not start"
  case $how in
    # srun-launch.sh runs srun under timeout, whose child it is.
    kill) kill -USR1 "$(pgrep -P "$launcher" -x srun)" ;;
    scancel) scancel --signal=USR1 "$(squeue -h -n "$name" -o %i).0" ;;
  esac
  wait "$launcher"
  status=$?
  got=$(sed -n 's/^usr1 //p' "$work/out" | tr '\n' ' ')
}
for how in kill scancel; do
  usr1_counts "$how"
  [ "$status" -eq 0 ] || fail "$how, without pinscope-run: srun ended with $status"
  without=$got
  [ "$without" = "1 1 " ] || echo "note: through srun ($how) the tasks saw SIGUSR1 '$without' times without pinscope-run" >&2
  usr1_counts "$how" "$OPENMPI_BUILD/pinscope/pinscope-run"
  [ "$status" -eq 0 ] || fail "$how, under pinscope-run: srun ended with $status"
  [ "$got" = "$without" ] || fail "$how: the tasks saw SIGUSR1 '$got' times under pinscope-run, '$without' without"
  echo "SIGUSR1 through srun ($how): seen '$got' times under pinscope-run"
done

# Ranks that exit before MPI_Finalize.
status_wrapper "$work/status.sh"
for flavour in openmpi mpich; do
  what="$flavour, srun -K -n 2, an exit before MPI_Finalize"
  OMP_NUM_THREADS=2 srun_job "$flavour" 2 -K -- "$work/testprog.$flavour" exit
  without=$status
  OMP_NUM_THREADS=2 srun_job "$flavour" 2 -K -- bash "$work/status.sh" \
    "$(build_of "$flavour")/pinscope/pinscope-run" -o "$work/early.txt" "$work/testprog.$flavour" exit
  [ "$status" -ne 124 ] || fail "$what: the job hung"
  [ "$status" = "$without" ] || fail "$what: srun ended with $status, $without without pinscope-run"
  grep -qx 'pinscope-run: rank 0 ended before MPI_Finalize: no report' <<<"$err" ||
    fail "$what: rank 0 did not say it ended before MPI_Finalize"
  while read -r r s; do
    case $s in 3 | 137 | 143) ;; *) fail "$what: rank $r ended with $s" ;; esac
  done < <(sed -n 's/^rank \([0-9]*\) ended with \([0-9]*\)$/\1 \2/p' <<<"$err")
  grep -q '^rank [01] ended with 3$' <<<"$err" || fail "$what: no rank passed on the program's status 3"
  [ -e "$work/early.txt" ] && fail "$what: a report was written"
  rm -f "$work"/early.txt*
  echo "$what: srun ended with $status, as without pinscope-run"
done
finish
