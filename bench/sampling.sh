#!/bin/bash
# The sampler's cost on a hybrid compute job of about 2 seconds that fills
# the machine's CPUs (ranks x threads = the CPU count, every thread busy:
# the sampling test program pinscope_run_busy): the job under pinscope-run
# sampling at the default period, against the same under pinscope-run
# sampling once a run (-every 10000: a pass at the start and one at the
# report), side by side with hyperfine; the ratio of the medians. Then the
# sampler's own CPU time over a run of 64 threads at the default period
# (the document's sampler_cpu_seconds, against the run's length).
#
#   bench/sampling.sh BUILD [RANKS] [HYPERFINE ARG...]
#
# BUILD is a build tree with its tests (tools/build.sh FLAVOUR DIR); RANKS
# defaults to 2. Raw results are kept as JSON in BUILD/bench/.
set -eu
[ $# -ge 1 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
np=${2:-2}
shift $(($# >= 2 ? 2 : 1))
extra=("$@")
[ ${#extra[@]} -gt 0 ] || extra=(--warmup 1 --min-runs 5)
flavour=openmpi
grep -q 'mpich' "$build/CMakeCache.txt" && flavour=mpich
cpus=$(nproc)
threads=$(((cpus + np - 1) / np))
run=$build/pinscope/pinscope-run busy=$build/pinscope/pinscope_run_busy
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
unset OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC
mkdir -p "$build/bench"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
json=$build/bench/sampling-$flavour.json
launch="env MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour $top/tools/launch.sh $np"
echo "== $flavour, $np ranks x $threads threads on $cpus CPUs" >&2
hyperfine -N "${extra[@]}" --export-json "$json" \
  -n once "$launch $run -every 10000 -o $scratch/once.txt $busy team=$threads ms=2000" \
  -n sampled "$launch $run -o $scratch/sampled.txt $busy team=$threads ms=2000" >&2
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
s, o = r["sampled"], r["once"]
print(f"sampled every 100 ms / once: {s['median'] / o['median']:.3f} by median"
      f" (sampled {s['median']*1e3:.0f} ms, once {o['median']*1e3:.0f} ms, {len(s['times'])} runs each)")
PY
# 64 threads (one rank: a team of 8 beside a pool of 56) for 5 seconds.
doc=$scratch/64.json
env MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour "$top/tools/launch.sh" 1 \
  "$run" -json -o "$doc" "$busy" team=8 pool=56 ms=5000 >/dev/null
jq -r '"64 threads, 5 s at every_ms \(.every_ms): \(.samples) samples, sampler \(.sampler_cpu_seconds * 1000 | floor) ms of CPU: \(.sampler_cpu_seconds / 5 * 100 * 1000 | floor / 1000)% of one CPU"' "$doc"
