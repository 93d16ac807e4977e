#!/bin/bash
# Bad and extreme system files, end to end: each row shows both ranks of a
# job a made-up /proc/cpuinfo and /sys/devices/system/node in mount
# namespaces of their own, binds them to the first CPU this process may run
# on (CPU c below, 0 on most machines), and runs "pinscope -v -numa". Every
# run must end with status 0 and show:
#   - rank 0's NUMA lines: "cpu %d, node %d" for each of the numcpus CPUs,
#     then "show_numa =%d, numa_nodes %d";
#   - a binding table whose masks are numcpus characters long, or c + 1
#     where that is more (the mask then ends at CPU c), CPU c allowed: rank
#     0's mask shows CPU c's node digit while the NUMA display is on (a CPU
#     beyond the numcpus has none), rank 1's (which never reads the
#     switches) a "1".
# The machines are made here, in a temporary folder.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77
need_cpus 1
cpu=${job_cpus[0]}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_NUM_THREADS=2

# nodes DIR MAP...: a node folder whose node<i>/cpumap holds the i-th MAP
# ("-" leaves node<i> out); an empty list makes a folder without nodes.
nodes() {
  local dir=$work/$1 i=0 map; shift
  mkdir -p "$dir"
  for map in "$@"; do
    if [ "$map" != "-" ]; then
      mkdir -p "$dir/node$i"
      printf '%s' "$map" >"$dir/node$i/cpumap"
    fi
    i=$((i + 1))
  done
}

# groups N HEX: N comma-separated groups of HEX (8 digits each).
groups() { local s; s=$(printf "$2,%.0s" $(seq "$1")); printf '%s' "${s%,}"; }

# Byte garbage: every byte value, NUL and line ends among them, in a fixed
# scrambled order.
garbage() { for ((i = 0; i < 4096; i++)); do printf "\\x$(printf %02x $(((i * 167 + i / 256 + 13) % 256)))"; done; }

# --- cpuinfo files (the node folder "two" beside them: CPUs 0-3 on node 0,
# 4-7 on node 1)
nodes two $'0000000f\n' $'000000f0\n'
: >"$work/empty"
printf 'vendor_id\t: GenuineIntel\nmodel\t\t: 85\nflags\t\t: fpu vme\n\n' >"$work/noproc"
cpuinfo 1 >"$work/only0"
long=$(printf 'avx512f %.0s' $(seq 80))   # 640 characters
{ cpuinfo 4; printf 'flags\t\t: %s\n' "$long"; } >"$work/longline"
# The first 99 characters of a long line are one chunk; the rest begins a
# chunk of its own, which counts when it begins with "processor".
{ cpuinfo 4; printf 'flags\t\t: %s' "$(printf 'x%.0s' $(seq 90))"; printf 'processor : 9 and more\n'; } >"$work/longsplit"
printf 'processor\t: 0\nprocessor\t: 3.9\n' >"$work/fraction"
# A counting chunk without ':' is passed over: the last good number stands.
printf 'processor\t: 0\nprocessor\t: 1\nprocessor\t5\nprocessors\n' >"$work/nocolon"
# So is a number that doesn't fit 32 bits.
printf 'processor\t: 0\nprocessor\t: 1\nprocessor\t: 4294967297\nprocessor\t: 99999999999999\n' >"$work/beyond32"
# A number that fits but no host has: the CPU count stops at 8192, the most
# a kernel counts, so masks stay small.
printf 'processor\t: 0\nprocessor\t: 2147483646\n' >"$work/huge"
garbage >"$work/garbage"
{ garbage; printf '\nprocessor\t: 5\n'; garbage; } >"$work/garbage5"

# --- node folders (cpuinfo of 8 CPUs unless said otherwise)
cpuinfo 8 >"$work/cpus8"
nodes emptymap ""
nodes nothex $'zz\n'
nodes manygroups $'00000000,00000000,000000ff\n' $'ffffffff,00000000,00000000\n'
nodes gap $'03\n' $'0c\n' - $'f0\n'
nodes nonode0 - $'ff\n'
nodes none
# 4096 CPUs: the low half on node 0, the high half on node 1.
cpuinfo 4096 >"$work/cpus4096"
nodes big "$(groups 64 00000000),$(groups 64 ffffffff)"$'\n' "$(groups 64 ffffffff),$(groups 64 00000000)"$'\n'
# 64 and 65 nodes on 64 CPUs, node k listing CPU k; node64 (never read)
# would claim every CPU.
cpuinfo 64 >"$work/cpus64"
maps=()
for ((k = 0; k < 64; k++)); do
  if [ $k -lt 32 ]; then hi=0 lo=$((1 << k)); else hi=$((1 << (k - 32))) lo=0; fi
  maps+=("$(printf '%08x,%08x' $hi $lo)"$'\n')
done
nodes nodes64 "${maps[@]}"
nodes nodes65 "${maps[@]}" $'ffffffff,ffffffff\n'

# numa_want NUMCPUS SHOW NODES AWK-EXPR: the NUMA lines, node of CPU c by
# the awk expression in c.
numa_want() {
  awk -v n="$1" -v s="$2" -v k="$3" "BEGIN {
    for (c = 0; c < n; c++) printf \"cpu %d, node %d\\n\", c, $4
    printf \"show_numa =%d, numa_nodes %d\\n\", s, k }"
}

# check NAME CPUINFO NODEDIR NUMCPUS SHOW NODES AWK-EXPR
check() {
  local name=$1 cpuinfo=$work/$2 nodedir=$work/$3 numcpus=$4 show=$5 nnodes=$6 expr=$7
  job 2 --cpuinfo "$cpuinfo" --nodes "$nodedir" --cpus "$cpu" -- -v -numa
  expect_status "$name"
  local want got
  want=$(numa_want "$numcpus" "$show" "$nnodes" "$expr")
  got=$(grep -E '^(cpu -?[0-9]+, node -?[0-9]+|show_numa =.*)$' <<<"$out")
  if [ "$got" != "$want" ]; then
    fail "$name: NUMA lines"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | head -n 10 >&2
  fi
  # The masks: the last word of each row between the column titles and the
  # empty line that ends the table; rank 0's two rows first.
  local len=$((numcpus > cpu ? numcpus : cpu + 1)) first0=1 node0
  if [ "$show" -eq 1 ]; then
    # A CPU beyond the map (numcpus 0) has no node: it shows as node -1 does.
    node0=-1
    [ "$numcpus" -gt "$cpu" ] && node0=$(awk -v c="$cpu" "BEGIN { print $expr }")
    first0=$(printf "\\x$(printf %02x $((48 + node0)))")
  fi
  local before after
  before=$(dots "$cpu") after=$(dots $((len - cpu - 1)))
  want=$(printf '%s\n' "$before$first0$after" "$before$first0$after" "$before"1"$after" "$before"1"$after")
  got=$(awk '/ host rank thr/ { t = 1; next } t && /^$/ { exit } t { print $NF }' <<<"$out")
  if [ "$got" != "$want" ]; then
    fail "$name: masks (want ${len} characters, CPU $cpu allowed)"
    diff <(printf '%s\n' "$want" | cut -c1-80) <(printf '%s\n' "$got" | cut -c1-80) | head -n 10 >&2
  fi
}

#     name                      cpuinfo    nodes       numcpus show nodes node of CPU c
check "cpuinfo empty"           empty      two         0    1 2  0
check "no processor line"       noproc     two         0    1 2  0
check "only processor 0"        only0      two         1    1 2  0
check "line of 640 characters"  longline   two         4    1 2  0
check "long line, 2nd chunk"    longsplit  two         10   1 2  '(c < 4 ? 0 : c < 8 ? 1 : -1)'
check "processor : 3.9"         fraction   two         4    1 2  0
check "processor without ':'"   nocolon    two         2    1 2  0
check "number beyond 32 bits"   beyond32   two         2    1 2  0
check "processor 2147483646"   huge       two         8192 1 2  '(c < 4 ? 0 : c < 8 ? 1 : -1)'
check "binary garbage"          garbage    two         0    1 2  0
check "garbage around a line"   garbage5   two         6    1 2  '(c < 4 ? 0 : 1)'
check "node map empty"          cpus8      emptymap    8    1 1  -1
check "node map not hex"        cpus8      nothex      8    1 1  -1
check "more groups than CPUs"   cpus8      manygroups  8    1 2  0
check "nodes 0, 1 and 3"        cpus8      gap         8    1 3  '(c < 2 ? 0 : c < 4 ? 1 : 3)'
check "no node0, node 1"        cpus8      nonode0     8    1 1  1
check "4096 CPUs"               cpus4096   big         4096 1 2  '(c < 2048 ? 0 : 1)'
check "64 nodes"                cpus64     nodes64     64   1 64 c
check "65 nodes"                cpus64     nodes65     64   1 64 c
# Both MPI libraries stop in MPI_Init (in hwloc) on a node folder without
# any node*; with hwloc's Linux discovery turned off they start, while
# pinscope still reads the empty folder and finds no node map.
HWLOC_COMPONENTS=-linux \
check "no node folder at all"   cpus8      none        8    0 0  -1
finish
