#!/bin/bash
# Times a "pinscope -v" job against a "hello" job of the same shape (MPI_Init,
# one parallel region, MPI_Finalize) with hyperfine, side by side in one run,
# at 4 ranks x 3 threads and at 128 ranks x 2 threads (oversubscribed), under
# Open MPI and MPICH, and prints the ratio of each pair's mean and median
# wall times (the median is the steadier one on a busy machine).
#
#   bench/pinscope.sh OPENMPI_BUILD MPICH_BUILD [HYPERFINE ARG...]
#
# Both builds are configured with -DBUILD_BENCHMARKS=ON against their MPI
# library (tools/build.sh openmpi|mpich DIR -DBUILD_BENCHMARKS=ON). Raw
# results are kept as JSON in each build's bench/ folder.
set -eu
[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
ompi=$(cd "$1" && pwd) mpich=$(cd "$2" && pwd)
shift 2
extra=("$@")
[ ${#extra[@]} -gt 0 ] || extra=(--warmup 2 --min-runs 15)

unset OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC
results=()
for flavour in openmpi mpich; do
  build=$ompi
  [ "$flavour" = mpich ] && build=$mpich
  for shape in 4x3 128x2; do
    np=${shape%x*} threads=${shape#*x}
    json=$build/bench/pinscope-$flavour-$shape.json
    mkdir -p "$build/bench"
    echo "== $flavour, $np ranks x $threads threads" >&2
    launch="env MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour OMP_NUM_THREADS=$threads $top/tools/launch.sh $np"
    hyperfine -N "${extra[@]}" --export-json "$json" \
      -n hello "$launch $build/bench/pinscope_hello" \
      -n pinscope "$launch $build/pinscope/pinscope -v" >&2
    ratio=$(python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
p, h = r["pinscope"], r["hello"]
print(f"{p['mean'] / h['mean']:.3f} by mean, {p['median'] / h['median']:.3f} by median"
      f"  (pinscope {p['mean']*1e3:.0f} ms, hello {h['mean']*1e3:.0f} ms)")
PY
)
    results+=("$flavour $shape: $ratio")
  done
done
echo
echo "pinscope -v / hello, wall time:"
printf '  %s\n' "${results[@]}"
