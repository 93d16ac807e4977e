# Shared by pinscope-run's job tests (CTest sets PINSCOPE_RUN, PLAIN,
# TESTPROG, COLLECTOR, LAUNCH, RANKENV, MPI_FLAVOUR). Sourced, never run on
# its own.
. "$(dirname "${BASH_SOURCE[0]}")/../../jobs/common.bash"
need_tools jq
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY \
  OMP_DISPLAY_AFFINITY OMP_AFFINITY_FORMAT OMP_TOOL OMP_TOOL_LIBRARIES \
  PINSCOPE_RUN_FD PINSCOPE_RUN_PID PLAIN_VAR
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# An instrumented program has the sanitizer's runtime first among its
# libraries; the collector, preloaded, comes before it.
if ldd "$TESTPROG" | grep -q 'libasan'; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
fi
# The OpenMP runtime the test programs were built against (Clang's builds
# use LLVM's).
if ldd "$TESTPROG" | grep -q 'libomp\.so'; then runtime=libomp; else runtime=libgomp; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case $MPI_FLAVOUR in
  openmpi) mpi_line="Open MPI" ;;
  *) mpi_line=MPICH ;;
esac

# rjob NPROCS [RANKENV OPTION...] -- [ARG...]: pinscope-run ARG... as a
# job of NPROCS ranks (job of pinscope/jobs/common.bash).
rjob() { JOB_PROGRAM=$PINSCOPE_RUN job "$@"; }

# omp_rows FILE: the OpenMP threads of a -json document as "RANK NUMBER
# CPU...", in rank and number order.
omp_rows() {
  jq -r '.ranks[] | .rank as $r | .threads[] | select(.kind == "openmp")
    | "\($r) \(.omp_thread) \(.cpus | map(tostring) | join(" "))"' "$1"
}

# jq_true WHAT FILE FILTER: FILTER over the document FILE is true.
jq_true() {
  local got
  got=$(jq -c "$3" "$2" 2>&1)
  [ "$got" = true ] || fail "$1 ($3 gave ${got:0:300})"
}

# expect_exit WHAT STATUS: the last run ended with STATUS.
expect_exit() {
  if [ "$status" -ne "$2" ]; then
    fail "$1: exit status $status, not $2"
    printf '%s' "$err" | head -20 >&2
  fi
}

# without_tids TEXT: the test program's lines with the thread ids left out,
# sorted (its threads write in any order).
without_tids() { printf '%s' "$1" | sed 's/ tid [0-9]*$//' | sort; }
