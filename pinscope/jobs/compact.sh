#!/bin/bash
# Folded reports of jobs on several made-up hosts: -v -compact folds hosts
# of the same pinning under the first of them, with and without -cpulist,
# leaves the table under -byrank whole, and -cpulist on hosts of 4096 CPUs
# shows short lists. Threads are bound to CPUs 0 and 1 only.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY

if ! cpus_allowed 0,1; then
  echo "SKIP: CPUs 0 and 1 can't both be used here" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpuinfo 8 >"$work/cpus8"
cpuinfo 4096 >"$work/cpus4096"

# report_is WHAT WANT: the report after the banner, apart from a warning
# line (its rule is checked by the job cases and the unit tests), is WANT.
report_is() {
  local got
  got=$(report_after_banner | grep -v '^WARNING: '; echo x) got=${got%x}
  if [ "$got" != "$2" ]; then
    fail "$1"
    diff <(printf '%s' "$2") <(printf '%s' "$got") >&2
  fi
}

# Six ranks of one thread on three hosts of 8 CPUs, rank r on host r mod 3:
# the first rank of each host on CPU 0, the second on CPU 1. One layout.
three=(--hosts "node001 node002 node003" --cpuinfo "$work/cpus8" --cpus "0 0 0 1 1 1"
       --env OMP_NUM_THREADS 1)
job 6 "${three[@]}" -- -v -compact
expect_status "three hosts alike"
report_is "three hosts alike" "There are 6 MPI Processes on 3 hosts

    Host Ranks...
 node001 0,3
 node002 1,4
 node003 2,5

Each MPI process has 1 OpenMP threads
OMP_NUM_THREADS was set to 1

                   ---binding------
    host rank thr  pinning mask
 node001    0   0   cpu  0 1.......
            3   0   cpu  1 .1......
  same binding on: node[002-003]

"

# Eight ranks of two threads on four hosts, rank r on host r mod 4: the
# even ranks (on node001 and node003) pin their threads to CPU 0 and CPU 1,
# the odd ones (on node002 and node004) leave them both on CPUs 0-1.
mixed=(--hosts "node001 node002 node003 node004" --cpus "0,1" --env OMP_NUM_THREADS 2
       --env OMP_PLACES "{0},{1} -" --env OMP_PROC_BIND "close false")
mixed_head="There are 8 MPI Processes on 4 hosts

    Host Ranks...
 node001 0,4
 node002 1,5
 node003 2,6
 node004 3,7

Each MPI process has 2 OpenMP threads
OMP_NUM_THREADS was set to 2
"
job 8 "${mixed[@]}" -- -v -compact -cpulist
expect_status "two classes"
report_is "two classes" "$mixed_head
                   ---binding--
    host rank thr  pinning mask
 node001    0   0   cpu  0 0
                1   cpu  1 1
            4   0   cpu  0 0
                1   cpu  1 1
  same binding on: node003
 node002    1   0   2 cpus 0-1
                1   2 cpus 0-1
            5   0   2 cpus 0-1
                1   2 cpus 0-1
  same binding on: node004

"

job 8 "${mixed[@]}" -- -v -compact -byrank -cpulist
expect_status "-byrank"
byrank="
                   ---binding--
    host rank thr  pinning mask"
for r in 0 1 2 3 4 5 6 7; do
  if [ $((r % 2)) -eq 0 ]; then
    byrank+=$(printf '\n node%03d %4d   0   cpu  0 0\n                1   cpu  1 1' $((r % 4 + 1)) "$r")
  else
    byrank+=$(printf '\n node%03d %4d   0   2 cpus 0-1\n                1   2 cpus 0-1' $((r % 4 + 1)) "$r")
  fi
done
report_is "-byrank" "$mixed_head$byrank

"

# Hosts of 4096 CPUs: lists where masks would be 4096 characters wide, and
# -split_mask without effect.
wide=(--hosts "big1 big2" --cpuinfo "$work/cpus4096" --cpus "0 0 0,1 0,1" --env OMP_NUM_THREADS 2)
# wide_head SEPARATOR: the report's head, the ranks of a host joined by
# SEPARATOR.
wide_head() {
  printf 'There are 4 MPI Processes on 2 hosts\n\n Host Ranks...\n big1 0%s2\n big2 1%s3\n\n' "$1" "$1"
  printf 'Each MPI process has 2 OpenMP threads\nOMP_NUM_THREADS was set to 2\n'
}
for args in "-v -cpulist" "-v -cpulist -split_mask"; do
  # shellcheck disable=SC2086
  job 4 "${wide[@]}" -- $args
  expect_status "4096 CPUs, $args"
  report_is "4096 CPUs, $args" "$(wide_head " ")

                ---binding--
 host rank thr  pinning mask
 big1    0   0   cpu  0 0
             1   cpu  0 0
         2   0   2 cpus 0-1
             1   2 cpus 0-1
 big2    1   0   cpu  0 0
             1   cpu  0 0
         3   0   2 cpus 0-1
             1   2 cpus 0-1

"
done
job 4 "${wide[@]}" -- -v -cpulist -compact
expect_status "4096 CPUs, -compact"
report_is "4096 CPUs, -compact" "$(wide_head ",")

                ---binding--
 host rank thr  pinning mask
 big1    0   0   cpu  0 0
             1   cpu  0 0
         2   0   2 cpus 0-1
             1   2 cpus 0-1
  same binding on: big2

"
finish
