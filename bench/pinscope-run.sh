#!/bin/bash
# What pinscope-run costs a real job. A hybrid compute job of about two
# seconds that fills the CPUs this shell may use (ranks x threads = their
# count) runs with and without pinscope-run, side by side, in alternating
# rounds of hyperfine (a busy machine drifts: each round's order is the
# other's reverse), under Open MPI and MPICH; the ratio of the medians of
# all runs is the cost (the aim: at most 1.02), each round's own ratio
# beside it for the spread. The fixed part alone comes from a job that
# does nothing (bench/hello.cpp) in the same rounds. Then the job runs once
# under the collector's timing build, under libgomp and, where it was
# built, under LLVM's libomp (OMPT), and the collector's own time is
# printed: at the start (its constructor, its part of MPI_Init), per
# parallel region, and at MPI_Finalize (the exchange with pinscope-run,
# the records' way to rank 0, rank 0's hand-over of the records).
#
#   bench/pinscope-run.sh OPENMPI_BUILD MPICH_BUILD [ROUNDS [RUNS]]
#
# Both builds are configured with -DBUILD_BENCHMARKS=ON against their MPI
# library (tools/build.sh openmpi|mpich DIR -DBUILD_BENCHMARKS=ON); ROUNDS
# (default 4) rounds of RUNS (default 5) runs of each command. The load
# average is printed before and after each library's rounds. STEPS, where
# set, fixes the job's steps (else they are found for about two seconds).
# Raw results are kept in each build's bench/ folder.
set -eu
[ $# -ge 2 ] || { sed -n '2,23p' "$0" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
ompi=$(cd "$1" && pwd) mpich=$(cd "$2" && pwd)
rounds=${3:-4} runs=${4:-5}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC PINSCOPE_TIMING_FILE

# The shape: the CPUs this shell may use as ranks x threads, the ranks the
# largest divisor of the count not above its square root.
ncpus=$(nproc)
np=1
for ((d = 1; d * d <= ncpus; d++)); do ((ncpus % d == 0)) && np=$d; done
threads=$((ncpus / np))
points=2000000

# load: the load average, for the record.
load() { cut -d' ' -f1-3 /proc/loadavg; }

# compare WITHOUT WITH JSON...: the median in seconds of each command's
# runs over every hyperfine result given, their ratio, and each result's
# own ratio of medians.
compare() {
  python3 - "$@" <<'PY'
import json, statistics, sys
a, b, files = sys.argv[1], sys.argv[2], sys.argv[3:]
times = {a: [], b: []}
rounds = []
for f in files:
    med = {}
    for r in json.load(open(f))["results"]:
        if r["command"] in times:
            times[r["command"]] += r["times"]
            med[r["command"]] = statistics.median(r["times"])
    rounds.append(f"{med[b] / med[a]:.3f}")
ma, mb = statistics.median(times[a]), statistics.median(times[b])
print(f"{mb / ma:.3f}x  (median of {len(times[b])} runs {mb:.3f} s, without {ma:.3f} s; "
      f"by round {' '.join(rounds)})")
PY
}

results=()
for flavour in openmpi mpich; do
  build=$ompi
  [ "$flavour" = mpich ] && build=$mpich
  dir=$build/bench/pinscope-run
  rm -rf "$dir"
  mkdir -p "$dir"
  launch="env MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour OMP_NUM_THREADS=$threads $top/tools/launch.sh $np"
  job=$build/bench/pinscope_run_compute
  run=$build/pinscope/pinscope-run
  # About two seconds of work: the steps from short runs of 10 and 50
  # steps, the quickest of three each (the job's start and end apart from
  # its steps); $STEPS where set.
  short=()
  for n in 10 50; do
    best=0
    for _ in 1 2 3; do
      t0=$(date +%s%N)
      $launch "$job" "$n" "$points" >/dev/null
      t=$(($(date +%s%N) - t0))
      ((best == 0 || t < best)) && best=$t
    done
    short+=("$best")
  done
  per_step=$(((short[1] - short[0]) / 40))
  ((per_step > 0)) || per_step=1
  steps=${STEPS:-$(((2000000000 - (short[0] - 10 * per_step)) / per_step))}
  ((steps >= 20)) || steps=20
  echo "== $flavour: $np ranks x $threads threads, $steps steps of $points points; load $(load)" >&2
  hello=$build/bench/pinscope_hello
  # NAME COMMAND pairs, in the odd rounds' order; the even rounds reverse it.
  commands=("without" "$launch $job $steps $points"
            "pinscope-run" "$launch $run -o $dir/report.txt $job $steps $points"
            "hello" "$launch $hello"
            "hello under pinscope-run" "$launch $run -o $dir/report.txt $hello")
  for ((r = 1; r <= rounds; r++)); do
    order=()
    for ((i = 0; i < ${#commands[@]}; i += 2)); do
      if ((r % 2)); then order+=(-n "${commands[i]}" "${commands[i + 1]}")
      else order=(-n "${commands[i]}" "${commands[i + 1]}" "${order[@]}"); fi
    done
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$dir/round-$r.json" "${order[@]}" >&2
  done
  echo "== $flavour: load after $(load)" >&2
  results+=("$flavour ${np}x$threads: $(compare without pinscope-run "$dir"/round-*.json)"
            "  the job that does nothing: $(compare hello "hello under pinscope-run" "$dir"/round-*.json)")

  # The collector's own time, from its timing build.
  timed=$build/bench/timed/pinscope-run
  for prog in "$job" "$build/bench/pinscope_run_compute_llvm"; do
    [ -x "$prog" ] || continue
    case $prog in *_llvm) runtime="libomp (OMPT)" ;; *) runtime=libgomp ;; esac
    rm -f "$dir"/timing.*
    PINSCOPE_TIMING_FILE=$dir/timing $launch "$timed" -o "$dir/report.txt" "$prog" "$steps" "$points" >/dev/null
    results+=("  collector, $runtime: $(python3 - "$dir"/timing.* <<'PY'
import sys
procs = []
for f in sys.argv[1:]:
    procs.append({k: float(v) for k, v in (l.split() for l in open(f))})
us = lambda ns: ns / 1000
most = lambda k: max(p[k] for p in procs)
# Each team's start: the starting thread's part (libgomp's wrapper), then
# each thread's note as it joins the team (both runtimes; the threads join
# side by side), each less what its clock reads cost themselves; the
# process's first team and the threads' first start apart.
pair = sum(p["clock_pair_ns"] for p in procs) / len(procs)
starts = sum(p["team_starts"] for p in procs)
start = (sum(p["team_start_ns"] for p in procs) / starts - pair) if starts else 0
calls = sum(p["region_calls"] for p in procs)
note = sum(p["region_ns"] for p in procs) / calls - pair
regions = sum(p["regions"] for p in procs)
# MPI_Init's part: our own work, then the claim (a round trip to
# pinscope-run) within it.
print(f"start {us(most('start_ns')):.0f} us; MPI_Init {us(most('init_ns')):.0f} us, of it "
      f"{us(most('claim_ns')):.0f} us claiming; "
      f"per region {start / 1000:.2f} us on the starting thread + {note / 1000:.2f} us on each of its "
      f"{calls / regions:.0f} threads ({sum(p['long_calls'] for p in procs):.0f} of {calls:.0f} notes over 20 us left out, "
      f"clock pair {pair:.0f} ns taken away; first region {us(most('first_region_ns')):.0f} us, threads' start {us(most('thread_begin_ns')):.0f} us); "
      f"finalize: exchange {us(most('exchange_ns')):.0f} us, records to rank 0 {us(most('pull_ns')):.0f} us, "
      f"hand-over {us(most('handover_ns')):.0f} us (rank 0's, with the report; the largest of the ranks each)")
PY
)")
  done
done
echo
echo "pinscope-run / without, wall time (load now $(load)):"
printf '  %s\n' "${results[@]}"
