#!/bin/bash
# Thread churn: programs that start and join many more threads than
# pinscope-run keeps (4096 a process, live and ended together). Each case
# runs with and without pinscope-run: the same output and status, no hang,
# no process left; the report lists at most 4096 threads a rank and counts
# the rest (the text's line for each such rank, the JSON's
# threads_not_kept), keeps the ended threads that changed their set
# before plain ones, and pinscope-run's own peak memory stays under a
# fixed bound while the program's grows by little. A program of few
# threads shows nothing new.
. "$(dirname "$0")/common.bash"
need_tools pgrep
need_cpus 2
a=${job_cpus[0]} b=${job_cpus[1]}
kept=4096
# The fixed bound of pinscope-run's peak resident memory (KiB): without
# the cap it grew by about 10 KiB a thread (1 GiB for 100,000).
bound=$((64 * 1024))
# ASan's quarantine holds freed memory back (hundreds of MiB): no bound
# tells anything there.
memory=1
if ldd "$PINSCOPE_RUN" | grep -q libasan; then
  echo "peak memory not checked: pinscope-run is built with AddressSanitizer" >&2
  memory=0
fi

# hwm.sh OUT COMMAND...: runs COMMAND, writing to OUT.RANK the largest
# VmHWM (KiB) its process showed while it lived.
cat >"$scratch/hwm.sh" <<'SCRIPT'
out=$1.${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}
shift
"$@" &
pid=$!
hwm=0
while kill -0 "$pid" 2>/dev/null; do
  h=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status" 2>/dev/null)
  [ -n "$h" ] && [ "$h" -gt "$hwm" ] && hwm=$h
  sleep 0.02
done
echo "$hwm" >"$out"
wait "$pid"
SCRIPT

# program_hwm TEXT: the largest vmhwm_kib the ranks wrote in TEXT.
program_hwm() { sed -n 's/^vmhwm_kib //p' <<<"$1" | sort -n | tail -1; }

# WHAT THREADS AT BIND: churn.c's threads=THREADS at=AT bind=BIND on two
# ranks, each on CPUs a and b.
while read -r -u 3 what threads at bind; do
  what="$what ($MPI_FLAVOUR)"
  args=(threads="$threads" at="$at" bind="$bind" time)
  JOB_PROGRAM=$CHURN job 2 --cpus "$a,$b" -- "${args[@]}"
  want_out=$out want_status=$status own_hwm=$(program_hwm "$err")
  [ "$want_status" = 0 ] || fail "$what: the program alone ended with $want_status: $err"
  rm -f "$scratch"/hwm.out.* "$scratch/r.json" "$scratch/r.txt"
  JOB_PROGRAM=bash job 2 --cpus "$a,$b" -- "$scratch/hwm.sh" "$scratch/hwm.out" \
    "$PINSCOPE_RUN" -json -o "$scratch/r.json" "$CHURN" "${args[@]}"
  [ "$status" -ne 124 ] || fail "$what: hung"
  [ "$status" = "$want_status" ] || fail "$what: status $status, not $want_status as without pinscope-run: $err"
  same_output "$what" "$(sort <<<"$out")" "$(sort <<<"$want_out")"
  # pinscope-run's memory, and the program's beside its own run's.
  for r in 0 1; do
    [ "$memory" = 1 ] || break
    hwm=$(cat "$scratch/hwm.out.$r" 2>/dev/null)
    [ -n "$hwm" ] && [ "$hwm" -gt 0 ] || { fail "$what: no peak memory of rank $r's pinscope-run"; continue; }
    [ "$hwm" -le "$bound" ] || fail "$what: rank $r's pinscope-run peaked at $hwm KiB, over $bound"
  done
  hwm=$(program_hwm "$err")
  [ "$memory" = 0 ] || [ "$hwm" -le $((own_hwm + 24 * 1024)) ] ||
    fail "$what: the program peaked at $hwm KiB under pinscope-run, $own_hwm KiB without it"
  [ -s "$scratch/r.json" ] || { fail "$what: no report"; continue; }
  # Every thread is listed or counted: the main thread, the churn and the
  # MPI library's own (a few).
  jq_true "$what: at most $kept listed a rank, the rest counted" "$scratch/r.json" \
    "all(.ranks[]; .process_threads <= $kept and (.process_threads + (.threads_not_kept // 0)) as \$all
       | \$all >= $threads + 1 and \$all <= $threads + 40)"
  if [ "$threads" -lt $((kept - 40)) ]; then
    jq_true "$what: nothing counted apart" "$scratch/r.json" 'all(.ranks[]; has("threads_not_kept") | not)'
  else
    jq_true "$what: the list is full" "$scratch/r.json" "all(.ranks[]; .process_threads == $kept and .threads_not_kept > 0)"
  fi
  if [ "$bind" -gt 0 ]; then
    # Every thread that changed its set is kept, plain ones gave way.
    jq_true "$what: every thread that changed its set is listed" "$scratch/r.json" \
      "all(.ranks[]; [.threads[] | select(.kind == \"other\" and (.changes | length) > 0)] | length == $((threads / bind)))"
  fi
  pgrep -f -- "$CHURN" >/dev/null && fail "$what: a process of the program is left"
  # The text report: a line for each rank that counted threads apart.
  rjob 2 --cpus "$a,$b" -- -o "$scratch/r.txt" "$CHURN" "${args[@]}"
  expect_exit "$what, text" 0
  lines=$(grep -cE '^rank [01]: [0-9]+ threads are counted, not listed \(at most 4096 of a process are kept\)$' "$scratch/r.txt")
  if [ "$threads" -lt $((kept - 40)) ]; then
    [ "$lines" = 0 ] || fail "$what: a line of threads counted apart in"$'\n'"$(cat "$scratch/r.txt")"
    grep -q 'counted, not listed' "$scratch/r.txt" && fail "$what: threads counted apart in"$'\n'"$(cat "$scratch/r.txt")"
  else
    [ "$lines" = 2 ] || fail "$what: not one line a rank of threads counted apart in"$'\n'"$(cat "$scratch/r.txt")"
  fi
done 3<<'CASES'
few-threads 200 1 0
one-at-a-time 20000 1 0
four-at-a-time 20000 4 0
every-tenth-bound 12000 2 10
CASES
finish
