#!/bin/bash
# Checks what static libraries link, by the symbols their objects leave
# undefined (nm -u):
#
#   nolinks.sh mpi-openmp CONTROL_LIB LIB...   no MPI_, PMPI_, omp_, GOMP_ or
#                                              __kmpc_ symbol
#   nolinks.sh readers CONTROL_LIB LIB...      no hwloc_, numa_, get_mempolicy,
#                                              set_mempolicy or mbind symbol
#
# An include check would not do: omp.h is on the compilers' default path
# even without -fopenmp, hwloc.h and numaif.h on every path once installed.
# CONTROL_LIB is a library that does call what is looked for (each part of
# it): it must show it, so that a pattern or an nm that finds nothing fails
# here rather than passing every library.
set -u
[ $# -ge 3 ] || { sed -n '2,16p' "$0" >&2; exit 2; }
kind=$1 control=$2
shift 2
case $kind in
  mpi-openmp) pattern='^(MPI_|PMPI_|omp_|GOMP_|__kmpc_)' parts=('^P?MPI_' '^(omp_|GOMP_|__kmpc_)') ;;
  readers) pattern='^(hwloc_|numa_|get_mempolicy|set_mempolicy|mbind)' parts=('^hwloc_' '^(numa_|get_mempolicy)') ;;
  *) echo "nolinks.sh: unknown kind $kind" >&2; exit 2 ;;
esac
command -v nm >/dev/null || { echo "FAIL: nm not found"; exit 1; }
undefined() { nm -u --format=just-symbols "$1" 2>/dev/null | grep -E "$pattern" | sort -u; }
status=0
found=$(undefined "$control")
for part in "${parts[@]}"; do
  grep -qE "$part" <<<"$found" || { echo "FAIL: $(basename "$control"): no symbol of $part seen (nm -u)"; status=1; }
done
for lib in "$@"; do
  [ -r "$lib" ] || { echo "FAIL: cannot read $lib"; status=1; continue; }
  found=$(undefined "$lib")
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$lib") links what it must not ($kind):"
    sed 's/^/  /' <<<"$found"
    status=1
  else
    echo "ok: $(basename "$lib") ($kind)"
  fi
done
exit $status
