# Shared by every job test: the scripts of pinscope/jobs/ and their case
# driver, whose jobs CTest starts (it sets PINSCOPE, LAUNCH, RANKENV,
# NAMESPACES and FIXTURES), and the Slurm tests of tests/slurm/, whose jobs
# srun starts (they call slurm_node first). Sourced, never run on its own.
# Each script exits 0 when every check passed, 77 when its case can't run
# here, else 1.
set -u
failures=0
# The top of the source tree.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# fail MESSAGE: records a failed check and goes on.
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# same_output WHAT WITH WITHOUT: the texts WITH (a run under the tool)
# and WITHOUT (the same run without it) are the same; else a failed check
# that shows both, as a diff, so that a fault seen once can be read.
same_output() {
  [ "$2" = "$3" ] && return 0
  fail "$1: the program's output differs under pinscope-run (- without it, + under it)"
  diff -u --label without --label "under pinscope-run" <(printf '%s\n' "$3") <(printf '%s\n' "$2") |
    head -60 >&2
  return 1
}

# A call of a command that doesn't exist (a helper renamed or removed) is a
# failed check, not just bash's note on standard error. The handler runs in
# a child of the script, so it tells the script by a signal, which the
# script takes as soon as the call has returned.
trap 'failures=$((failures + 1))' USR1
command_not_found_handle() {
  echo "FAIL: $1: no such command or function" >&2
  kill -USR1 $$
  return 127
}

# run COMMAND [ARG...]: runs COMMAND under a hang guard (builds that run
# slower, such as sanitizers, stretch it by $TIME_FACTOR), leaving its
# standard output in $out, its standard error in $err and its exit status
# in $status, each whole (trailing newlines kept). Every job of every test
# is started by it.
run() {
  local o e
  o=$(mktemp) e=$(mktemp)
  # (Appended to, as the launchers' pipes are: pinscope-run's watcher
  # may add a line to a program's standard error while it runs.)
  timeout $((120 * ${TIME_FACTOR:-1})) "$@" >"$o" 2>>"$e"
  status=$?
  out=$(cat "$o"; echo x) out=${out%x}
  err=$(cat "$e"; echo x) err=${err%x}
  rm -f "$o" "$e"
}

# job NPROCS [RANKENV OPTION...] -- [ARG...]
# Runs $JOB_PROGRAM (pinscope when unset) as a job of NPROCS ranks, each
# under rankenv.sh with the given options; NPROCS "singleton" starts it
# directly, without a launcher, as a job of one rank. Extra launcher options
# come from $LAUNCH_OPTS (tools/launch.sh). Leaves $out, $err and $status
# as run does.
job() {
  local np=$1; shift
  local -a opts=() launch=("$LAUNCH" "$np")
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  [ "$np" = singleton ] && launch=()
  run "${launch[@]+"${launch[@]}"}" "$RANKENV" "${opts[@]+"${opts[@]}"}" -- \
    "${JOB_PROGRAM:-$PINSCOPE}" "$@"
}

# rank_status_script FILE: writes a script to FILE that runs its arguments
# and then tells on standard error "rank R ended with S", R the rank as
# the launcher numbers it, S the exit status it passes on, so that a test
# sees each rank's own status (launchers combine them).
rank_status_script() {
  cat >"$1" <<'SCRIPT'
"$@"
status=$?
echo "rank ${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}} ended with $status" >&2
exit $status
SCRIPT
}

# expect_only WHAT DIR NAME...: DIR holds nothing but the NAMEs; anything
# else is a failed check of WHAT and is removed, so that the next case
# starts from the same folder.
expect_only() {
  local what=$1 dir=$2 entry keep
  shift 2
  for entry in "$dir"/* "$dir"/.*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case ${entry##*/} in . | ..) continue ;; esac
    for keep in "$@"; do [ "${entry##*/}" = "$keep" ] && continue 2; done
    fail "$what: wrote ${entry##*/} into the job's folder"
    rm -rf -- "$entry"
  done
}

# expect_banner WHAT: $out begins with pinscope's banner.
expect_banner() {
  local want=$'MPI and OpenMP Corewatch v1.0\n\nBuilt with compiler: '
  [ "${out:0:${#want}}" = "$want" ] || fail "$1: no banner"
}

# report_after_banner: $out without the four banner lines.
report_after_banner() { printf '%s' "$out" | tail -n +5; }

# expect_prefix WHAT WANT: the report after the banner begins with WANT.
expect_prefix() {
  local got
  got=$(report_after_banner; echo x) got=${got%x}
  if [ "${got:0:${#2}}" != "$2" ]; then
    fail "$1"
    diff <(printf '%s' "$2") <(printf '%s' "${got:0:${#2}}") >&2
  fi
}

# expect_status WHAT: the job ended with status 0.
expect_status() {
  if [ "$status" -ne 0 ]; then
    fail "$1: exit status $status"
    printf '%s' "$err" | head -20 >&2
  fi
}

# expand LIST: a CPU list such as 0-2,5 as "0 1 2 5".
expand() {
  local part from to c cpus=()
  local -a parts
  IFS=, read -r -a parts <<<"$1"
  for part in "${parts[@]+"${parts[@]}"}"; do
    from=${part%-*} to=${part#*-}
    for ((c = from; c <= to; c++)); do cpus+=("$c"); done
  done
  echo "${cpus[*]+"${cpus[*]}"}"
}

# allowed_cpus: the CPUs this shell may run on, as " 0 1 2 " (blanks around
# each, for matching " $c ").
allowed_cpus() { echo " $(expand "$(taskset -cp $$ | sed 's/.*: //')") "; }

# cpus_allowed LIST: whether this shell may run on every CPU of LIST (such
# as 0-1,4). Ask so, not whether "taskset -c LIST" succeeds: the kernel
# takes a list that only partly overlaps the CPUs allowed, and binds to the
# overlap.
cpus_allowed() {
  local allowed c
  allowed=$(allowed_cpus)
  for c in $(expand "$1"); do [[ $allowed == *" $c "* ]] || return 1; done
}

# first_cpus N: the first N CPUs this shell may run on, ascending, as
# "4 5"; fails, writing nothing, where it may run on fewer. A test that
# binds ranks takes its CPUs from here: a job may be confined to any CPUs
# (a container's cpuset need not hold CPU 0).
first_cpus() {
  local -a all
  read -r -a all <<<"$(allowed_cpus)"
  [ "${#all[@]}" -ge "$1" ] || return 1
  echo "${all[*]:0:$1}"
}

# need_cpus N: sets the array job_cpus to first_cpus N, or skips the test
# (exit 77) where this shell may run on fewer than N CPUs.
need_cpus() {
  local cpus
  cpus=$(first_cpus "$1") || {
    echo "SKIP: the test needs $1 CPUs, this process may run on$(allowed_cpus)only" >&2
    exit 77
  }
  read -r -a job_cpus <<<"$cpus"
}

# cpu_node CPU: the NUMA node of this machine that holds CPU, as sysfs
# links it; nothing where the machine tells none.
cpu_node() {
  local link
  for link in /sys/devices/system/cpu/cpu"$1"/node[0-9]*; do
    [ -e "$link" ] && { echo "${link##*/node}"; return; }
  done
}

# cpuinfo N: a /proc/cpuinfo of N processors, 0 to N-1, each with a few
# other lines.
cpuinfo() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
    printf "processor\t: %d\nvendor_id\t: GenuineIntel\ncore id\t\t: %d\n\n", i, i }'
}

# dots N: N dots.
dots() { printf "%$1s" "" | tr ' ' .; }

# finish: ends the script, with status 1 when a check failed, else 0.
finish() {
  if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
  exit 0
}

# --- The Slurm tests
# tools/slurm/stage.sh runs every tests/slurm/*.sh with SLURM_CONF naming a
# running one-node cluster, and OPENMPI_BUILD and MPICH_BUILD naming a
# build against each MPI library.

# slurm_node: checks that the stage's variables are set, leaves no OpenMP
# setting of the caller to the jobs, and reads the node as Slurm has it:
# $node_cpus CPUs that jobs may be given (the node's CPUs less those
# CpuSpecList keeps from them), $node_tpc hardware threads per core,
# $node_cores cores, and $node_cpu_list, the machine numbers of those CPUs
# in Slurm's order (the cluster's CLUSTER_CPUS), core by core.
slurm_node() {
  : "${SLURM_CONF:?}" "${OPENMPI_BUILD:?}" "${MPICH_BUILD:?}" "${CLUSTER_CPUS:?}"
  command -v jq >/dev/null || { echo "SKIP: jq is not installed (tools/setup.sh installs it)" >&2; exit 77; }
  unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
  local sct
  sct=$(sinfo -h -N -o '%z' | head -n 1)
  node_tpc=${sct##*:}
  node_cpus=$("$top/tools/slurm/node-cpus.sh")
  node_cores=$((node_cpus / node_tpc))
  read -r -a node_cpu_list <<<"$CLUSTER_CPUS"
  [ "${#node_cpu_list[@]}" -eq "$node_cpus" ] ||
    fail "Slurm gives jobs $node_cpus CPUs of the node, the cluster meant ${#node_cpu_list[@]} ($CLUSTER_CPUS)"
}

# build_of FLAVOUR: the build against that MPI library.
build_of() { case $1 in openmpi) echo "$OPENMPI_BUILD" ;; mpich) echo "$MPICH_BUILD" ;; esac; }

# status_wrapper FILE: a wrapper script at FILE that runs its arguments
# and tells the task's status on standard error, "rank R ended with S"
# (srun combines the tasks' statuses), then ends with it.
status_wrapper() {
  cat >"$1" <<'SCRIPT'
"$@"
status=$?
echo "rank $SLURM_PROCID ended with $status" >&2
exit $status
SCRIPT
}

# build_testprogs DIR: the collector's test program built by each build's
# MPI compiler, DIR/testprog.openmpi and DIR/testprog.mpich, and the plain
# one without MPI, DIR/plain; fails the test where one does not build.
build_testprogs() {
  local flavour mpicc progs=$top/pinscope/collector/testprogs
  for flavour in openmpi mpich; do
    mpicc=$(sed -n 's/^MPI_C_COMPILER:[A-Z]*=//p' "$(build_of "$flavour")/CMakeCache.txt")
    "${mpicc:-mpicc.$flavour}" -O1 -fopenmp -o "$1/testprog.$flavour" \
      "$progs/testprog.c" "$progs/rebind.c" "$progs/pool.c" || fail "$flavour: the test program does not build"
  done
  cc -O1 -o "$1/plain" "$top/pinscope/run/testprogs/plain.c" || fail "the plain test program does not build"
}

# srun_job FLAVOUR NPROCS [SRUN OPTION...] -- COMMAND [ARG...]
# Runs COMMAND as NPROCS tasks of one srun, offering the PMI that FLAVOUR's
# MPI library speaks (none: no PMI). Leaves $out, $err (Slurm's own lines
# among it) and srun's exit status in $status, as run does.
srun_job() {
  local flavour=$1 np=$2; shift 2
  local -a opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  MPI_FLAVOUR=$flavour LAUNCH_OPTS="${opts[*]}" run "$top/tools/slurm/srun-launch.sh" "$np" "$@"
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

# binding_rows [DOCUMENT]: the threads of a -json document (default $out),
# one a line, as "HOST RANK THREAD CPU...", in rank and thread order. The
# bindings are read from the document, not from the table's columns, so
# that the table may change its form.
binding_rows() {
  printf '%s' "${1-$out}" |
    jq -r '.ranks[] | .host as $h | .rank as $r | .threads[] | "\($h) \($r) \(.thread) \(.cpus | map(tostring) | join(" "))"'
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

# need_tools TOOL...: skips the test (status 77) where a tool is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
  done
}

# need_membind: sets mems to this process's memory nodes (its
# Mems_allowed_list), node to the first of them and cpunode to the node of
# the first CPU this process may run on (node where the machine tells
# none: "numactl --cpunodebind" needs a node that holds allowed CPUs), and
# skips the test (status 77) where numactl can't bind memory to node.
need_membind() {
  mems=$(sed -n 's/^Mems_allowed_list:[[:space:]]*//p' /proc/self/status)
  node=${mems%%[,-]*}
  cpunode=$(cpu_node "$(first_cpus 1)")
  [ -n "$cpunode" ] || cpunode=$node
  if [ -z "$node" ] || ! numactl --membind="$node" true 2>/dev/null; then
    echo "SKIP: numactl can't bind memory to node '$node' here" >&2
    exit 77
  fi
}

# --- The cluster tests
# tools/cluster/stage.sh runs every tests/cluster/*.sh with a cluster of
# tools/cluster/cluster.sh up (the variables of its cluster.env set), and
# OPENMPI_BUILD and MPICH_BUILD naming a build against each MPI library.

# cluster_nodes: checks the stage's variables, leaves no OpenMP setting of
# the caller to the jobs, and reads the cluster: $nodes (the node names),
# $nnodes, $node_tpc (hardware threads per core) and $node_cores (the
# cores of each node; the nodes have as many each).
cluster_nodes() {
  : "${SLURM_CONF:?}" "${CLUSTER_DIR:?}" "${CLUSTER_NODES:?}" "${CLUSTER_TPC:?}" "${OPENMPI_BUILD:?}" "${MPICH_BUILD:?}"
  command -v jq >/dev/null || { echo "SKIP: jq is not installed (tools/setup.sh installs it)" >&2; exit 77; }
  unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
  read -r -a nodes <<<"$CLUSTER_NODES"
  nnodes=${#nodes[@]}
  node_tpc=$CLUSTER_TPC
  local -a cpus
  read -r -a cpus <<<"$(node_cpus "${nodes[0]}")"
  node_cores=$((${#cpus[@]} / node_tpc))
}

# node_cpus NODE: the CPUs of NODE's share, as "0 1 2".
node_cpus() { local v=CLUSTER_CPUS_$1; echo "${!v:-}"; }

# A bash -c script that writes "task RANK HOST SET" (SET the task's CPU set
# as taskset reads it on its node, such as 0-3), then runs its arguments:
# bash -c "$show_task" COMMAND [ARG...].
# shellcheck disable=SC2016
show_task='echo "task ${OMPI_COMM_WORLD_RANK:-${PMIX_RANK:-${PMI_RANK:-$SLURM_PROCID}}} $(hostname) $(taskset -cp $$ | sed "s/.*: //")"; exec "$0" "$@"'

# task_rows: the task lines of the last job's standard output as "RANK
# HOST CPU...", in rank order.
task_rows() {
  printf '%s\n' "$out" | sed -n 's/^task //p' | sort -n |
    while read -r rank host set; do echo "$rank $host $(expand "$set")"; done
}

# expect_across WHAT BOUND [DOCUMENT]: the pinscope -json document
# (default: the line of $out that starts with "{") of a job whose tasks
# ran under $show_task tells what the tasks saw on their nodes: as many
# ranks, each on its task's host, the host map in that order (rank 0's
# host first), each rank's threads together on its task's set exactly,
# every set within its node's share; BOUND "bound": no two ranks share a
# CPU.
expect_across() {
  local what=$1 bound=$2 doc=${3:-} rows want got rank host cpus seen=" " c
  [ -n "$doc" ] || doc=$(printf '%s\n' "$out" | grep -m 1 '^{')
  if [ -z "$doc" ]; then
    fail "$what: no JSON document"
    printf '%s\n' "$err" | tail -n 20 >&2
    return 1
  fi
  rows=$(task_rows)
  jq -e --argjson n "$(grep -c . <<<"$rows")" '.nprocs == $n' <<<"$doc" >/dev/null ||
    fail "$what: the document is not of the $(grep -c . <<<"$rows") tasks that ran"
  want=$(awk '!($2 in r) { order[++n] = $2 } { r[$2] = r[$2] " " $1 } END { for (i = 1; i <= n; i++) print order[i] r[order[i]] }' <<<"$rows")
  got=$(jq -r '.hosts[] | "\(.name) \(.ranks | map(tostring) | join(" "))"' <<<"$doc")
  [ "$got" = "$want" ] || fail "$what: the host map is"$'\n'"$got"$'\n'"the tasks ran"$'\n'"$want"
  while read -r rank host cpus; do
    got=$(jq -r --argjson r "$rank" '.ranks[] | select(.rank == $r) | .host' <<<"$doc")
    [ "$got" = "$host" ] || fail "$what: rank $rank is on '$got', its task ran on $host"
    got=$(jq -r --argjson r "$rank" '[.ranks[] | select(.rank == $r) | .threads[].cpus[]] | unique | map(tostring) | join(" ")' <<<"$doc")
    [ "$got" = "$cpus" ] || fail "$what: rank $rank's threads are on CPUs ($got), taskset on $host says ($cpus)"
    for c in $cpus; do
      [[ " $(node_cpus "$host") " == *" $c "* ]] || fail "$what: rank $rank on $host may run on CPU $c, out of $host's share"
      if [ "$bound" = bound ]; then
        [[ $seen == *" $c "* ]] && fail "$what: CPU $c is in the sets of two ranks"
        seen+="$c "
      fi
    done
  done <<<"$rows"
}

# cluster_srun FLAVOUR NPROCS [SRUN OPTION...] -- COMMAND [ARG...]: as
# srun_job, on the cluster, under a guard of 20 seconds (times
# $TIME_FACTOR; such a job takes a second or two).
cluster_srun() {
  local flavour=$1 np=$2; shift 2
  local -a opts=()
  case $flavour in openmpi) opts=(--mpi=pmix) ;; mpich) opts=(--mpi=pmi2) ;; esac
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  run timeout $((20 * ${TIME_FACTOR:-1})) srun "${opts[@]}" -n "$np" "$@"
}

# finalize_hang FLAVOUR WHAT PATTERN: where an MPICH job was ended by its
# guard (status 124) after its output was whole ($out matches PATTERN, an
# extended regular expression), says so and sets status to 0, so that the
# output is judged: MPICH 4.0 over UCX's TCP transport hangs in
# MPI_Finalize now and then on jobs of several hosts (a rank's endpoints
# closing while their peers wait at the PMI barrier), after the program
# is done.
finalize_hang() {
  [ "$1" = mpich ] && [ "$status" -eq 124 ] && grep -qE -- "$3" <<<"$out" || return 0
  echo "note: $2: MPICH hung in MPI_Finalize after the job's output (its UCX endpoints' close); the output is judged" >&2
  status=0
}
