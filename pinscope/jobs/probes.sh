#!/bin/bash
# The NUMA map lines of "-numa" on fixture hosts: each rank sees a fixture's
# /proc/cpuinfo and node folder in a mount namespace of its own. Rank 0's
# lines follow the host summary at once; other ranks print none.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77

# on FIXTURE...: rankenv options that show rank r the r-th fixture (cycled).
on() {
  local cpuinfo="" nodes="" f
  for f in "$@"; do
    cpuinfo+="$FIXTURES/$f/proc/cpuinfo "
    nodes+="$FIXTURES/$f/sys/devices/system/node "
  done
  opts=(--cpuinfo "$cpuinfo" --nodes "$nodes")
}

# numa_lines SHOW NODES NODE...: the lines for the CPUs' nodes in order.
numa_lines() {
  local show=$1 nodes=$2 cpu=0 node; shift 2
  for node in "$@"; do printf 'cpu %d, node %d\n' $cpu "$node"; cpu=$((cpu + 1)); done
  printf 'show_numa =%d, numa_nodes %d\n' "$show" "$nodes"
}

solo=$'There is one MPI rank running on host solo\n'
declare -A want=(
  [x86_64-8c2n]=$(numa_lines 1 2 0 0 0 0 1 1 1 1)
  [x86_64-40c2n]=$(numa_lines 1 2 $(printf '0 %.0s' {1..32}) $(printf '1 %.0s' {1..8}))
  [x86_64-128c2n]=$(numa_lines 1 2 $(printf '0 %.0s' {1..64}) $(printf '1 %.0s' {1..64}))
  [x86_64-8c3n-gap]=$(numa_lines 1 2 0 0 1 1 -1 -1 -1 -1)
  [x86_64-4c0n]=$(numa_lines 0 0 -1 -1 -1 -1)
  [x86_64-1c1n]=$(numa_lines 1 1)
)
for f in "${!want[@]}"; do
  on "$f"
  job 1 --hosts solo "${opts[@]}" -- -numa
  expect_status "$f"
  expect_prefix "$f, -numa" "$solo${want[$f]}"$'\n'
done

# Only rank 0 reads the switches: rank 1, on a host without node maps, would
# print "show_numa =0" lines of its own if it had the display on.
on x86_64-8c2n x86_64-4c0n
job 2 --hosts "a b" "${opts[@]}" -- -numa
expect_status "two hosts"
expect_prefix "two hosts, -numa" \
  $'There are 2 MPI Processes on 2 hosts with 1 ranks per host\n'"${want[x86_64-8c2n]}"$'\n'
[ "$(grep -c '^show_numa' <<<"$out")" -eq 1 ] || fail "two hosts: more than rank 0's map lines"

# Without the switch no map is made or printed.
on x86_64-8c2n
job 1 --hosts solo "${opts[@]}" -- -v
expect_status "no -numa"
grep -qE '^(cpu [0-9]+, node|show_numa)' <<<"$out" && fail "no -numa: map lines printed"
finish
