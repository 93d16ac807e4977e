#!/bin/bash
# srun -n 4 -c 2 --cpu-bind=cores with two threads per rank under
# OMP_PROC_BIND=close OMP_PLACES=cores, under each MPI library: Slurm binds
# rank r to cores 2r and 2r+1, and the OpenMP runtime each of its threads
# to one of them. pinscope's table must show exactly that, and each rank's
# threads together must cover the mask Slurm's --cpu-bind=verbose line
# gives for that task. On a node of fewer than 8 cores the job has as many
# ranks as the node has pairs of cores; with several hardware threads per
# core, -c counts those, and a thread's place is its whole core.
. "$(dirname "$0")/common.bash"

ranks=$((node_cores / 2))
[ "$ranks" -gt 4 ] && ranks=4
if [ "$ranks" -lt 1 ]; then
  echo "SKIP: two cores per rank, and the node has $node_cores core(s)" >&2
  exit 77
fi
[ "$ranks" -lt 4 ] && echo "the node has $node_cores cores: $ranks rank(s) of 2 cores instead of 4"
cpus_per_task=$((2 * node_tpc))

for flavour in openmpi mpich; do
  what="$flavour, srun -n $ranks -c $cpus_per_task"
  OMP_NUM_THREADS=2 OMP_PROC_BIND=close OMP_PLACES=cores \
    job "$flavour" "$ranks" -c "$cpus_per_task" --cpu-bind=verbose,cores -- \
    "$(build_of "$flavour")/pinscope/pinscope" -v -check
  expect_status "$what"
  [[ $out == *"There are $ranks MPI Processes on 1 hosts"* || ($ranks -eq 1 && $out == *"There is one MPI rank running on host "*) ]] ||
    fail "$what: pinscope does not see $ranks ranks on one host"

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
    if [ "$node_tpc" -eq 1 ] && [ "$cpus" != $((2 * rank + thr)) ]; then
      fail "$what: rank $rank thread $thr on CPU ($cpus), not on CPU $((2 * rank + thr))"
    fi
  done < <(table_rows)

  for ((r = 0; r < ranks; r++)); do
    [ "${threads[$r]:-}" = "0 1 " ] || fail "$what: rank $r has rows of threads '${threads[$r]:-}'"
    got=$(printf '%s\n' ${union[$r]:-} | sort -n | tr '\n' ' ') got=${got% }
    [ "$got" = "${slurm[$r]:-}" ] ||
      fail "$what: rank $r's threads cover CPUs ($got), Slurm bound task $r to (${slurm[$r]:-})"
    if [ "$node_tpc" -eq 1 ] && [ "${slurm[$r]:-}" != "$((2 * r)) $((2 * r + 1))" ]; then
      fail "$what: Slurm bound task $r to CPUs (${slurm[$r]:-}), not to $((2 * r)) and $((2 * r + 1))"
    fi
  done
  expect_check_block "$what" "$(check_header 0)"
  echo "$what: $(for ((r = 0; r < ranks; r++)); do printf 'rank %d on (%s) ' "$r" "${slurm[$r]:-}"; done)"
  unset slurm threads union
done
finish
