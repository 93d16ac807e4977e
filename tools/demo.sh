#!/bin/bash
# Installs what is missing, builds against Open MPI and runs pinscope -v and
# dartboard as jobs of 4 ranks.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" openmpi "$top/build/demo" -DBUILD_TESTING=OFF >/dev/null
export MPIEXEC=/usr/bin/mpiexec.openmpi MPI_FLAVOUR=openmpi
echo "== pinscope -v, 4 ranks of 2 threads"
OMP_NUM_THREADS=2 "$top/tools/launch.sh" 4 "$top/build/demo/pinscope/pinscope" -v
echo "== dartboard, 4 ranks of 2 threads"
OMP_NUM_THREADS=2 "$top/tools/launch.sh" 4 "$top/build/demo/dartboard/dartboard"
