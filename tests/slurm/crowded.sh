#!/bin/bash
# srun -n 4 without -c, two threads per rank, under each MPI library: Slurm
# gives each task one core and binds it there, so both threads of every
# rank crowd onto that core's one CPU. pinscope's table must show each
# rank's threads on exactly the mask Slurm's --cpu-bind=verbose line gives
# for that task, and -check must name every rank as crowded (and so must
# -json's problems), each with srun's fix under it. The bindings are read
# from -json; a second job of the same shape gives the -check block. On a
# node of fewer than 4 cores the job has a rank per core; with several
# hardware threads per core, a rank runs one thread more than its core has.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
slurm_node

ranks=$node_cores
[ "$ranks" -gt 4 ] && ranks=4
[ "$ranks" -lt 4 ] && echo "the node has $node_cores core(s): $ranks rank(s) instead of 4"
nthreads=$((node_tpc + 1))

for flavour in openmpi mpich; do
  what="$flavour, srun -n $ranks, $nthreads threads"
  OMP_NUM_THREADS=$nthreads srun_job "$flavour" "$ranks" --cpu-bind=verbose -- \
    "$(build_of "$flavour")/pinscope/pinscope" -json
  expect_status "$what, -json"

  declare -A slurm=() count=()
  while read -r task cpus; do slurm[$task]=$cpus; done < <(slurm_masks)
  [ "${#slurm[@]}" -eq "$ranks" ] || fail "$what: ${#slurm[@]} --cpu-bind=verbose lines for $ranks tasks"
  host=""
  while read -r h rank thr cpus; do
    host=${host:-$h}
    count[$rank]=$((${count[$rank]:-0} + 1))
    [ "$cpus" = "${slurm[$rank]:-}" ] ||
      fail "$what: rank $rank thread $thr may run on CPUs ($cpus), Slurm bound task $rank to (${slurm[$rank]:-})"
  done < <(binding_rows)
  # Each rank crowded on its task's CPUs, in rank order.
  crowded=$(printf '%s' "$out" | jq -r '.problems[] | select(.kind == "crowded") |
    "\(.host) \(.rank) \(.threads) \(.cpus | map(tostring) | join(" "))"')
  want=$(for ((r = 0; r < ranks; r++)); do echo "$host $r $nthreads ${slurm[$r]:-}"; done)
  if [ "$crowded" != "$want" ]; then
    fail "$what: -json's crowded problems (< wanted, > written)"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$crowded") >&2
  fi
  json_slurm=$(slurm_masks)
  # Each problem's fix, in srun's words; the -check block gives it under
  # its problem.
  declare -A fix=()
  while IFS=$'\t' read -r rank text; do fix[$rank]=$text; done < <(printf '%s' "$out" |
    jq -r '.problems[] | select(.kind == "crowded") | "\(.rank)\t\(.fix.text)"')
  for ((r = 0; r < ranks; r++)); do
    [[ ${fix[$r]:-} == *"srun "*"--cpu-bind=cores"* ]] || fail "$what: rank $r's fix is not srun's: ${fix[$r]:-none}"
  done

  OMP_NUM_THREADS=$nthreads srun_job "$flavour" "$ranks" --cpu-bind=verbose -- \
    "$(build_of "$flavour")/pinscope/pinscope" -check
  expect_status "$what, -check"
  [ "$(slurm_masks)" = "$json_slurm" ] || fail "$what: Slurm bound the -check job otherwise than the -json job"

  want=$(check_header "$ranks")
  for ((r = 0; r < ranks; r++)); do
    read -r -a c <<<"${slurm[$r]:-}"
    [ "${#c[@]}" -eq "$node_tpc" ] || fail "$what: Slurm bound task $r to CPUs (${slurm[$r]:-}), not to one core"
    [ "${count[$r]:-0}" -eq "$nthreads" ] || fail "$what: rank $r has ${count[$r]:-0} rows of threads"
    for ((s = 0; s < r; s++)); do
      [ "${slurm[$s]:-}" = "${slurm[$r]:-}" ] && fail "$what: tasks $s and $r both bound to (${slurm[$r]})"
    done
    unit=CPUs
    [ "${#c[@]}" -eq 1 ] && unit=CPU
    want+=$'\n'"  $host: rank $r runs $nthreads threads on ${#c[@]} $unit ($(cpu_list "${c[@]}"))"
    want+=$'\n'"    fix: ${fix[$r]:-}"
  done
  expect_check_block "$what" "$want"
  echo "$what: $(for ((r = 0; r < ranks; r++)); do printf 'rank %d: %d threads on (%s) ' "$r" "${count[$r]:-0}" "${slurm[$r]:-}"; done)"
  unset slurm count fix
done
finish
