#!/bin/bash
# Installs what is missing of what it needs, builds against Open MPI in
# build/demo (the programs in build/demo/pinscope/ and build/demo/dartboard/)
# and shows what pinscope is for: a job bound as intended (pinscope -v
# -check), then the classic mistake of one core per rank for three threads
# per rank, which -check names; then dartboard on the bound layout. The
# jobs are sized to the cores of this machine (4 ranks where there are 8
# cores, fewer on smaller machines), so each runs on a 2-core machine too.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
# What the demo's build and jobs need, and no more: not the other MPI
# library, the test tools nor the benchmarks' (tools/test-all.sh installs
# those).
"$top/tools/setup.sh" build-essential cmake pkg-config openmpi-bin libopenmpi-dev \
  nlohmann-json3-dev libhwloc-dev libnuma-dev hwloc
"$top/tools/build.sh" openmpi "$top/build/demo" -DBUILD_TESTING=OFF >/dev/null
export PATH="$top/build/demo/pinscope:$top/build/demo/dartboard:$PATH"
# Open MPI refuses to start as root unless told so (CI machines run as root).
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi

# The cores Open MPI may place ranks on: hwloc's count, as mpirun's own.
cores=$(hwloc-calc --number-of core all 2>/dev/null || nproc)
[ "$cores" -ge 1 ] 2>/dev/null || cores=1
min() { if [ "$1" -lt "$2" ]; then echo "$1"; else echo "$2"; fi; }
pe=$(min 2 "$cores")                      # cores (and threads) per rank
bound_ranks=$(min 4 $((cores / pe)))
mistake_ranks=$(min 4 "$cores")

# Prints a job's command line as a user would type it, then runs it with
# no other OpenMP setting from the caller's environment.
job() {
  echo "\$ $*"
  env -u OMP_NUM_THREADS -u OMP_PLACES -u OMP_PROC_BIND "$@"
  echo
}

ranks_text="$bound_ranks ranks, each"
[ "$bound_ranks" -gt 1 ] || ranks_text="1 rank"
echo "== A bound job: $ranks_text of $pe threads on $pe cores of its own, each thread"
echo "== on one of them (mpirun binds the ranks, OMP_PLACES and OMP_PROC_BIND the threads)"
job OMP_NUM_THREADS="$pe" OMP_PLACES=cores OMP_PROC_BIND=close \
  mpirun.openmpi -n "$bound_ranks" --map-by slot:PE="$pe" --bind-to core pinscope -v -check

echo "== The classic mistake: one core per rank, three threads per rank"
echo "== (give each rank as many cores as threads: --map-by slot:PE=3 --bind-to core)"
job OMP_NUM_THREADS=3 \
  mpirun.openmpi -n "$mistake_ranks" --map-by core --bind-to core pinscope -check

echo "== dartboard on the bound layout"
job OMP_NUM_THREADS="$pe" OMP_PLACES=cores OMP_PROC_BIND=close \
  mpirun.openmpi -n "$bound_ranks" --map-by slot:PE="$pe" --bind-to core dartboard
