#!/bin/bash
# pinscope-attach JOBID across the cluster's nodes, under each MPI library
# (Open MPI through PMIx, MPICH through PMI-2): a batch job of the busy
# hybrid, one task a node bound to one core with a team larger than the
# core, attached to while it runs. The report has every node as a host
# with the task Slurm put there (the hosts of scontrol's listing), each
# rank's threads within one core of its node's share, and each rank
# crowded; the text report is printed (the doc shows one).
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
cluster_nodes
work=$(mktemp -d -p "$CLUSTER_DIR" attach.XXXXXX)
chmod 755 "$work"
trap 'scancel --quiet --name=attach-across 2>/dev/null; rm -rf "$work"' EXIT
runprogs=$top/pinscope/run/testprogs
for flavour in openmpi mpich; do
  mpicc=$(sed -n 's/^MPI_C_COMPILER:[A-Z]*=//p' "$(build_of "$flavour")/CMakeCache.txt")
  "${mpicc:-mpicc.$flavour}" -O1 -fopenmp -pthread -o "$work/busy.$flavour" \
    "$runprogs/busy.c" "$runprogs/busypool.c" "$runprogs/walk.c" || fail "$flavour: the busy program does not build"
done
team=$((node_tpc + 1))

for flavour in openmpi mpich; do
  mpi=pmix
  [ "$flavour" = mpich ] && mpi=pmi2
  cat >"$work/job.sh" <<SCRIPT
#!/bin/bash
export OMP_NUM_THREADS=$team
srun --mpi=$mpi -N $nnodes -n $nnodes --ntasks-per-node=1 -c 1 --cpu-bind=cores "$work/busy.$flavour" team=$team ms=20000
SCRIPT
  job=$(sbatch --parsable --job-name=attach-across -N "$nnodes" -n "$nnodes" --ntasks-per-node=1 -c 1 \
    -o "$work/$flavour.out" "$work/job.sh") || { fail "$flavour: sbatch refused the job"; continue; }
  # Wait until the step's task on every node runs.
  for ((i = 0; i < 300; i++)); do
    [ "$(squeue -h -s -j "$job" -o '%i' 2>/dev/null | grep -c "^$job\.0$")" = 1 ] && sleep 3 && break
    sleep 0.1
  done
  attach=$(build_of "$flavour")/pinscope/pinscope-attach
  run timeout 120 "$attach" -json -check -for 2 "$job"
  [ "$status" -eq 0 ] || fail "$flavour: the attach ended with $status: ${err:0:400}"
  doc=$work/$flavour.json
  printf '%s' "$out" >"$doc"
  jq -e --argjson n "$nnodes" '.nprocs == $n and .nhosts == $n and .attached.target != null' "$doc" >/dev/null ||
    fail "$flavour: not $nnodes ranks on $nnodes hosts: $(head -c 400 "$doc")"
  # Each node holds one rank, within one core of its share.
  while read -r rank host; do
    cpus=$(jq -r --argjson r "$rank" '[.ranks[] | select(.rank == $r) | .threads[] | select(.ended | not) | .cpus[]] | unique | map(tostring) | join(" ")' "$doc")
    [ "$(wc -w <<<"$cpus")" = "$node_tpc" ] || fail "$flavour: rank $rank on $host runs on ($cpus), not one core"
    for c in $cpus; do
      [[ " $(node_cpus "$host") " == *" $c "* ]] || fail "$flavour: rank $rank on $host may run on CPU $c, out of $host's share"
    done
  done < <(jq -r '.ranks[] | "\(.rank) \(.host)"' "$doc")
  [ "$(jq -r '[.ranks[].host] | unique | length' "$doc")" = "$nnodes" ] || fail "$flavour: two ranks on one host"
  jq -e --argjson n "$nnodes" '[.problems[] | select(.kind == "crowded") | .rank] | unique | length == $n' "$doc" >/dev/null ||
    fail "$flavour: not every rank crowded: $(jq -c '.problems' "$doc" | head -c 400)"
  run timeout 120 "$attach" -check -for 2 "$job"
  [ "$status" -eq 0 ] || fail "$flavour: the text attach ended with $status"
  echo "== $flavour: pinscope-attach -check -for 2 $job"
  printf '%s\n' "$out"
  scancel "$job"
  for ((i = 0; i < 300; i++)); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
    sleep 0.1
  done
done
finish
