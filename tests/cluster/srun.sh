#!/bin/bash
# pinscope across the cluster's nodes under srun, each MPI library through
# the process management interface it speaks (Open MPI PMIx, MPICH PMI-2):
# - srun -N NODES -c K --cpu-bind=cores, K threads a rank under
#   OMP_PROC_BIND=close OMP_PLACES=cores (K = 2 where a node has 2 cores,
#   else 1), two ranks a node but one on the last (one a node on nodes of
#   one core): -json's host map is where the tasks ran, each rank's
#   threads cover the set taskset read in the task on its node, within
#   that node's share and apart from every other rank's; -v -check tells
#   the ranks and hosts, the host map, and finds no problem.
# - the same job under --cpu-bind=none: on each node the node's ranks
#   share its CPUs, and the check tells that per host (each problem names
#   one host and ranks of that host only), never across hosts.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
cluster_nodes

k=1
[ "$node_cores" -ge 2 ] && k=2
per=$((node_cores / k))
[ "$per" -gt 2 ] && per=2
ranks=$((nnodes * per))
[ "$per" -ge 2 ] && ranks=$((ranks - 1))
cpt=$((k * node_tpc))

for flavour in openmpi mpich; do
  pinscope=$(build_of "$flavour")/pinscope/pinscope
  what="$flavour, srun -N $nnodes -n $ranks -c $cpt --cpu-bind=cores, $k thread(s)"
  OMP_NUM_THREADS=$k OMP_PROC_BIND=close OMP_PLACES=cores \
    cluster_srun "$flavour" "$ranks" -N "$nnodes" -c "$cpt" --cpu-bind=cores -- bash -c "$show_task" "$pinscope" -json
  finalize_hang "$flavour" "$what" '^[{]'
  expect_status "$what, -json"
  expect_across "$what" bound
  doc=$(printf '%s\n' "$out" | grep -m 1 '^{')
  jq -e --argjson h "$nnodes" '.nhosts == $h and .problems == []' <<<"$doc" >/dev/null ||
    fail "$what: not $nnodes hosts, or problems: $doc"
  jq -e --argjson k "$k" 'all(.ranks[]; .nthreads == $k)' <<<"$doc" >/dev/null || fail "$what: a rank has not $k threads"

  OMP_NUM_THREADS=$k OMP_PROC_BIND=close OMP_PLACES=cores \
    cluster_srun "$flavour" "$ranks" -N "$nnodes" -c "$cpt" --cpu-bind=cores -- "$pinscope" -v -check
  finalize_hang "$flavour" "$what" '^Binding check: '
  expect_status "$what, -v -check"
  grep -qx "There are $ranks MPI Processes on $nnodes hosts" <<<"$out" ||
    fail "$what, -v -check: not '$ranks MPI Processes on $nnodes hosts'"
  while read -r host list; do
    grep -qx " $host $list" <<<"$out" || fail "$what, -v -check: no host map line ' $host $list'"
  done < <(jq -r '.hosts[] | "\(.name) \(.ranks | map(tostring) | join(" "))"' <<<"$doc")
  expect_check_block "$what" "$(check_header 0)"
  echo "$what: $(jq -r '[.hosts[] | "\(.name) \(.ranks | map(tostring) | join(","))"] | join("; ")' <<<"$doc")"

  if [ "$per" -ge 2 ]; then
    what="$flavour, srun -N $nnodes -n $ranks --cpu-bind=none"
    OMP_NUM_THREADS=1 cluster_srun "$flavour" "$ranks" -N "$nnodes" --cpu-bind=none -- bash -c "$show_task" "$pinscope" -json
    finalize_hang "$flavour" "$what" '^[{]'
    expect_status "$what"
    expect_across "$what" unbound
    doc=$(printf '%s\n' "$out" | grep -m 1 '^{')
    # Each host of two ranks or more has one "shared" problem of its own ranks.
    want=$(jq -r '.hosts[] | select(.ranks | length > 1) | "\(.name) \(.ranks | map(tostring) | join(" "))"' <<<"$doc")
    got=$(jq -r '.problems[] | "\(.kind) \(.host) \(.ranks | map(tostring) | join(" "))"' <<<"$doc")
    [ "$got" = "$(sed 's/^/shared /' <<<"$want")" ] ||
      fail "$what: the problems are"$'\n'"$got"$'\n'"not one per host of its ranks"$'\n'"$want"
  fi
done
finish
