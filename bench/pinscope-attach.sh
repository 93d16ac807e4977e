#!/bin/bash
# What an attach costs the job it watches. A hybrid compute job
# (bench/compute.c) that fills the CPUs this shell may use (ranks x threads
# = their count) and runs for a little longer than the attach runs
# ROUNDS times without and ROUNDS times with pinscope-attach -for SECONDS
# -pid on its launcher, in alternating order (a busy machine drifts); the
# job's times side by side, each pair's ratio, and the ratio of the
# medians (the aim: at most 1.005, the sampler's budget).
#
#   bench/pinscope-attach.sh BUILD [ROUNDS [SECONDS]]
#
# BUILD is configured with -DBUILD_BENCHMARKS=ON (tools/build.sh openmpi
# DIR -DBUILD_BENCHMARKS=ON, or mpich); ROUNDS defaults to 3, SECONDS to
# 30. STEPS, where set, fixes the job's steps (else they are found for
# SECONDS + 5 s). The load average is printed before and after.
set -eu
[ $# -ge 1 ] || { sed -n '2,16p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd)
rounds=${2:-3} seconds=${3:-30}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC
compute=$build/bench/pinscope_run_compute attach=$build/pinscope/pinscope-attach
[ -x "$compute" ] || { echo "no $compute: configure $build with -DBUILD_BENCHMARKS=ON" >&2; exit 2; }
if grep -q '^MPI_C_COMPILER.*mpich' "$build/CMakeCache.txt"; then launch=(mpiexec); else launch=(mpirun --oversubscribe); fi
ncpus=$(nproc)
np=1
for ((d = 1; d * d <= ncpus; d++)); do ((ncpus % d == 0)) && np=$d; done
threads=$((ncpus / np))
points=2000000
export OMP_NUM_THREADS=$threads

# job STEPS [ATTACH]: the job's wall time in seconds, with an attach of
# SECONDS one second after its start where ATTACH is given.
job() {
  local from to pid
  from=$(date +%s.%N)
  "${launch[@]}" -n "$np" "$compute" "$1" "$points" >/dev/null &
  pid=$!
  if [ $# -gt 1 ]; then
    sleep 1
    "$attach" -for "$seconds" -pid "$pid" >/dev/null || echo "the attach failed" >&2
  fi
  wait "$pid"
  to=$(date +%s.%N)
  echo "$to - $from" | bc -l
}

if [ -z "${STEPS:-}" ]; then
  # A short job's time is mostly the launch: the steps' time from two sizes.
  t1=$(job 200) t2=$(job 400)
  STEPS=$(echo "s = 200 * ($seconds + 5) / ($t2 - $t1); if (s < 400) 400 else s" | bc)
fi
echo "job: $np ranks x $threads threads, $STEPS steps of $points points; attach -for $seconds; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %12s %12s %8s\n' round without "with attach" ratio
without=() with=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then a=$(job "$STEPS"); b=$(job "$STEPS" attach); else b=$(job "$STEPS" attach); a=$(job "$STEPS"); fi
  without+=("$a") with+=("$b")
  printf '%-6s %11.3fs %11.3fs %8.4f\n' "$r" "$a" "$b" "$(echo "$b / $a" | bc -l)"
done
python3 - "${without[*]}" "${with[*]}" <<'PY'
import statistics, sys
a = [float(x) for x in sys.argv[1].split()]
b = [float(x) for x in sys.argv[2].split()]
ma, mb = statistics.median(a), statistics.median(b)
print(f"median   {ma:10.3f}s  {mb:10.3f}s  {mb / ma:8.4f}x")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
