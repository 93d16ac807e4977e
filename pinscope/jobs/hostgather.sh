#!/bin/bash
# The gather by hosts of our own switches, on made-up hosts whose ranks are
# interleaved: every rank's record reaches its own place in the report
# (each rank's variables, thread count and CPUs are its own), each host's
# topology is read from its own files, a host whose ranks see different
# files keeps its lowest rank's, and a topology no rank can load is told
# for every host.
. "$(dirname "$0")/common.bash"
command -v jq >/dev/null || { echo "SKIP: jq is not installed (tools/setup.sh installs it)" >&2; exit 77; }
"$NAMESPACES" || exit 77
need_cpus 2
c0=${job_cpus[0]} c1=${job_cpus[1]}
unset OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY

# Seven ranks over three hosts, rank r on host r mod 3; every rank has its
# own OMP_PLACES, and its thread count and CPUs cycle apart from its host.
seven=(--hosts "a b c" --env OMP_PLACES "p0 p1 p2 p3 p4 p5 p6" --env OMP_NUM_THREADS "1 2 3 1"
       --cpus "$c0 $c1 $c0,$c1")
for args in "-json" "-json -cpulist -compact -v -mem"; do
  what="seven ranks on three hosts, $args"
  # shellcheck disable=SC2086
  job 7 "${seven[@]}" -- $args
  expect_status "$what"
  # (Each rank's CPUs are those of all its threads: LLVM's libomp binds
  # its threads one CPU each where OMP_PLACES cannot be read, libgomp
  # leaves them the rank's set.)
  got=$(jq -c '[.hosts[] | {name, ranks}], [.ranks[] | [.rank, .host, .omp_places, .nthreads,
               ([.threads[].cpus[]] | unique)]]' <<<"$out") || { fail "$what: no JSON: $out"; continue; }
  want='[{"name":"a","ranks":[0,3,6]},{"name":"b","ranks":[1,4]},{"name":"c","ranks":[2,5]}]'
  want+=$'\n'"[[0,\"a\",\"p0\",1,[$c0]],[1,\"b\",\"p1\",2,[$c1]],"
  want+="[2,\"c\",\"p2\",3,[$c0,$c1]],[3,\"a\",\"p3\",1,[$c0]],"
  want+="[4,\"b\",\"p4\",1,[$c1]],[5,\"c\",\"p5\",2,[$c0,$c1]],"
  want+="[6,\"a\",\"p6\",3,[$c0]]]"
  [ "$got" = "$want" ] || fail "$what: $(diff <(echo "$want") <(echo "$got"))"
done

# Host topologies from node folders bound per rank: a's ranks 0 and 2 see
# two and three nodes, b's ranks 1 and 3 one. a keeps rank 0's.
nodes() { echo "$FIXTURES/$1/sys/devices/system/node"; }
job 4 --hosts "a b" --nodes "$(nodes x86_64-8c2n) $(nodes x86_64-1c1n) $(nodes x86_64-8c3n-gap) $(nodes x86_64-1c1n)" \
  -- -json -topology
expect_status "hosts of their own nodes"
got=$(jq -c '[.hosts[] | [.name, [.topology.numa_nodes[].node]]]' <<<"$out")
[ "$got" = '[["a",[0,1]],["b",[0]]]' ] || fail "hosts of their own nodes: $got"

# A dump hwloc cannot load: every host tells why, for its ranks.
job 4 --hosts "a b" -- -json -sysroot "$FIXTURES/cpuinfo-only"
expect_status "a topology not loaded"
got=$(jq -c '[.hosts[] | [.name, .ranks, .topology, (.topology_error | type)]]' <<<"$out")
[ "$got" = '[["a",[0,2],null,"string"],["b",[1,3],null,"string"]]' ] || fail "a topology not loaded: $got"
finish
