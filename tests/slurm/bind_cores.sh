#!/bin/bash
# srun -n 4 -c K --cpu-bind=cores with K threads per rank under
# OMP_PROC_BIND=close OMP_PLACES=cores, under each MPI library, for K = 2
# (the shape users ask for) and K = 1: Slurm binds rank r to the node's
# cores K*r to K*r+K-1 (counted among those jobs may be given), and the
# OpenMP runtime thread t of it to core K*r+t. pinscope's
# table must show exactly that, each rank's threads together must cover the
# mask Slurm's --cpu-bind=verbose line gives for that task, and -check must
# find no problem. The bindings are read from -json; a second job of the
# same shape gives the -check block. On a node of fewer than 4*K cores the
# job has as many ranks as the node has K cores for; with several hardware
# threads per core, -c counts those, and a thread's place is its whole core.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
slurm_node

ran=0
for k in 2 1; do
  ranks=$((node_cores / k))
  [ "$ranks" -gt 4 ] && ranks=4
  if [ "$ranks" -lt 1 ]; then
    echo "skipped: $k cores per rank, and the node has $node_cores core(s)"
    continue
  fi
  ran=1
  [ "$ranks" -lt 4 ] && echo "the node has $node_cores core(s): $ranks rank(s) of $k core(s) instead of 4"
  cpus_per_task=$((k * node_tpc))
  want_threads=$(for ((t = 0; t < k; t++)); do printf '%d ' "$t"; done)

  for flavour in openmpi mpich; do
    what="$flavour, srun -n $ranks -c $cpus_per_task, $k thread(s)"
    OMP_NUM_THREADS=$k OMP_PROC_BIND=close OMP_PLACES=cores \
      srun_job "$flavour" "$ranks" -c "$cpus_per_task" --cpu-bind=verbose,cores -- \
      "$(build_of "$flavour")/pinscope/pinscope" -json
    expect_status "$what, -json"
    printf '%s' "$out" | jq -e --argjson n "$ranks" '.nprocs == $n and .nhosts == 1' >/dev/null ||
      fail "$what: pinscope does not see $ranks ranks on one host: $out"
    printf '%s' "$out" | jq -e '.problems == []' >/dev/null || fail "$what: -json finds problems: $out"

    declare -A slurm=()
    while read -r task cpus; do slurm[$task]=$cpus; done < <(slurm_masks)
    [ "${#slurm[@]}" -eq "$ranks" ] || fail "$what: ${#slurm[@]} --cpu-bind=verbose lines for $ranks tasks"

    declare -A threads=() union=()
    seen=" "
    while read -r host rank thr cpus; do
      threads[$rank]+="$thr "
      union[$rank]+="$cpus "
      read -r -a c <<<"$cpus"
      [ "${#c[@]}" -eq "$node_tpc" ] ||
        fail "$what: rank $rank thread $thr may run on CPUs ($cpus), not on one core of $node_tpc"
      for cpu in "${c[@]}"; do
        [[ $seen == *" $cpu "* ]] && fail "$what: CPU $cpu is in the masks of two threads"
        seen+="$cpu "
      done
      want=${node_cpu_list[k * rank + thr]:-}
      if [ "$node_tpc" -eq 1 ] && [ "$cpus" != "$want" ]; then
        fail "$what: rank $rank thread $thr on CPU ($cpus), not on CPU $want"
      fi
    done < <(binding_rows)

    for ((r = 0; r < ranks; r++)); do
      [ "${threads[$r]:-}" = "$want_threads" ] || fail "$what: rank $r has rows of threads '${threads[$r]:-}'"
      got=$(printf '%s\n' ${union[$r]:-} | sort -n | tr '\n' ' ') got=${got% }
      [ "$got" = "${slurm[$r]:-}" ] ||
        fail "$what: rank $r's threads cover CPUs ($got), Slurm bound task $r to (${slurm[$r]:-})"
      want=$(printf '%s\n' "${node_cpu_list[@]:k * r:k}" | sort -n | tr '\n' ' ') want=${want% }
      if [ "$node_tpc" -eq 1 ] && [ "${slurm[$r]:-}" != "$want" ]; then
        fail "$what: Slurm bound task $r to CPUs (${slurm[$r]:-}), not to ($want)"
      fi
    done
    json_slurm=$(slurm_masks)

    OMP_NUM_THREADS=$k OMP_PROC_BIND=close OMP_PLACES=cores \
      srun_job "$flavour" "$ranks" -c "$cpus_per_task" --cpu-bind=verbose,cores -- \
      "$(build_of "$flavour")/pinscope/pinscope" -check
    expect_status "$what, -check"
    [[ $out == *"There are $ranks MPI Processes on 1 hosts"* || ($ranks -eq 1 && $out == *"There is one MPI rank running on host "*) ]] ||
      fail "$what, -check: pinscope does not see $ranks ranks on one host"
    [ "$(slurm_masks)" = "$json_slurm" ] || fail "$what: Slurm bound the -check job otherwise than the -json job"
    expect_check_block "$what" "$(check_header 0)"
    echo "$what: $(for ((r = 0; r < ranks; r++)); do printf 'rank %d on (%s) ' "$r" "${slurm[$r]:-}"; done)"
    unset slurm threads union
  done
done
[ "$ran" -eq 1 ] || { echo "SKIP: the node has no core to bind a rank to" >&2; exit 77; }
finish
