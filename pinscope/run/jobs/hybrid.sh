#!/bin/bash
# The report of a hybrid job of two ranks of two OpenMP threads with known
# bindings: per-rank OMP_PLACES (oracle: OMP_DISPLAY_AFFINITY), then each
# rank under taskset (oracle: the set given). The program's output and
# status are those of the same job without pinscope-run.
. "$(dirname "$0")/common.bash"

need_cpus 2
a=${job_cpus[0]} b=${job_cpus[1]}
export OMP_NUM_THREADS=2

# places PROGRAM RUNTIME: the per-rank places case of PROGRAM, built
# against the OpenMP runtime RUNTIME.
places() {
  local prog=$1 runtime=$2 doc=$scratch/r.json with_out
  # Rank 0 places its threads on a then b, rank 1 on b then a.
  OMP_PROC_BIND=close OMP_DISPLAY_AFFINITY=true OMP_AFFINITY_FORMAT='aff %n %A' \
    rjob 2 --env OMP_PLACES "{$a},{$b} {$b},{$a}" -- -json -o "$doc" "$prog"
  expect_exit "places ($runtime)" 0
  [ -s "$doc" ] || { fail "places ($runtime): no report in $doc"; return; }
  jq_true "places ($runtime): the job" "$doc" ".nprocs == 2 and .mpi_library == \"$mpi_line\" and .program.path == \"$prog\" and .program.args == []"
  local want="0 0 $a
0 1 $b
1 0 $b
1 1 $a" got
  got=$(omp_rows "$doc")
  [ "$got" = "$want" ] || fail "places ($runtime): OpenMP threads (rank number CPUs) are"$'\n'"$got"$'\n'"not"$'\n'"$want"
  # OMP_DISPLAY_AFFINITY's threads, number and set, are the report's.
  local display reported
  display=$(printf '%s\n%s' "$out" "$err" | sed -n 's/^aff \([0-9]*\) \([-0-9,]*\)$/\1 \2/p' |
    while read -r n set; do echo "$n $(expand "$set")"; done | sort)
  reported=$(omp_rows "$doc" | cut -d' ' -f2- | sort)
  [ "$display" = "$reported" ] || fail "places ($runtime): OMP_DISPLAY_AFFINITY says"$'\n'"$display"$'\n'"the report"$'\n'"$reported"
  jq_true "places ($runtime): each OpenMP thread's last change is the runtime's, its CPU in its set" "$doc" \
    '[.ranks[].threads[] | select(.kind == "openmp")] | length == 4 and all(.[]; (.changes[-1].by | startswith("'$runtime'")) and (.last_cpu as $c | .cpus | index($c)) != null and .ended == false)'
  jq_true "places ($runtime): the thread counts" "$doc" 'all(.ranks[]; .nthreads == 2 and .process_threads == (.threads | length))'
  if [ "$MPI_FLAVOUR" = openmpi ]; then
    jq_true "places ($runtime): Open MPI's threads are the MPI library's" "$doc" '[.ranks[].threads[] | select(.kind == "mpi")] | length > 0'
  fi
  # The same job without pinscope-run writes the same and ends the same.
  with_out=$out
  OMP_PROC_BIND=close OMP_DISPLAY_AFFINITY=true OMP_AFFINITY_FORMAT='aff %n %A' \
    JOB_PROGRAM=$prog job 2 --env OMP_PLACES "{$a},{$b} {$b},{$a}" --
  expect_exit "places ($runtime) without pinscope-run" 0
  [ -n "$out" ] || fail "places ($runtime): the program wrote nothing"
  [ "$(without_tids "$with_out")" = "$(without_tids "$out")" ] ||
    fail "places ($runtime): the program's output differs under pinscope-run"
}
places "$TESTPROG" "$runtime"
if [ -x "${TESTPROG_LLVM:-}" ]; then
  places "$TESTPROG_LLVM" libomp
else
  echo "note: no build of the test program against LLVM's OpenMP runtime here" >&2
fi

# Each rank under taskset, no OpenMP binding: every thread of every kind
# keeps the rank's CPU, inherited from the start.
rjob 2 --cpus "$a $b" -- -json -o "$scratch/t.json" "$TESTPROG" pool
expect_exit "taskset" 0
doc=$scratch/t.json
for r in 0 1; do
  cpu=$a
  [ $r = 1 ] && cpu=$b
  jq_true "taskset: rank $r's threads all on CPU $cpu" "$doc" \
    ".ranks[$r].threads | length > 2 and all(.[]; .cpus == [$cpu] and .last_cpu == (if .ended then -1 else $cpu end))"
  jq_true "taskset: rank $r's main thread started on CPU $cpu" "$doc" \
    ".ranks[$r].threads | map(select(.omp_thread == 0))[0].start_cpus == [$cpu]"
  jq_true "taskset: rank $r's pool threads are libcollector_pool.so's" "$doc" \
    "[.ranks[$r].threads[] | select(.kind == \"other\")] | length == 2 and all(.[]; .library == \"libcollector_pool.so\")"
done

# Started through a shell that forks the program: the program reports.
rjob 2 --cpus "$a $b" -- -json -o "$scratch/w.json" bash -c '"$0" "$@"; exit $?' "$TESTPROG" pool
expect_exit "through a shell" 0
jq_true "through a shell: the program's two ranks, under the name given" "$scratch/w.json" \
  ".nprocs == 2 and .program.path == \"bash\" and all(.ranks[]; .nthreads == 2 and ([.threads[] | select(.kind == \"other\")] | length) == 2)"

# The text report, on rank 0's standard error.
rjob 2 --cpus "$a $b" -- -v "$TESTPROG"
expect_exit "text" 0
grep -qxF "pinscope-run: $TESTPROG" <<<"$err" || fail "text: no header line naming the program"
[ "$(grep -c "^pinscope-run: $TESTPROG\$" <<<"$err")" = 1 ] || fail "text: not one report"
grep -q "bound by" <<<"$err" || fail "text: no bound-by column under -v"
grep -q '^pinscope-run: .*' <<<"$out" && fail "text: the report went to standard output"
finish
