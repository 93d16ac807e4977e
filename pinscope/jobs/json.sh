#!/bin/bash
# pinscope -json: standard output is one JSON document on one line and
# nothing else, read here with jq: first checked for the rules that hold in
# any job (counts agree, ranks and threads in order, cpus ascending, each
# thread's oncpu among its cpus, figures agree with the ranks), then field
# by field against the binding given by taskset. Jobs on made-up hosts run
# where namespaces are available.
. "$(dirname "$0")/common.bash"
if ! command -v jq >/dev/null; then
  echo "SKIP: jq is not installed (tools/setup.sh installs it)" >&2
  exit 77
fi
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY

allowed=$(taskset -cp $$ | sed 's/.*: //')
if ! cpus_allowed 0,1; then
  echo "SKIP: CPUs 0 and 1 are not both allowed here (allowed: $allowed)" >&2
  exit 77
fi

# What every document holds.
rules='
  .program == "pinscope" and .version == "1.0" and (.compiler | type) == "string"
  and .nprocs == (.ranks | length) and .nhosts == (.hosts | length)
  and [.ranks[].rank] == [range(.nprocs)]
  and ([.hosts[].ranks[]] | sort) == [range(.nprocs)]
  and all(.hosts[]; .ranks == (.ranks | sort))
  and all(.hosts[]; keys_unsorted == ["name", "ranks", "topology", "topology_error", "outside_cpus",
                                      "gpus", "nics"]
                    and (.topology | type) == "object" and .topology_error == null
                    and (.outside_cpus | type) == "array")
  and all(.ranks[]; keys_unsorted[6:8] == ["omp_places", "omp_proc_bind"]
                    and keys_unsorted[-4:] == ["gpus", "gpu_variable", "order", "slurm_gpus"])
  and [.ranks[].host] == ([.hosts[] | .name as $n | .ranks[] | [., $n]] | sort | map(.[1]))
  and all(.ranks[]; .nthreads == (.threads | length) and [.threads[].thread] == [range(.nthreads)]
                    and (.omp_num_threads == null or (.omp_num_threads | type) == "string"))
  and all(.ranks[].threads[]; .ncpus == (.cpus | length) and .cpus == (.cpus | unique)
                              and (.oncpu as $c | $c == -1 or any(.cpus[]; . == $c)))
  and .threads_min == ([.ranks[].nthreads] | min) and .threads_max == ([.ranks[].nthreads] | max)
  and .excess_ranks == ([.ranks[] | select(.process_threads > .nthreads)] | length)
  and (.warning == null or (.warning | test("^WARNING: [^\n]*$")))
  and (.problems | type) == "array"'

# document WHAT: $out is one line holding one JSON document that keeps the
# rules, and the job ended well.
document() {
  expect_status "$1"
  if [ "${out: -1}" != $'\n' ] || [ "$(printf '%s' "$out" | wc -l)" -ne 1 ]; then
    fail "$1: standard output is not one line"
    { printf "%s" "$out" | head -5; echo; } >&2
    return 1
  fi
  if [ "$(printf '%s' "$out" | jq -s length 2>/dev/null)" != 1 ]; then
    fail "$1: standard output is not one JSON document"
    { printf "%s" "$out" | head -c 300; echo; } >&2
    return 1
  fi
  printf '%s' "$out" | jq -e "$rules" >/dev/null || fail "$1: the document breaks the rules: $out"
}

# expect WHAT FILTER [JQ ARG...]: FILTER gives true for the document.
expect() {
  local what=$1 filter=$2; shift 2
  printf '%s' "$out" | jq -e "$@" "$filter" >/dev/null ||
    fail "$what: not $filter; document: $(printf '%s' "$out" | head -c 2000)"
}

# same_apart_from_numa A B: the documents are equal once the parts that may
# change from run to run (numa, oncpu, the process threads the MPI library
# starts) are left out.
steady='del(.numa, .ranks[].threads[].oncpu, .ranks[].process_threads, .excess_ranks, .warning)'
same_apart_from_numa() {
  [ "$(printf '%s' "$1" | jq -cS "$steady")" = "$(printf '%s' "$2" | jq -cS "$steady")" ]
}

# Three ranks on this host: ranks 0 and 1 crowd two threads each onto CPU 0
# and CPU 1, rank 2 runs on both with OMP_NUM_THREADS unset.
three=(--cpus "0 1 0,1" --env OMP_NUM_THREADS "2 2 -" --env OMP_PROC_BIND "false")
crowded='
  (.ranks[2].nthreads) as $n
  | (.problems | map(del(.fix))) == ([{kind: "crowded", host: .hosts[0].name, rank: 0, threads: 2,
                    thread_numbers: [0, 1], cpus: [0]},
                   {kind: "crowded", host: .hosts[0].name, rank: 1, threads: 2,
                    thread_numbers: [0, 1], cpus: [1]}]
                  + (if $n > 2 then [{kind: "crowded", host: .hosts[0].name, rank: 2,
                                      threads: $n, thread_numbers: [range($n)],
                                      cpus: [0, 1]}] else [] end)
                  + [{kind: "shared", host: .hosts[0].name, ranks: [0, 2], cpus: [0]},
                     {kind: "shared", host: .hosts[0].name, ranks: [1, 2], cpus: [1]}])'
job 3 "${three[@]}" -- -json
if document "three ranks"; then
  plain=$out
  expect "three ranks" '.nprocs == 3 and .nhosts == 1 and .hosts[0].ranks == [0, 1, 2]'
  expect "three ranks" '[.ranks[] | [.threads[].cpus] | unique] == [[[0]], [[1]], [[0, 1]]]'
  expect "three ranks" '[.ranks[].omp_num_threads] == ["2", "2", null]'
  expect "three ranks" '.ranks[0].nthreads == 2 and .ranks[1].nthreads == 2'
  expect "three ranks" '.numa == null'
  expect "three ranks" "$crowded"

  # Other switches change nothing but -numa's map.
  for args in "-json -v -check" "-v -numa -check -json" "-json -byrank -oncpu -split_mask -cpulist"; do
    # shellcheck disable=SC2086
    job 3 "${three[@]}" -- $args
    document "three ranks, $args" || continue
    same_apart_from_numa "$plain" "$out" || fail "$args: the document differs from -json's: $out"
    if [[ $args == *-numa* ]]; then
      expect "$args" '.numa.nodes >= 0 and (.numa.node_of_cpu | length) > 1
                      and all(.numa.node_of_cpu[]; type == "number" and . >= -1)'
    else
      expect "$args" '.numa == null'
    fi
  done
fi

# -h wins over -json.
want=$(cat "$(dirname "$0")/help.txt"; echo x) want=${want%x}
job 2 -- -json -h
expect_status "-json -h"
[ -z "$out" ] || fail "-json -h: standard output is not empty"
[ "$err" = "$want" ] || fail "-json -h: standard error is not the help text"

# A host replayed from a dump: its topology is the dump's, its allowed set
# the dump's cgroup (CPUs 1-4 of ht-adjacent's 4 cores of 2 threads).
job 2 --cpus 0 -- -json -sysroot "$FIXTURES/topo/cgroup-part"
what="-json -sysroot"
if document "$what"; then
  expect "$what" '.nhosts == 1 and .hosts[0].topology == {
    cpus: [0, 1, 2, 3, 4, 5, 6, 7], allowed_cpus: [1, 2, 3, 4],
    packages: [[0, 1, 2, 3, 4, 5, 6, 7]], cores: [[0, 1], [2, 3], [4, 5], [6, 7]],
    numa_nodes: [{node: 0, cpus: [0, 1, 2, 3, 4, 5, 6, 7], local_cpus: [0, 1, 2, 3, 4, 5, 6, 7]}]}'
  expect "$what" '.hosts[0].outside_cpus == []'
fi
[ -z "$err" ] || fail "$what: standard error is not empty: $err"

# A dump of one CPU replayed where rank 1 runs on CPU 1: the host tells it,
# the check leaves the host's cores alone, standard error has one line.
job 2 --cpus "0 1" -- -json -sysroot "$FIXTURES/topo/one-cpu"
what="-json -sysroot of a dump smaller than the job"
if document "$what"; then
  expect "$what" '.hosts[0].topology.cpus == [0] and .hosts[0].outside_cpus == [1]'
  expect "$what" '[.ranks[].threads[0].cpus] == [[0], [1]] and .problems == []'
fi
want="pinscope: $(hostname): rank 1 runs on CPU 1 outside the CPUs of -sysroot $FIXTURES/topo/one-cpu (0)"$'\n'
[ "$err" = "$want" ] || fail "$what: standard error is not the one line: $err"

# GPUs of a fixture machine, each rank given its own CUDA_VISIBLE_DEVICES.
fixture=$FIXTURES/gpu/nvidia-8gpu
job 2 --cpus 0 --env CUDA_VISIBLE_DEVICES "6 GPU-1a3c,9" --env SLURM_STEP_GPUS "6 -" \
  -- -json -sysroot "$fixture"
what="GPUs of nvidia-8gpu, -json -sysroot"
if document "$what"; then
  expect "$what" '[.hosts[0].gpus[] | .bus] == ["0000:07:00.0", "0000:0f:00.0", "0000:47:00.0",
    "0000:4e:00.0", "0000:87:00.0", "0000:90:00.0", "0000:b7:00.0", "0000:bd:00.0"]'
  expect "$what" '[.hosts[0].gpus[] | .numa_node] == [7, 7, 5, 5, 3, 3, 1, 1]'
  expect "$what" '.hosts[0].gpus[1].uuid == "GPU-1a3c9b1e-1111-2222-3333-444455556661"'
  expect "$what" '[.hosts[0].nics[] | {name, kind, numa_node}] == [
    {name: "eth0", kind: "ethernet", numa_node: 0}, {name: "mlx5_0", kind: "infiniband", numa_node: 7},
    {name: "mlx5_1", kind: "infiniband", numa_node: 3}]'
  expect "$what" '[.ranks[] | {gpus, gpu_variable, order, slurm_gpus}] == [
    {gpus: [{index: 0, bus: "0000:b7:00.0"}], gpu_variable: "CUDA_VISIBLE_DEVICES", order: "pci",
     slurm_gpus: "6"},
    {gpus: [{index: 0, bus: "0000:0f:00.0"}], gpu_variable: "CUDA_VISIBLE_DEVICES", order: "pci",
     slurm_gpus: null}]'
  expect "$what" '[.problems[] | del(.fix) | select(.kind == "gpu_unknown")] == [{kind: "gpu_unknown",
    host: .hosts[0].name, rank: 1, variable: "CUDA_VISIBLE_DEVICES", entry: "9"}]'
fi

# GPUs hidden on purpose: no GPU, the variable that hid them, and no
# problem for either rank (not unknown, nor the two ranks each seeing all
# eight GPUs); an index past the eight is still unknown.
job 3 --cpus 0 --env CUDA_VISIBLE_DEVICES "-1 NoDevFiles 8" --env OMP_NUM_THREADS 1 \
  -- -json -sysroot "$fixture"
what="GPUs hidden by CUDA_VISIBLE_DEVICES, -json -sysroot"
if document "$what"; then
  expect "$what" '[.ranks[] | {gpus, gpu_variable}] == [range(3) |
    {gpus: [], gpu_variable: "CUDA_VISIBLE_DEVICES"}]'
  expect "$what" '[.problems[] | del(.fix) | select(.kind | startswith("gpu"))] == [{kind: "gpu_unknown",
    host: .hosts[0].name, rank: 2, variable: "CUDA_VISIBLE_DEVICES", entry: "8"}]'
fi

if ! "$NAMESPACES"; then
  echo "jobs on made-up hosts left out" >&2
  finish
  exit
fi

# The job of four ranks of two threads on two made-up hosts of 8 CPUs: ranks
# 0 and 1 pin their threads to CPUs 0 and 1, ranks 2 and 3 run unbound on
# CPUs 4 to 7, or on CPUs 0 and 1 where this machine lacks CPUs 4 to 7 (and
# then share them with ranks 0 and 1).
high="[4, 5, 6, 7]" highlist=4-7
cpus_allowed 4-7 || { high="[0, 1]" highlist=0,1; }
fixture=$FIXTURES/x86_64-8c2n
four=(--hosts "node001 node002" --cpuinfo "$fixture/proc/cpuinfo"
      --nodes "$fixture/sys/devices/system/node"
      --cpus "0,1 0,1 $highlist $highlist" --env OMP_NUM_THREADS 2
      --env OMP_PLACES "{0},{1} {0},{1} - -" --env OMP_PROC_BIND "close close false false")
for args in "-json" "-json -numa -v -check"; do
  what="four ranks on two hosts, $args"
  # shellcheck disable=SC2086
  job 4 "${four[@]}" -- $args
  document "$what" || continue
  expect "$what" '.nprocs == 4 and .nhosts == 2 and .threads_min == 2 and .threads_max == 2'
  expect "$what" '[.hosts[] | {name, ranks}] == [{name: "node001", ranks: [0, 2]}, {name: "node002", ranks: [1, 3]}]'
  expect "$what" '[.ranks[].omp_places] == ["{0},{1}", "{0},{1}", null, null]'
  expect "$what" '[.ranks[].omp_proc_bind] == ["close", "close", "false", "false"]'
  expect "$what" '[.ranks[].host] == ["node001", "node002", "node001", "node002"]'
  expect "$what" 'all(.ranks[]; .omp_num_threads == "2")'
  expect "$what" "[.ranks[].threads[].cpus] == [[0], [1], [0], [1], $high, $high, $high, $high]"
  expect "$what" '[.ranks[0, 1].threads[] | .oncpu] == [0, 1, 0, 1]'
  if [ "$highlist" = 4-7 ]; then
    expect "$what" '.problems == []'
  else
    expect "$what" '(.problems | map(del(.fix))) == [
      {kind: "shared", host: "node001", ranks: [0, 2], cpus: [0, 1]},
      {kind: "shared", host: "node002", ranks: [1, 3], cpus: [0, 1]}]'
  fi
  if [[ $args == *-numa* ]]; then
    expect "$what" '.numa == {nodes: 2, node_of_cpu: [0, 0, 0, 0, 1, 1, 1, 1]}'
  else
    expect "$what" '.numa == null'
  fi
done

# Bytes that are not UTF-8 in the host name, set straight into the kernel
# (hostname(1) turns such names down), and in OMP_NUM_THREADS; a host whose
# CPUs no node lists. LLVM's libomp (14) stops on such an OMP_NUM_THREADS at
# the first parallel region, so under it the text is a valid one.
fixture=$FIXTURES/x86_64-4c0n
omp=$'2\xe2\x82' ompwant='2\ufffd'
if ldd "$PINSCOPE" | grep -q 'libomp\.so'; then
  echo "not run with libomp: OMP_NUM_THREADS with bytes that are not UTF-8" >&2
  omp=2 ompwant=2
fi
run "$LAUNCH" 2 unshare --uts /bin/bash -c \
  'printf %s "$1" >/proc/sys/kernel/hostname && shift && exec "$@"' named $'n\xff1' \
  "$RANKENV" --cpuinfo "$fixture/proc/cpuinfo" --nodes "$fixture/sys/devices/system/node" \
  --cpus 0 --env OMP_NUM_THREADS "$omp" -- "$PINSCOPE" -json -numa
what="bytes that are not UTF-8"
if document "$what"; then
  expect "$what" '[.hosts[] | {name, ranks}] == [{name: "n\ufffd1", ranks: [0, 1]}]'
  expect "$what" "[.ranks[].omp_num_threads] == [\"$ompwant\", \"$ompwant\"]"
  expect "$what" '.numa == {nodes: 0, node_of_cpu: [-1, -1, -1, -1]}'
  expect "$what" '(.problems[-1] | del(.fix)) == {kind: "shared", host: "n\ufffd1", ranks: [0, 1], cpus: [0]}'
fi
finish
