#!/bin/bash
# The collector under LLVM's OpenMP runtime: thread numbers through the
# tools interface (unless another tool is asked for), the runtime's
# bindings through syscall, its start's walk folded into one change.
. "$(dirname "$0")/common.bash"
[ -n "${TESTPROG_LLVM:-}" ] || { echo "SKIP: no program built by Clang against libomp" >&2; exit 77; }

read -r a b c <<<"$(first_cpus 3)"
export OMP_NUM_THREADS=3 OMP_PROC_BIND=close OMP_PLACES="{$a},{$b},{$c}"
driven --taskset -- "$TESTPROG_LLVM"
[ "$status" = 0 ] || fail "libomp: status $status"
expect "libomp: the runtime" 0 '[.[] | select(.inside)][0].inside | .omp_runtime == "libomp" and .mpi == "'"$MPI_FLAVOUR"'"'
expect "libomp: three OpenMP threads numbered by OMPT" 0 '[.[] | select(.inside)][0].inside.threads | map(select(.kind == "openmp")) | (map(.omp_thread) | sort) == [0,1,2] and all(.[]; .number_from == "ompt" and .omp_level == 1)'
while read -r tid n; do
  expect "libomp: thread $tid is OpenMP thread $n" 0 "[.[] | select(.inside)][0].inside.threads | any(.[]; .tid == $tid and .omp_thread == $n)"
done < <(omp_lines)
[ "$(omp_lines | wc -l)" = 3 ] || fail "libomp: the program wrote $(omp_lines | wc -l) OpenMP lines, not 3"
places=("$a" "$b" "$c")
for n in 0 1 2; do
  expect "libomp: thread $n bound by the runtime to its place once" 0 "[.[] | select(.inside)][0] | .taskset as \$ts | .inside.threads[] | select(.omp_thread == $n)
    | (.changes | map(select(.by | startswith(\"libomp\"))) | length) <= 1
      and .changes[-1].by == \"libomp.so.5\" and (.changes[-1].call == \"syscall\" or .changes[-1].call == \"omp start\")
      and .changes[-1].cpus == [${places[$n]}] and \$ts[.tid | tostring] == \"${places[$n]}\""
done

# Another tool asked for, or none wanted: no numbers from us.
for setting in OMP_TOOL=disabled OMP_TOOL_LIBRARIES=/nonexistent/libtool.so; do
  driven -- env "$setting" "$TESTPROG_LLVM"
  [ "$status" = 0 ] || fail "$setting: status $status"
  expect "$setting: OpenMP threads without numbers" 0 '[.[] | select(.inside)][0].inside.threads | map(select(.kind == "openmp")) | length >= 2 and all(.[]; .omp_thread == null and .number_from == "none")'
done
finish
