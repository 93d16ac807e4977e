# Shared by the Slurm job tests: sourced, never run on its own.
# tools/slurm/stage.sh runs every tests/slurm/*.sh with SLURM_CONF naming a
# running one-node cluster, and OPENMPI_BUILD and MPICH_BUILD naming a
# build against each MPI library. Each script exits 0 when every check
# passed, 77 when its case can't run on this node, else 1.
#
# These are scripts, not case files of pinscope/jobs/: what they compare
# with is known only at run time (the masks Slurm's --cpu-bind=verbose
# lines give on this machine's own CPUs, and the job's shape, which follows
# the node's size).
set -u
: "${SLURM_CONF:?}" "${OPENMPI_BUILD:?}" "${MPICH_BUILD:?}"
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
failures=0

# fail MESSAGE: records a failed check and goes on.
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

finish() {
  if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}

# build_of FLAVOUR: the build against that MPI library.
build_of() { case $1 in openmpi) echo "$OPENMPI_BUILD" ;; mpich) echo "$MPICH_BUILD" ;; esac; }

# The node as Slurm has it: its CPUs, hardware threads per core, cores.
read -r node_cpus node_sct < <(sinfo -h -N -o '%c %z' | head -n 1)
node_tpc=${node_sct##*:} node_cores=$((node_cpus / node_tpc))

# job FLAVOUR NPROCS [SRUN OPTION...] -- COMMAND [ARG...]
# Runs COMMAND as NPROCS tasks of one srun, offering the PMI that FLAVOUR's
# MPI library speaks (none: no PMI). Leaves standard output in $out,
# standard error (Slurm's own lines among it) in $err and srun's exit status
# in $status.
job() {
  local flavour=$1 np=$2; shift 2
  local -a opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local o e
  o=$(mktemp) e=$(mktemp)
  MPI_FLAVOUR=$flavour LAUNCH_OPTS="${opts[*]}" "$top/tools/slurm/srun-launch.sh" "$np" "$@" >"$o" 2>"$e"
  status=$?
  out=$(cat "$o"; echo x) out=${out%x}
  err=$(cat "$e"; echo x) err=${err%x}
  rm -f "$o" "$e"
}

# expect_status WHAT: the job ended with status 0.
expect_status() {
  if [ "$status" -ne 0 ]; then
    fail "$1: exit status $status"
    printf '%s' "$err" | head -20 >&2
  fi
}

# cpu_list CPU...: the CPUs as a list such as 0-3,6 (ascending input).
cpu_list() {
  local list="" first="" last="" c
  for c in "$@" ""; do
    if [ -n "$last" ] && [ "$c" = $((last + 1)) ]; then last=$c; continue; fi
    if [ -n "$first" ]; then
      list+="${list:+,}$first"
      [ "$last" != "$first" ] && list+="-$last"
    fi
    first=$c last=$c
  done
  printf '%s' "$list"
}

# mask_cpus MASK: the CPUs a mask of pinscope's table allows ("1" or a node
# digit at CPU N's place), one per word, ascending.
mask_cpus() {
  local i cpus=()
  for ((i = 0; i < ${#1}; i++)); do
    [ "${1:i:1}" != . ] && cpus+=("$i")
  done
  echo "${cpus[*]}"
}

# hex_cpus HEX: the CPUs of a hexadecimal mask such as 0xc0, ascending.
hex_cpus() {
  local hex=${1#0x} i d b cpus=()
  for ((i = 0; i < ${#hex}; i++)); do
    d=$((16#${hex:${#hex} - 1 - i:1}))
    for ((b = 0; b < 4; b++)); do
      (((d >> b) & 1)) && cpus+=($((4 * i + b)))
    done
  done
  echo "${cpus[*]}"
}

# table_rows [TEXT]: the rows of the binding table of a -v report (default
# $out) as "HOST RANK THREAD CPU...", the host and rank carried down to the
# rows that leave them blank.
table_rows() {
  printf '%s' "${1-$out}" | awk '
    / host rank thr / { on = 1; next }
    on && NF == 0 { exit }
    on {
      if (NF == 6) { host = $1; rank = $2 } else if (NF == 5) { rank = $1 }
      print host, rank, $(NF - 3), $NF
    }' | while read -r host rank thr mask; do
      echo "$host $rank $thr $(mask_cpus "$mask")"
    done
}

# slurm_masks: Slurm's --cpu-bind=verbose lines of the last job as
# "TASK CPU...", in task order.
slurm_masks() {
  printf '%s' "$err" | sed -nE 's/^cpu-bind[^ ]* - [^,]*, task +([0-9]+) +[0-9]+ \[[0-9]+\]: mask (0x[0-9a-fA-F]+) set.*/\1 \2/p' |
    sort -n | while read -r task hex; do echo "$task $(hex_cpus "$hex")"; done
}

# pinscope -check writes a block after the report: "Binding check: no
# problems found", or "Binding check: N problem(s) found" and one line per
# problem.

# check_block [TEXT]: the -check block of a report (default $out).
check_block() { printf '%s\n' "${1-$out}" | sed -n '/^Binding check: /,/^$/p' | sed '/^$/d'; }

# check_header N: the block's first line for N problems.
check_header() {
  case $1 in
    0) echo "Binding check: no problems found" ;;
    1) echo "Binding check: 1 problem found" ;;
    *) echo "Binding check: $1 problems found" ;;
  esac
}

# expect_check_block WHAT WANT: the -check block is WANT, whole.
expect_check_block() {
  local got
  got=$(check_block)
  if [ "$got" != "$2" ]; then
    fail "$1: the -check block differs (< wanted, > written)"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$got") >&2
  fi
}

# expect_check_line WHAT TEXT LINE: the -check block of TEXT has LINE.
expect_check_line() {
  check_block "$2" | grep -qxF -- "$3" || {
    fail "$1: the -check block lacks '$3'"
    check_block "$2" >&2
  }
}
