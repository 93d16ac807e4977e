#!/bin/bash
# Reports that carry long texts from ranks above 0: masks of 128 CPUs from a
# fixture host, OMP_NUM_THREADS texts of more than 19 characters, and ranks
# of different team sizes and texts. Threads are bound to CPUs 0 and 1 only.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY

allowed=" $(taskset -cp $$ | sed 's/.*: //;s/,/ /g') "
if ! taskset -c 0,1 true 2>/dev/null; then
  echo "SKIP: CPUs 0 and 1 can't both be used here ($allowed)" >&2
  exit 77
fi

# report_is WHAT WANT: the report after the banner, apart from a warning
# line (its rule is checked by report.sh and the unit tests), is WANT.
report_is() {
  local got
  got=$(report_after_banner | grep -v '^WARNING: '; echo x) got=${got%x}
  if [ "$got" != "$2" ]; then
    fail "$1"
    diff <(printf '%s' "$2") <(printf '%s' "$got") >&2
  fi
}

big=$FIXTURES/x86_64-128c2n
host128=(--cpuinfo "$big/proc/cpuinfo" --nodes "$big/sys/devices/system/node")
dots() { printf '.%.0s' $(seq "$1"); }
m0="1$(dots 127)" m1=".1$(dots 126)" m01="11$(dots 126)"
long="2,1,1,1,1,1,1,1,1,1,1,1"  # 23 characters

# Four ranks of 3, 1, 2 and 2 threads with their own texts, one of them
# long, on a host of 128 CPUs: every mask travels with 129 elements.
varied=(--hosts wide "${host128[@]}" --cpus "0 1 0,1 1"
        --env OMP_NUM_THREADS "3 1 $long 2")
head=$'There are 4 MPI Processes on 1 hosts\n\n Host Ranks...\n wide 0 1 2 3\n\n'
head+=$'Each MPI process has a number of OpenMP threads varying from 1 to 3\n'
head+=$'OMP_NUM_THREADS varied per process (set to 3 on rank 0)\n'

job 4 "${varied[@]}" -- -v
expect_status "128 CPUs, varied teams"
report_is "128 CPUs, varied teams" "$head
                ---binding$(printf -- '-%.0s' $(seq 126))
 host rank thr  pinning mask
 wide    0   0   cpu  0 $m0
             1   cpu  0 $m0
             2   cpu  0 $m0
         1   0   cpu  1 $m1
         2   0   2 cpus $m01
             1   2 cpus $m01
         3   0   cpu  1 $m1
             1   cpu  1 $m1

"

split() { printf '%s\n%24s%s' "${1:0:64}" "" "${1:64}"; }
job 4 "${varied[@]}" -- -v -byrank -split_mask
expect_status "128 CPUs, varied teams, -byrank -split_mask"
report_is "128 CPUs, varied teams, -byrank -split_mask" "$head
                ---binding$(printf -- '-%.0s' $(seq 62))
 host rank thr  pinning mask
 wide    0   0   cpu  0 $(split "$m0")
             1   cpu  0 $(split "$m0")
             2   cpu  0 $(split "$m0")
         1   0   cpu  1 $(split "$m1")
         2   0   2 cpus $(split "$m01")
             1   2 cpus $(split "$m01")
         3   0   cpu  1 $(split "$m1")
             1   cpu  1 $(split "$m1")

"

# The same long text on every rank: equal to rank 0's only when it arrived
# whole.
job 3 --hosts "h1 h2 h2" --cpus "0,1" --env OMP_NUM_THREADS "$long" --
expect_status "a long text on every rank"
report_is "a long text on every rank" \
  $'There are 3 MPI Processes on 2 hosts\n  the number of ranks per host varied between 1 and 2\n\n'"Each MPI process has 2 OpenMP threads
OMP_NUM_THREADS was set to $long
"

# No OMP_NUM_THREADS on the ranks above 0: they send "undefined".
job 3 --hosts h --cpus "0,1" --env OMP_NUM_THREADS "- - -" --
expect_status "unset everywhere"
report_is "unset everywhere" $'There are 3 MPI Processes on 1 hosts with 3 ranks per host\n'"Each MPI process has 2 OpenMP threads
OMP_NUM_THREADS was set to undefined
"
job 3 --hosts h --cpus "0,1" --env OMP_NUM_THREADS "2 - 2" --
expect_status "unset on rank 1"
report_is "unset on rank 1" $'There are 3 MPI Processes on 1 hosts with 3 ranks per host\n'"Each MPI process has 2 OpenMP threads
OMP_NUM_THREADS varied per process (set to 2 on rank 0)
"
finish
