#!/bin/bash
# pinscope -mem live: jobs of two ranks of two OpenMP threads, each rank
# started under numactl, every thread's policy in the binding table's memory
# column and in the -json document against numactl's own --show of the
# policy; each rank's memory nodes against this shell's Mems_allowed_list.
# Then memory bound away from the CPUs the job runs on: the fixture host
# far-node0 (under -sysroot) has CPUs 0-1 on node 1, the job runs on them
# and binds or prefers node 0, which the check names; interleaving is no
# problem. Uses the first node of this process's memory nodes only, and
# the node of the first CPU it may run on where numactl binds CPUs.
. "$(dirname "$0")/common.bash"
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY

need_tools numactl jq
need_membind
# The memory nodes as the document lists them.
mems_json=$(jq -cn --arg l "$mems" '[$l | split(",")[] | split("-") | map(tonumber)
  | if length == 1 then .[0] else range(.[0]; .[1] + 1) end]')

# shown OPTION...: the policy numactl --show reports under numactl OPTION...,
# as the memory column shows it (one node only: the policy's node set is
# $node's).
shown() {
  local show policy
  show=$(numactl "$@" numactl --show 2>/dev/null) || return 1
  policy=$(sed -n 's/^policy: *//p' <<<"$show")
  field() { sed -n "s/^$1: *//p" <<<"$show" | sed 's/ *$//'; }
  case $policy in
    default | local) echo "$policy" ;;
    bind) echo "bind $(field membind)" ;;
    interleave) echo "interleave $(field interleavemask)" ;;
    preferred) echo "preferred $(field 'preferred node')" ;;
    *) echo "numactl shows '$policy'" ;;
  esac
}

# memory_column: the cells of the binding table's memory column in $out,
# one a line, each row's read from where the title's "memory" begins.
memory_column() {
  printf '%s' "$out" | awk '
    /^ +host rank thr .* memory$/ { col = index($0, "memory"); next }
    col && /^$/ { exit }
    col && length($0) >= col { print substr($0, col) }'
}

# live WHAT NUMACTL OPTION...: two ranks of two threads under numactl
# OPTION...; the table's memory column and the document's policies are
# what numactl --show gives for the options.
live() {
  local what=$1; shift
  local want
  want=$(shown "$@") || { echo "numactl refuses $*: not tried" >&2; return; }
  JOB_PROGRAM=numactl job 2 --env OMP_NUM_THREADS 2 -- "$@" "$PINSCOPE" -v -mem
  expect_status "$what, -v -mem"
  local column
  column=$(memory_column)
  [ "$column" = "$(printf '%s\n' "$want" "$want" "$want" "$want")" ] ||
    fail "$what: the memory column is '${column//$'\n'/|}', want '$want' on 4 rows"

  JOB_PROGRAM=numactl job 2 --env OMP_NUM_THREADS 2 -- "$@" "$PINSCOPE" -json
  expect_status "$what, -json"
  local mode=${want%% *} nodes=[]
  [[ $want == *" "* ]] && nodes="[${want#* }]"
  printf '%s' "$out" | jq -e --arg mode "$mode" --argjson nodes "$nodes" --argjson mems "$mems_json" '
    (.ranks | length) == 2
    and all(.ranks[]; .mems_allowed == $mems and (.threads | length) == 2)
    and all(.ranks[].threads[]; .mempolicy == {mode: $mode, nodes: $nodes, flags: []})' >/dev/null ||
    fail "$what: the document's policies are not $mode $nodes, memory nodes $mems_json: $(printf '%s' "$out" | jq -c '[.ranks[] | {mems_allowed, p: [.threads[].mempolicy]}]')"
}

live "no numactl policy" --cpunodebind="$cpunode"
live "--membind" --membind="$node"
live "--interleave" --interleave="$node"
live "--preferred" --preferred="$node"
live "--localalloc" --localalloc

# --- far memory on the fixture host far-node0: node 1 holds CPUs 0-1, node 0
# CPUs 2-3; the job's threads run on CPUs 0 and 1.
if [ "$node" != 0 ]; then
  echo "far memory not tried: node 0 is not among this process's memory nodes ($mems)" >&2
  finish
fi
# The fixture names CPUs 0 and 1 (a job elsewhere runs outside its CPUs).
if ! cpus_allowed 0,1; then
  echo "far memory not tried: CPUs 0 and 1 are not both allowed here (allowed:$(allowed_cpus))" >&2
  finish
fi
fixture=$FIXTURES/topo/far-node0
far_env=(--cpus 0-1 --env OMP_NUM_THREADS 2 --env OMP_PLACES "{0},{1}" --env OMP_PROC_BIND close)

# far WHAT NUMACTL_OPTION WANT_LINE: one rank of two threads on CPUs 0 and 1
# under numactl NUMACTL_OPTION; the check block holds WANT_LINE alone (no
# problem when it is empty) and the document the same problems.
far() {
  local what=$1 numa=$2 line=$3
  JOB_PROGRAM=numactl job 1 "${far_env[@]}" -- "$numa" "$PINSCOPE" -json -sysroot "$fixture"
  expect_status "$what, -json"
  local host
  host=$(printf '%s' "$out" | jq -r '.hosts[0].name')
  [ "$(binding_rows)" = "$host 0 0 0"$'\n'"$host 0 1 1" ] ||
    { fail "$what: the threads don't run on CPUs 0 and 1: $(binding_rows)"; return; }
  local want=[] fix="memory where the CPUs are: numactl --localalloc (or --membind=1)"
  if [ -n "$line" ]; then
    local mode=bind
    [[ $numa == --preferred* ]] && mode=preferred
    want=$(jq -cn --arg h "$host" --arg m "$mode" --arg t "$fix" '[{kind: "far_memory", host: $h, rank: 0,
      thread_numbers: [0, 1], mode: $m, nodes: [0], cpu_nodes: [1],
      fix: {text: $t, launcher_options: [], launcher: null, command: ["numactl", "--localalloc"],
            environment: {}, per_rank: null}}]')
  fi
  printf '%s' "$out" | jq -e --argjson want "$want" '.problems == $want' >/dev/null ||
    fail "$what: problems $(printf '%s' "$out" | jq -c .problems), want $want"

  JOB_PROGRAM=numactl job 1 "${far_env[@]}" -- "$numa" "$PINSCOPE" -v -mem -check -sysroot "$fixture"
  expect_status "$what, -check"
  if [ -n "$line" ]; then
    expect_check_block "$what" "$(check_header 1)"$'\n'"  $host: ${line}"$'\n'"    fix: $fix"
  else
    expect_check_block "$what" "$(check_header 0)"
  fi
}

far "bound to node 0, CPUs on node 1" --membind=0 \
  "rank 0 threads 0-1 bind memory to node 0, their CPUs are on node 1"
far "preferring node 0, CPUs on node 1" --preferred=0 \
  "rank 0 threads 0-1 prefer memory to node 0, their CPUs are on node 1"
far "interleaved over node 0" --interleave=0 ""
far "local" --localalloc ""
finish
