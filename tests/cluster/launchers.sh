#!/bin/bash
# pinscope -json across the cluster's nodes, R ranks a node (2, or 1 on
# nodes of one core) bound to a core each, started by each library's own
# launcher, inside an allocation and without Slurm:
# - Open MPI's mpirun inside salloc (it starts its daemons through srun),
# - Hydra's mpiexec -launcher slurm inside salloc (its proxies by srun),
# - mpirun on the login node with a host list and the cluster's agent as
#   plm_rsh_agent (it enters the node's namespaces where a site's ssh
#   would log in),
# - mpiexec -launcher ssh -launcher-exec AGENT with a host list.
# Each: the host map is where the tasks ran, each rank's threads are on
# the set taskset read in the task on its node, within that node's share
# and apart from the others, pinscope names the launcher (slurm for
# Hydra's ranks under srun-started proxies: they hold srun's variables),
# and the check finds no problem.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
cluster_nodes

r=1
[ "$node_cores" -ge 2 ] && r=2
ranks=$((r * nnodes))
hosts=$(printf "%s:$r," "${nodes[@]}") hosts=${hosts%,}
alloc=(salloc -N "$nnodes" --ntasks-per-node="$r")
ompi=$OPENMPI_BUILD/pinscope/pinscope mpich=$MPICH_BUILD/pinscope/pinscope
export OMP_NUM_THREADS=1 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
while IFS='|' read -r name flavour launcher command; do
  what="$name, $ranks ranks on $nnodes nodes"
  eval "set -- $command"
  run timeout $((40 * ${TIME_FACTOR:-1})) "$@" </dev/null
  finalize_hang "$flavour" "$what" '^[{]'
  expect_status "$what"
  expect_across "$what" bound
  doc=$(printf '%s\n' "$out" | grep -m 1 '^{')
  jq -e --argjson h "$nnodes" --arg l "$launcher" '.nhosts == $h and .launcher == $l and .problems == []' <<<"$doc" >/dev/null ||
    fail "$what: not $nnodes hosts, launcher $launcher and no problem: $(jq -c '{nhosts, launcher, problems}' <<<"$doc")"
  echo "$what: $(jq -r '[.hosts[] | "\(.name) \(.ranks | map(tostring) | join(","))"] | join("; ")' <<<"$doc") (launcher $launcher)"
done <<'CASES'
mpirun inside salloc|openmpi|openmpi|"${alloc[@]}" mpirun.openmpi --map-by core --bind-to core bash -c "$show_task" "$ompi" -json
mpiexec -launcher slurm inside salloc|mpich|slurm|"${alloc[@]}" mpiexec.hydra -launcher slurm -bind-to core -n "$ranks" bash -c "$show_task" "$mpich" -json
mpirun with plm_rsh_agent, no Slurm|openmpi|openmpi|mpirun.openmpi --host "$hosts" --mca plm_rsh_agent "$CLUSTER_ENTER" -x OMP_NUM_THREADS --map-by core --bind-to core -n "$ranks" bash -c "$show_task" "$ompi" -json
mpiexec -launcher-exec, no Slurm|mpich|hydra|mpiexec.hydra -launcher ssh -launcher-exec "$CLUSTER_ENTER" -hosts "$hosts" -bind-to core -n "$ranks" bash -c "$show_task" "$mpich" -json
CASES
finish
