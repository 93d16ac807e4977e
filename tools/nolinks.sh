#!/bin/bash
# Checks that static libraries link neither MPI nor an OpenMP runtime: none
# of their objects leaves an MPI_, PMPI_, omp_, GOMP_ or __kmpc_ symbol
# undefined (nm -u). An include check would not do: omp.h is on the
# compilers' default path even without -fopenmp.
#
#   nolinks.sh CONTROL_LIB LIB...
#
# CONTROL_LIB is a library that does call MPI and OpenMP: it must show both,
# so that a pattern or an nm that finds nothing fails here rather than
# passing every library.
set -u
[ $# -ge 2 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
control=$1; shift
pattern='^(MPI_|PMPI_|omp_|GOMP_|__kmpc_)'
command -v nm >/dev/null || { echo "FAIL: nm not found"; exit 1; }
undefined() { nm -u --format=just-symbols "$1" 2>/dev/null | grep -E "$pattern" | sort -u; }
status=0
found=$(undefined "$control")
grep -q '^P\?MPI_' <<<"$found" || { echo "FAIL: $control: no MPI symbol seen (nm -u)"; status=1; }
grep -qE '^(omp_|GOMP_|__kmpc_)' <<<"$found" || { echo "FAIL: $control: no OpenMP symbol seen (nm -u)"; status=1; }
for lib in "$@"; do
  [ -r "$lib" ] || { echo "FAIL: cannot read $lib"; status=1; continue; }
  found=$(undefined "$lib")
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$lib") needs MPI or OpenMP:"
    sed 's/^/  /' <<<"$found"
    status=1
  else
    echo "ok: $(basename "$lib")"
  fi
done
exit $status
