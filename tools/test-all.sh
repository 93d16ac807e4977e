#!/bin/bash
# Installs what is missing, then builds and runs every test against Open MPI
# and against MPICH.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
status=0
for flavour in openmpi mpich; do
  echo "== $flavour"
  dir="$top/build/$flavour"
  "$top/tools/build.sh" "$flavour" "$dir"
  ctest --test-dir "$dir" --output-on-failure -j2 || status=1
done
exit $status
