#!/bin/bash
# --version of pinscope and of pinscope-run: three lines on rank 0's
# standard output, the same for both programs of a build, naming the MPI
# library and the OpenMP runtime the programs really run with; every rank
# ends with status 0 and no other rank writes, wherever --version stands.
# -h keeps its text (help.sh), --help its usage (usage.sh).
. "$(dirname "$0")/common.bash"
need_tools jq

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
rank_status_script "$dir/status.sh"
cd "$dir" || exit 1

# What the build runs with, from outside: the MPI library's own version
# text as a job reads it, and the OpenMP runtime the loader gives pinscope.
job 1 -- -json
mpi_library=$(jq -r .mpi_library <<<"$out")
[ -n "$mpi_library" ] || fail "no mpi_library in a -json report: ${out:0:200}"
case $mpi_library in
  "Open MPI "*) mpi_want=${mpi_library%%,*} ;;           # Open MPI v4.1.4, package: ...
  "MPICH Version:"*) mpi_want="MPICH $(awk '{ print $3 }' <<<"$mpi_library")" ;;
  *) mpi_want=$mpi_library ;;
esac
runtime=$(ldd "$PINSCOPE" | grep -oE 'lib(gomp|omp|iomp5)\.so' | head -n 1)
runtime=${runtime%.so}

# program|arguments: --version first, after other switches, before others;
# pinscope-run's PROGRAM is not looked for.
cases=(
  "$PINSCOPE|--version"
  "$PINSCOPE|-v -check --version"
  "$PINSCOPE|--version --help -h"
  "$PINSCOPE|-strict -chek --version"
  "$PINSCOPE_RUN_PROGRAM|--version"
  "$PINSCOPE_RUN_PROGRAM|-check --version /no/such/program"
)
for row in "${cases[@]}"; do
  IFS='|' read -r program args <<<"$row"
  for np in 1 3; do
    what="$np ranks, ${program##*/} $args"
    # shellcheck disable=SC2086
    JOB_PROGRAM=bash job "$np" -- "$dir/status.sh" "$program" $args
    [ "$status" -eq 0 ] || fail "$what: exit status $status"
    for ((r = 0; r < np; r++)); do
      [[ $err == *"rank $r ended with 0"* ]] || fail "$what: rank $r: $err"
    done
    want=$'pinscope 1.0\nMPI library: '"$mpi_want"$'\nOpenMP runtime: '"$runtime"' (OpenMP '
    if [ "${out:0:${#want}}" != "$want" ]; then
      fail "$what: standard output"
      diff <(printf '%s\n' "$want") <(printf '%s' "$out") >&2
    fi
    [ "$(printf '%s' "$out" | wc -l)" -eq 3 ] || fail "$what: not three lines (one rank writing): $out"
    [[ $err != *"pinscope"* ]] || fail "$what: standard error: $err"
    expect_only "$what" "$dir" status.sh
  done
done
# Both programs of one build say the same.
a=$("$PINSCOPE" --version) b=$("$PINSCOPE_RUN_PROGRAM" --version)
[ "$a" = "$b" ] || fail "pinscope and pinscope-run differ: $a / $b"
echo "--version: $a"
finish
