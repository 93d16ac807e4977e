#!/bin/bash
# The memory-policy probe live: jobs of two ranks of three OpenMP threads,
# each rank started under numactl, every thread's policy as the probe reads
# it against numactl's own --show of that policy; then threads that set
# their own policy while the others keep the one they inherited. Uses the
# first node of this process's memory nodes only.
. "$(dirname "$0")/common.bash"
: "${MEMPOLICY_DRIVER:?set by CTest}"
unset OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY

need_tools numactl
need_membind

# listform N...: the numbers as a node list ("0 1 2 5" is "0-2,5").
listform() {
  local out="" first="" last="" n
  for n in "$@"; do
    if [ -n "$last" ] && [ "$n" -eq $((last + 1)) ]; then last=$n; continue; fi
    [ -n "$first" ] && out+=,$([ "$first" = "$last" ] && echo "$first" || echo "$first-$last")
    first=$n last=$n
  done
  [ -n "$first" ] && out+=,$([ "$first" = "$last" ] && echo "$first" || echo "$first-$last")
  echo "${out#,}"
}

# shown OPTION...: the policy numactl --show reports under numactl OPTION...,
# as the driver prints it: "flags FLAGS mempolicy TEXT". Fails when numactl
# refuses the options.
shown() {
  local show policy flags=- names=(default preferred bind interleave local preferred-many)
  show=$(numactl "$@" numactl --show 2>/dev/null) || return 1
  field() { sed -n "s/^$1: *//p" <<<"$show"; }
  policy=$(field policy)
  # numactl shows a mode with mode flags as its number.
  if [[ $policy =~ ^\[([0-9]+)\]$ ]]; then
    local n=${BASH_REMATCH[1]} f=()
    ((n & 1 << 15)) && f+=(static_nodes)
    ((n & 1 << 14)) && f+=(relative_nodes)
    ((n & 1 << 13)) && f+=(numa_balancing)
    policy=${names[n & ~0xe000]:-[$n]}
    flags=$(IFS=,; echo "${f[*]}")
  fi
  local text
  # The node fields are lists of blank-separated numbers, one argument each.
  # shellcheck disable=SC2046
  case $policy in
    default | local) text=$policy ;;
    bind) text="bind $(listform $(field membind))" ;;
    interleave) text="interleave $(listform $(field interleavemask))" ;;
    preferred) text="preferred $(field 'preferred node' | cut -d' ' -f1)" ;;
    preferred-many) text="preferred_many $(listform $(field preferred))" ;;
    *) text="numactl shows '$policy'" ;;
  esac
  echo "flags $flags mempolicy $text"
}

# drive WHAT [THREAD WANT]... -- NUMACTL OPTION... [-- DRIVER ARG...]: the
# driver as a job of two ranks of three threads under numactl OPTION...;
# every thread's line shows the policy numactl --show gives under the same
# options, except THREAD's, which shows WANT.
drive() {
  local what=$1; shift
  local -A special=()
  while [ "$1" != -- ]; do special[$1]=$2; shift 2; done
  shift
  local numa=() args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do numa+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  args=("$@")
  local want
  want=$(shown "${numa[@]}") || { echo "numactl refuses ${numa[*]}: not tried" >&2; return; }
  JOB_PROGRAM=numactl job 2 --env OMP_NUM_THREADS 3 -- "${numa[@]}" "$MEMPOLICY_DRIVER" "${args[@]+"${args[@]}"}"
  if [ "$status" -ne 0 ]; then
    fail "$what: exit status $status"; printf '%s\n' "$err" | head -20 >&2; return
  fi
  local r t line expect
  for r in 0 1; do
    line=$(grep "^rank $r mems_allowed " <<<"$out")
    [ "$line" = "rank $r mems_allowed $mems" ] || fail "$what: '$line', want mems_allowed $mems"
    for t in 0 1 2; do
      line=$(grep "^rank $r thread $t " <<<"$out")
      expect="rank $r thread $t ${special[$t]:-$want}"
      [ "$line" = "$expect" ] || fail "$what: '$line', want '$expect'"
    done
  done
  [ "$(grep -c '^rank ' <<<"$out")" -eq 8 ] || fail "$what: $(grep -c '^rank ' <<<"$out") lines, want 8"
}

drive "no numactl policy" -- --cpunodebind="$cpunode"
drive "--membind" -- --membind="$node"
drive "--interleave" -- --interleave="$node"
drive "--preferred" -- --preferred="$node"
drive "--localalloc" -- --localalloc
drive "--balancing --membind: the flag apart" -- --balancing --membind="$node"
drive "--preferred-many" -- --preferred-many="$node"

# A thread that sets its own policy: the kernel's view of it is the one
# numactl --show gives for the same policy; its team mates keep theirs.
bind=$(shown --membind="$node") interleave=$(shown --interleave="$node")
preferred=$(shown --preferred="$node") local=$(shown --localalloc)
drive "thread 1 binds under --interleave" 1 "$bind" -- --interleave="$node" -- -set 1 bind
drive "thread 2 goes local under --membind" 2 "$local" -- --membind="$node" -- -set 2 local
drive "thread 0 prefers under --localalloc" 0 "$preferred" -- --localalloc -- -set 0 preferred
drive "thread 1 interleaves, inheriting default" 1 "$interleave" -- --cpunodebind="$cpunode" -- -set 1 interleave
drive "thread 2 back to default under --membind" 2 "flags - mempolicy default" -- --membind="$node" -- -set 2 default
finish
