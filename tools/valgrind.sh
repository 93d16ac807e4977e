#!/bin/bash
# One-rank jobs of pinscope and dartboard under valgrind's memcheck.
#
#   valgrind.sh BUILD_DIR openmpi|mpich
#
# Any memory error, and any block definitely lost, fails the run; what the
# MPI library itself keeps after MPI_Finalize is suppressed (tools/valgrind.supp).
set -u
build=$1 flavour=$2
top=$(cd "$(dirname "$0")/.." && pwd)
export MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour
memcheck=(valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite
          --num-callers=40 --suppressions="$top/tools/valgrind.supp")
status=0
run() { # run WHAT OMP_NUM_THREADS PROGRAM [ARG...]
  local what=$1 nt=$2; shift 2
  local log
  log=$(mktemp)
  if OMP_NUM_THREADS=$nt timeout 300 "$top/tools/launch.sh" 1 "${memcheck[@]}" "$@" >"$log" 2>&1; then
    echo "PASS: $what"
  else
    echo "FAIL: $what" >&2
    grep -E '^==[0-9]+==' "$log" | head -n 60 >&2
    status=1
  fi
  rm -f "$log"
}
run "pinscope -v, 2 threads" 2 "$build/pinscope/pinscope" -v
run "pinscope -v -numa -split_mask -oncpu -byrank, 3 threads" 3 \
  "$build/pinscope/pinscope" -v -numa -split_mask -oncpu -byrank
run "pinscope -h" 1 "$build/pinscope/pinscope" -h
picture=$(mktemp -d)
run "pinscope -check -compact -svg, 3 threads" 3 "$build/pinscope/pinscope" -check -compact -svg "$picture/pic.svg"
rm -rf "$picture"
run "dartboard, 2 threads" 2 "$build/dartboard/dartboard"
exit $status
