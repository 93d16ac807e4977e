#!/bin/bash
# The whole report of a job of four ranks of two threads on two made-up
# hosts of 8 CPUs (ranks 0 and 2 on node001): ranks 0 and 1 pin their
# threads to CPUs 0 and 1, ranks 2 and 3 run unbound on CPUs 4 to 7, or on
# CPUs 0 and 1 where this machine lacks CPUs 4 to 7. Compared whole under
# -v, -v -byrank and -v -oncpu -split_mask, and without -v; then the forms
# of a job of one rank.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY

# expand LIST: a CPU list such as 0-2,5 as " 0 1 2 5 ".
expand() {
  local part cpus=" "
  IFS=, read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do cpus+="$c "; done
  done
  printf '%s' "$cpus"
}
allowed=$(expand "$(taskset -cp $$ | sed 's/.*: //')")
if [[ $allowed != *" 0 "* || $allowed != *" 1 "* ]]; then
  echo "SKIP: CPUs 0 and 1 are not both allowed here (allowed:$allowed)" >&2
  exit 77
fi
high="4-7" highmask="....1111" highcpus=4
for c in 4 5 6 7; do
  [[ $allowed == *" $c "* ]] || { high="0,1" highmask="11......" highcpus=2; }
done
echo "ranks 2 and 3 run on CPUs $high"

fixture=$FIXTURES/x86_64-8c2n
four=(--hosts "node001 node002" --cpuinfo "$fixture/proc/cpuinfo"
      --nodes "$fixture/sys/devices/system/node"
      --cpus "0,1 0,1 $high $high" --env OMP_NUM_THREADS 2
      --env OMP_PLACES "{0},{1} {0},{1} - -" --env OMP_PROC_BIND "close close false false")

# report_with_warning WHAT NPROCS NHOSTS HEAD TAIL: the report after the
# banner is HEAD, at most one warning line, then TAIL. Whether ranks hold
# more threads than OpenMP threads is the MPI library's doing, so the
# warning is checked by its form and its rule: with N ranks in excess it
# shows only when N passes the host count (any N on one host).
report_with_warning() {
  local what=$1 nprocs=$2 nhosts=$3 head=$4 tail=$5 got rest warning=""
  got=$(report_after_banner; echo x) got=${got%x}
  if [ "${got:0:${#head}}" != "$head" ]; then
    fail "$what: report opens differently"
    diff <(printf '%s' "$head") <(printf '%s' "${got:0:${#head}}") >&2
    return
  fi
  rest=${got:${#head}}
  if [[ $rest == WARNING:* ]]; then
    warning=${rest%%$'\n'*}
    rest=${rest#*$'\n'}
    if [ "$nprocs" -eq 1 ]; then
      [ "$warning" = "WARNING: There are more threads than OpenMP threads" ] ||
        fail "$what: warning '$warning'"
    elif [[ $warning =~ ^WARNING:\ ([0-9]+)\ ranks\ had\ more\ threads\ per\ process\ than\ OpenMP\ threads$ ]]; then
      local n=${BASH_REMATCH[1]} least=$((nhosts == 1 ? 1 : nhosts + 1))
      [ "$n" -ge "$least" ] && [ "$n" -le "$nprocs" ] ||
        fail "$what: warning of $n ranks in excess on $nhosts hosts"
    else
      fail "$what: warning '$warning'"
    fi
  fi
  echo "$what: ${warning:-no warning}"
  if [ "$rest" != "$tail" ]; then
    fail "$what: report ends differently"
    diff <(printf '%s' "$tail") <(printf '%s' "$rest") >&2
  fi
}

summary=$'There are 4 MPI Processes on 2 hosts\n\n    Host Ranks...\n node001 0 2\n node002 1 3\n\n'
summary+=$'Each MPI process has 2 OpenMP threads\nOMP_NUM_THREADS was set to 2\n'
pad=$(printf '%*s' $((8 - ${#highcpus})) '')  # " %2d cpus" of the unbound ranks
hi=" $highcpus cpus $highmask"

job 4 "${four[@]}" -- -v
expect_status "-v"
report_with_warning "-v" 4 2 "$summary" "
                   ---binding------
    host rank thr  pinning mask
 node001    0   0   cpu  0 1.......
                1   cpu  1 .1......
            2   0  $hi
                1  $hi
 node002    1   0   cpu  0 1.......
                1   cpu  1 .1......
            3   0  $hi
                1  $hi

"

job 4 "${four[@]}" -- -v -byrank
expect_status "-v -byrank"
report_with_warning "-v -byrank" 4 2 "$summary" "
                   ---binding------
    host rank thr  pinning mask
 node001    0   0   cpu  0 1.......
                1   cpu  1 .1......
 node002    1   0   cpu  0 1.......
                1   cpu  1 .1......
 node001    2   0  $hi
                1  $hi
 node002    3   0  $hi
                1  $hi

"

# Under -oncpu the CPU an unbound thread ran on may be any of its own: each
# such cell is checked against the allowed CPUs, then shown as "X".
job 4 "${four[@]}" -- -v -oncpu -split_mask
expect_status "-v -oncpu -split_mask"
highset=$(expand "$high") checked=""
while IFS= read -r line; do
  if [[ $line == *" cpus "* ]]; then
    cpu=${line:18:6} cpu=${cpu// /}
    [[ $highset == *" $cpu "* ]] || fail "-oncpu: a thread of CPUs $high ran on '$cpu': $line"
    line="${line:0:18}     X${line:24}"
  fi
  checked+="$line"$'\n'
done < <(printf '%s' "$out")
out=$checked
h1=${highmask:0:4} h2=${highmask:4}
report_with_warning "-v -oncpu -split_mask" 4 2 "$summary" "
                         ---binding--
    host rank thr on-cpu pinning mask
 node001    0   0      0  cpu  0 1...
                                 ....
                1      1  cpu  1 .1..
                                 ....
            2   0      X  $highcpus cpus $h1
                                 $h2
                1      X  $highcpus cpus $h1
                                 $h2
 node002    1   0      0  cpu  0 1...
                                 ....
                1      1  cpu  1 .1..
                                 ....
            3   0      X  $highcpus cpus $h1
                                 $h2
                1      X  $highcpus cpus $h1
                                 $h2

"

job 4 "${four[@]}" --
expect_status "no -v"
report_with_warning "no -v" 4 2 \
  $'There are 4 MPI Processes on 2 hosts with 2 ranks per host\n'$'Each MPI process has 2 OpenMP threads\nOMP_NUM_THREADS was set to 2\n' ""

# A job of one rank: the single-rank summary lines and warning.
job 1 --hosts solo --cpuinfo "$fixture/proc/cpuinfo" --nodes "$fixture/sys/devices/system/node" \
  --cpus 1 --env OMP_NUM_THREADS 3 -- -v
expect_status "one rank"
report_with_warning "one rank" 1 1 \
  $'There is one MPI rank running on host solo\nThere are 3 OpenMP threads\nOMP_NUM_THREADS was set to 3\n' "
                ---binding------
 host rank thr  pinning mask
 solo    0   0   cpu  1 .1......
             1   cpu  1 .1......
             2   cpu  1 .1......

"
finish
