#!/bin/bash
# Configures and builds against one MPI library: build.sh openmpi|mpich DIR [CMAKE ARG...]
set -eu
flavour=$1 dir=$2; shift 2
cmake -S "$(dirname "$0")/.." -B "$dir" \
  -DMPI_CXX_COMPILER="mpicxx.$flavour" -DMPI_C_COMPILER="mpicc.$flavour" \
  -DMPIEXEC_EXECUTABLE="/usr/bin/mpiexec.$flavour" "$@"
cmake --build "$dir" -j"$(nproc)"
