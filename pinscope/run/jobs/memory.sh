#!/bin/bash
# pinscope-run's memory by node: memory the test program allocates and
# touches is found on the node it was bound to (numactl --membind), also
# when the program frees it before MPI_Finalize (the largest snapshot is
# kept); -mem's line per rank; and far pages: the fixture host far-node0
# (under -sysroot) has CPUs 0-1 on node 1, the job's busy threads run there
# and its memory is bound to node 0.
. "$(dirname "$0")/common.bash"

need_tools numactl
need_membind
need_cpus 1
a=${job_cpus[0]}
export OMP_WAIT_POLICY=passive
mib=$((1 << 20))

# bytes_on DOC NODE: rank 0's anonymous bytes on NODE.
bytes_on() { jq "[.ranks[0].memory_by_node[] | select(.node == $2) | .bytes] | add // 0" "$1"; }

for how in kept freed; do
  args=(team=1 mem=256 ms=600)
  [ $how = freed ] && args+=(free)
  JOB_PROGRAM=numactl job 1 --cpus "$a" -- --membind="$node" "$PINSCOPE_RUN" -json -o "$scratch/$how.json" "$BUSY" "${args[@]}"
  expect_exit "$how" 0
  got=$(bytes_on "$scratch/$how.json" "$node")
  # Snapshots are taken as the memory grows by a quarter: one taken while
  # the program touched its memory may hold 4/5 of it when it frees it.
  least=$((256 * mib))
  [ $how = freed ] && least=$((256 * mib * 4 / 5))
  [ "$got" -ge "$least" ] || fail "$how: $got bytes on node $node, less than $least of the 256 MiB touched"
  jq_true "$how: the memory lies on node $node alone" "$scratch/$how.json" \
    "[.ranks[0].memory_by_node[] | select(.node != $node)] == []"
done

# The text under -mem: the rank's line.
JOB_PROGRAM=numactl job 1 --cpus "$a" -- --membind="$node" "$PINSCOPE_RUN" -mem "$BUSY" team=1 mem=64 ms=300
expect_exit "-mem" 0
grep -qE "^  [^ ]+: rank 0 memory: node $node [0-9.]+ (MiB|GiB)\$" <<<"$err" || fail "-mem: no memory line in"$'\n'"$err"

# --- Far pages on far-node0: CPUs 0 and 1 (node 1 there), memory on node 0.
if [ "$node" != 0 ] || ! cpus_allowed 0,1; then
  echo "far pages not tried: node 0 and CPUs 0-1 are not all allowed here (nodes $mems, CPUs$(allowed_cpus))" >&2
  finish
fi
fixture=$FIXTURES/topo/far-node0
JOB_PROGRAM=numactl job 1 --cpus 0-1 -- --membind=0 "$PINSCOPE_RUN" -json -o "$scratch/far.json" -sysroot "$fixture" \
  "$BUSY" team=2 mem=256 ms=800
expect_exit "far pages" 0
jq_true "far pages: named, with the nodes of the memory and of the busy threads" "$scratch/far.json" \
  '[.problems[] | select(.kind == "far_pages")] | length == 1 and .[0].rank == 0 and .[0].nodes == [0] and .[0].busy_nodes == [1] and .[0].percent > 50 and .[0].bytes >= 268435456'
JOB_PROGRAM=numactl job 1 --cpus 0-1 -- --membind=0 "$PINSCOPE_RUN" -strict -sysroot "$fixture" \
  "$BUSY" team=2 mem=256 ms=500
expect_exit "far pages, -strict" 2
grep -qE '^  [^ ]+: rank 0 has [0-9]+% of its memory \([0-9]+ MiB\) on node 0; its busy threads ran on node 1$' <<<"$err" ||
  fail "far pages: no line in"$'\n'"$err"
# Memory on the busy threads' own node is no problem.
if cpus_allowed 2,3; then
  JOB_PROGRAM=numactl job 1 --cpus 2-3 -- --membind=0 "$PINSCOPE_RUN" -json -o "$scratch/near.json" -sysroot "$fixture" \
    "$BUSY" team=2 mem=256 ms=500
  expect_exit "near pages" 0
  jq_true "near pages: no far_pages" "$scratch/near.json" '[.problems[] | select(.kind == "far_pages")] == []'
fi
finish
