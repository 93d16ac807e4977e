#!/bin/bash
# The report of a hybrid job of two ranks of two OpenMP threads with known
# bindings: per-rank OMP_PLACES (oracle: OMP_DISPLAY_AFFINITY), then each
# rank under taskset (oracle: the set given). The program's output and
# status are those of the same job without pinscope-run.
. "$(dirname "$0")/common.bash"

need_cpus 2
a=${job_cpus[0]} b=${job_cpus[1]}

places "places ($runtime)" "$runtime" "$TESTPROG"
if [ -x "${TESTPROG_LLVM:-}" ]; then
  places "places (libomp)" libomp "$TESTPROG_LLVM"
else
  echo "note: no build of the test program against LLVM's OpenMP runtime here" >&2
fi

export OMP_NUM_THREADS=2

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
