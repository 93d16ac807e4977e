#!/bin/bash
# The sampling step in a one-rank job with pinned threads: every record's
# mask and ncpus, as sets, against the OpenMP runtime's own display of the
# thread's CPUs, and oncpu against the one CPU of a thread pinned to one.
# Pins to CPUs 0 and 1 only.
. "$(dirname "$0")/common.bash"
: "${SAMPLE_DRIVER:?set by CTest}"
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC OMP_DISPLAY_AFFINITY \
  OMP_AFFINITY_FORMAT GOMP_CPU_AFFINITY KMP_AFFINITY

allowed=$(allowed_cpus)
if [[ $allowed != *" 0 "* || $allowed != *" 1 "* ]]; then
  echo "SKIP: CPUs 0 and 1 are not both allowed here (allowed:$allowed)" >&2
  exit 77
fi

# drive [RANKENV OPTION...] -- [DRIVER ARG...]: the driver as a one-rank
# job, with the runtime's affinity display on; $out, $err and $status.
drive() {
  JOB_PROGRAM=$SAMPLE_DRIVER job 1 --env OMP_DISPLAY_AFFINITY TRUE \
    --env OMP_AFFINITY_FORMAT "affinity:%n:%A" "$@"
}

# check WHAT NTHREADS OMPTEXT CHARS [CPUS]: the records of the last drive.
# NTHREADS records, in order, OMP_NUM_THREADS shown as OMPTEXT; each mask
# draws CHARS[c] for an allowed CPU c ("1" for all when CHARS is empty) and
# its set is the runtime's display for the thread, or CPUS where the runtime
# shows none (a team of one thread).
check() {
  local what=$1 nthreads=$2 omptext=$3 chars=$4 cpus=${5:-}
  if [ "$status" -ne 0 ]; then
    fail "$what: exit status $status"; printf '%s\n' "$err" | head -20 >&2; return
  fi
  local head numcpus maxmasklen longest=0 t=0
  head=$(grep '^rank 0 nthreads' <<<"$out")
  read -r _ _ _ n _ proc _ text _ numcpus _ maxmasklen _ <<<"$head"
  [ "$n" = "$nthreads" ] || fail "$what: nthreads $n, want $nthreads"
  [ "$text" = "[$omptext]" ] || fail "$what: omp_num_threads $text, want [$omptext]"
  [ "$proc" -ge "$n" ] || fail "$what: proc_threads $proc below nthreads $n"
  local line thread oncpu ncpus mask
  while read -r _ _ _ thread _ oncpu _ ncpus _ mask; do
    [ "$thread" = "$t" ] || fail "$what: record $t holds thread $thread"
    local want=$cpus shown
    if [ "$nthreads" -gt 1 ]; then
      # libgomp shows it on standard error, LLVM's libomp on standard output.
      shown=$(grep "^affinity:$thread:" <<<"$err"$'\n'"$out" | tail -1)
      [ -n "$shown" ] || { fail "$what: no display of thread $thread"; continue; }
      want=$(expand "${shown##*:}")
    fi
    local got=() c
    for ((c = 0; c < ${#mask}; c++)); do
      local ch=${mask:c:1}
      [ "$ch" = . ] && continue
      got+=("$c")
      local wantch=1
      [ -n "$chars" ] && wantch=${chars:c:1}
      [ "$ch" = "$wantch" ] || fail "$what: thread $thread draws CPU $c as '$ch', want '$wantch'"
    done
    [ "${got[*]}" = "$want" ] || fail "$what: thread $thread mask $mask shows {${got[*]}}, runtime {$want}"
    [ "$ncpus" = "${#got[@]}" ] || fail "$what: thread $thread ncpus $ncpus for {${got[*]}}"
    if [ "${#got[@]}" -eq 1 ]; then
      [ "$oncpu" = "${got[0]}" ] || fail "$what: thread $thread pinned to ${got[0]} ran on $oncpu"
    else
      [[ " ${got[*]} " == *" $oncpu "* ]] || fail "$what: thread $thread ran on $oncpu, outside {${got[*]}}"
    fi
    local last=${got[${#got[@]} - 1]:--1} len=$numcpus
    [ $((last + 1)) -gt "$len" ] && len=$((last + 1))
    [ "${#mask}" -eq "$len" ] || fail "$what: thread $thread mask of ${#mask} characters, want $len"
    [ "${#mask}" -gt "$longest" ] && longest=${#mask}
    t=$((t + 1))
  done < <(grep '^rank 0 thread' <<<"$out")
  [ "$t" = "$nthreads" ] || fail "$what: $t records for $nthreads threads"
  [ "$maxmasklen" = "$longest" ] || fail "$what: maxmasklen $maxmasklen, longest mask $longest"
}

places=(--env OMP_PLACES "{0},{1}" --env OMP_PROC_BIND close)

drive "${places[@]}" --env OMP_NUM_THREADS 2 --
check "one thread on each of CPUs 0 and 1" 2 2 ""

drive "${places[@]}" --env OMP_NUM_THREADS 4 --
check "four threads on two places" 4 4 ""

drive "${places[@]}" --env OMP_NUM_THREADS "3,2" --
check "a list in OMP_NUM_THREADS" 3 "3,2" ""

drive --cpus 0,1 --env OMP_PROC_BIND false --env OMP_NUM_THREADS 3 --
check "unbound threads of a taskset" 3 3 ""

drive --cpus 1 --env OMP_NUM_THREADS 1 --
check "one thread, taskset to CPU 1" 1 1 "" "1"

drive --cpus 0,1 --env OMP_NUM_THREADS - --
check "OMP_NUM_THREADS unset" 2 undefined ""

# LLVM's libomp (14) stops on an assertion of its own at the first parallel
# region when OMP_NUM_THREADS is set but empty; libgomp takes its default team.
if ldd "$SAMPLE_DRIVER" | grep -q 'libomp\.so'; then
  echo "not run with libomp: OMP_NUM_THREADS empty" >&2
else
  drive --cpus 0 --env OMP_NUM_THREADS "" --
  check "OMP_NUM_THREADS empty" 1 "" "" "0"
fi

if "$NAMESPACES" 2>/dev/null; then
  host() { echo --cpuinfo "$FIXTURES/$1/proc/cpuinfo" --nodes "$FIXTURES/$1/sys/devices/system/node"; }
  # CPUs 0 and 1 lie on node 0 of the 8-CPU host: masks of 8 node characters.
  # shellcheck disable=SC2046
  drive $(host x86_64-8c2n) "${places[@]}" --env OMP_NUM_THREADS 2 -- -numa
  check "-numa on x86_64-8c2n" 2 2 "00"
  grep -q '^show_numa =1, numa_nodes 2$' <<<"$out" || fail "-numa on x86_64-8c2n: no map line"
  # One CPU, on node 0: CPU 0 draws its node, CPU 1 lies beyond the map
  # and shows "/".
  # shellcheck disable=SC2046
  drive $(host x86_64-1c1n) "${places[@]}" --env OMP_NUM_THREADS 2 -- -numa
  check "-numa on x86_64-1c1n" 2 2 "0/"
  # No node map among node0 to node63: the display is off again, plain
  # masks of 4 characters.
  # shellcheck disable=SC2046
  drive $(host x86_64-4c0n) "${places[@]}" --env OMP_NUM_THREADS 2 -- -numa
  check "-numa on x86_64-4c0n" 2 2 ""
else
  echo "namespaces unavailable: fixture hosts not tried" >&2
fi
finish
