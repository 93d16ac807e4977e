#!/bin/bash
# One reader of each host's document: ranks of one job on two hosts (each
# rank in a UTS namespace of its own, named by its rank), in blocks and
# interleaved. Only the first of a host's ranks to come to MPI_Finalize
# reads the host's topology and devices; the report still gives each host
# its own, and the program's output and status are as without
# pinscope-run.
. "$(dirname "$0")/common.bash"
unshare --uts true 2>/dev/null || { echo "SKIP: no UTS namespaces here" >&2; exit 77; }

# The rank's host name from its rank: node(rank / 2) in blocks,
# node(rank % 2) interleaved.
cat >"$scratch/named.sh" <<'SCRIPT'
rank=${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}
case $1 in
  blocks) hostname "node$((rank / 2))" ;;
  interleaved) hostname "node$((rank % 2))" ;;
esac
shift
exec "$@"
SCRIPT

for layout in blocks interleaved; do
  what="$layout ($MPI_FLAVOUR)"
  OMP_NUM_THREADS=2 JOB_PROGRAM=unshare job 4 -- --uts bash "$scratch/named.sh" "$layout" \
    "$TESTPROG" </dev/null
  want_out=$(grep '^sums' <<<"$out") want_status=$status
  OMP_NUM_THREADS=2 JOB_PROGRAM=unshare job 4 -- --uts bash "$scratch/named.sh" "$layout" \
    "$PINSCOPE_RUN" -check -json -o "$scratch/r.json" "$TESTPROG" </dev/null
  [ "$status" = "$want_status" ] || fail "$what: status $status, $want_status without pinscope-run"
  [ "$(grep '^sums' <<<"$out")" = "$want_out" ] || fail "$what: the program's sums differ:"$'\n'"$out"$'\nnot\n'"$want_out"
  hosts='["node0", "node1"]'
  [ "$layout" = blocks ] && ranks='[[0, 1], [2, 3]]' || ranks='[[0, 2], [1, 3]]'
  jq_true "$what: each host with its ranks and its own topology" "$scratch/r.json" \
    "([.hosts[] | .name] | sort) == $hosts and ([.hosts[] | .ranks] | sort) == $ranks
     and all(.hosts[]; .topology != null and (.topology.cpus | length) > 0)"
  rm -f "$scratch/r.json"
done
finish
