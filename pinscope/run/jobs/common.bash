# Shared by pinscope-run's job tests (CTest sets PINSCOPE_RUN, PLAIN,
# TESTPROG, COLLECTOR, LAUNCH, RANKENV, MPI_FLAVOUR). Sourced, never run on
# its own.
. "$(dirname "${BASH_SOURCE[0]}")/../../jobs/common.bash"
need_tools jq
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY \
  OMP_DISPLAY_AFFINITY OMP_AFFINITY_FORMAT OMP_TOOL OMP_TOOL_LIBRARIES \
  PINSCOPE_RUN_FD PINSCOPE_RUN_ID PINSCOPE_RUN_PID PLAIN_VAR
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

# places WHAT RUNTIME PROGRAM [ARG...]: the per-rank places case of PROGRAM
# ARG..., built against the OpenMP runtime RUNTIME, with two OpenMP threads
# a rank on the first two CPUs of need_cpus (job_cpus): rank 0 places its
# threads on the first then the second, rank 1 the other way round. The
# report's OpenMP threads must be on those places and be those that
# OMP_DISPLAY_AFFINITY shows, bound by RUNTIME; the program's output
# (thread ids left out, lines sorted) and status are those of the same job
# without pinscope-run. The report stays in $scratch/r.json.
places() {
  local what=$1 runtime=$2 prog=$3 doc=$scratch/r.json with_out args
  shift 3
  local a=${job_cpus[0]} b=${job_cpus[1]}
  args=$(jq -cn '$ARGS.positional' --args -- "$@")
  OMP_NUM_THREADS=2 OMP_PROC_BIND=close OMP_DISPLAY_AFFINITY=true OMP_AFFINITY_FORMAT='aff %n %A' \
    rjob 2 --env OMP_PLACES "{$a},{$b} {$b},{$a}" -- -json -o "$doc" "$prog" "$@"
  expect_exit "$what" 0
  [ -s "$doc" ] || { fail "$what: no report in $doc"; return; }
  jq_true "$what: the job" "$doc" ".nprocs == 2 and .mpi_library == \"$mpi_line\" and .program.path == \"$prog\" and .program.args == $args"
  local want="0 0 $a
0 1 $b
1 0 $b
1 1 $a" got
  got=$(omp_rows "$doc")
  [ "$got" = "$want" ] || fail "$what: OpenMP threads (rank number CPUs) are"$'\n'"$got"$'\n'"not"$'\n'"$want"
  # OMP_DISPLAY_AFFINITY's threads, number and set, are the report's.
  local display reported
  display=$(printf '%s\n%s' "$out" "$err" | sed -n 's/^aff \([0-9]*\) \([-0-9,]*\)$/\1 \2/p' |
    while read -r n set; do echo "$n $(expand "$set")"; done | sort)
  reported=$(omp_rows "$doc" | cut -d' ' -f2- | sort)
  [ "$display" = "$reported" ] || fail "$what: OMP_DISPLAY_AFFINITY says"$'\n'"$display"$'\n'"the report"$'\n'"$reported"
  jq_true "$what: each OpenMP thread's last change is the runtime's, its CPU in its set" "$doc" \
    '[.ranks[].threads[] | select(.kind == "openmp")] | length == 4 and all(.[]; (.changes[-1].by | startswith("'$runtime'")) and (.last_cpu as $c | .cpus | index($c)) != null and .ended == false)'
  jq_true "$what: the thread counts" "$doc" 'all(.ranks[]; .nthreads == 2 and .process_threads == (.threads | length))'
  if [ "$MPI_FLAVOUR" = openmpi ]; then
    jq_true "$what: Open MPI's threads are the MPI library's" "$doc" '[.ranks[].threads[] | select(.kind == "mpi")] | length > 0'
  fi
  # The same job without pinscope-run writes the same and ends the same.
  with_out=$out
  OMP_NUM_THREADS=2 OMP_PROC_BIND=close OMP_DISPLAY_AFFINITY=true OMP_AFFINITY_FORMAT='aff %n %A' \
    JOB_PROGRAM=$prog job 2 --env OMP_PLACES "{$a},{$b} {$b},{$a}" -- "$@"
  expect_exit "$what without pinscope-run" 0
  [ -n "$out" ] || fail "$what: the program wrote nothing"
  same_output "$what" "$(without_tids "$with_out")" "$(without_tids "$out")"
}
