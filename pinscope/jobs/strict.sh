#!/bin/bash
# -strict: the check block as under -check, and exit status 2 when it finds
# a problem; under -json no block but the same status. Only rank 0 ends
# with a status other than 0: each rank's own status is read here, as
# launchers combine them differently. A switch that cannot be carried out
# wins with status 1 (under -strict an unknown switch is one), help wins
# over everything with status 0. -check alone keeps status 0.
. "$(dirname "$0")/common.bash"
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
command -v jq >/dev/null || { echo "SKIP: jq is not installed (tools/setup.sh installs it)" >&2; exit 77; }
cpus=$(allowed_cpus)
if [[ $cpus != *" 0 "* || $cpus != *" 1 "* ]]; then
  echo "SKIP: CPUs 0 and 1 are not both allowed here (allowed:$cpus)" >&2
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
rank_status_script "$dir/status.sh"
# The jobs run in the scratch folder: a switch taken for -svg's file name
# would leave a picture named after it there (and nowhere else).
cd "$dir" || exit 1

# Two ranks of one thread: on a CPU each (no problem), or both on CPUs 0
# and 1 (they share them: one problem).
apart=(--cpus "0 1" --env OMP_NUM_THREADS 1)
shared=(--cpus "0,1" --env OMP_NUM_THREADS 1)

# WHAT|LAYOUT|ARGS|RANK 0'S STATUS|BLOCK (the check block's first line, "-"
# none, "help" the help text alone, "json" one JSON document)|ERROR LINE
while IFS="|" read -r -u 3 what layout args want block message; do
  [ -n "$what" ] || continue
  declare -n lay=$layout
  read -r -a argv <<<"$args"
  JOB_PROGRAM=bash job 2 "${lay[@]}" -- "$dir/status.sh" "$PINSCOPE" "${argv[@]}"
  [[ $err == *"rank 0 ended with $want"* ]] || fail "$what: rank 0's status is not $want: $err"
  # Rank 1 ends with 0. Once rank 0 has ended with another status Open
  # MPI's launcher ends the job at once, and may stop rank 1's wrapper
  # before it tells: then rank 1 tells nothing, but never another status.
  if [[ $err == *"rank 1 ended with "* ]]; then
    [[ $err == *"rank 1 ended with 0"* ]] || fail "$what: rank 1's status is not 0: $err"
  elif [ "$want" -eq 0 ]; then
    fail "$what: rank 1 told no status: $err"
  fi
  [ "$status" -ne 0 ] || [ "$want" -eq 0 ] || fail "$what: the launcher ended with 0"
  case $block in
    -) [[ $out != *"Binding check"* && $out == *"MPI and OpenMP Corewatch"* ]] || fail "$what: report: $out" ;;
    help) [ -z "$out" ] && [[ $err == "pinscope2 [-v] [-byrank]"* ]] || fail "$what: not the help: $out" ;;
    usage) [[ $out == "usage: pinscope"* ]] || fail "$what: not the usage: $out" ;;
    json) jq -e '.problems | length > 0' <<<"$out" >/dev/null || fail "$what: not a document with problems: $out" ;;
    json0) jq -e '.problems == []' <<<"$out" >/dev/null || fail "$what: not a document without problems: $out" ;;
    *) [[ $out == *$'\n'"$block"$'\n'* ]] || fail "$what: no line '$block': $out" ;;
  esac
  if [ -n "$message" ]; then
    [[ $'\n'$err$'\n' == *$'\n'"$message"$'\n'* ]] || fail "$what: standard error lacks '$message': $err"
  fi
  expect_only "$what" "$dir" status.sh
  echo "$what: rank 0 ended with $want"
  unset -n lay
done 3<<'EOF'
no problem|apart|-strict|0|Binding check: no problems found|
a problem|shared|-strict|2|Binding check: 1 problem found|
a problem, -strict last|shared|-v -strict|2|Binding check: 1 problem found|
a problem, -check alone|shared|-check|0|Binding check: 1 problem found|
a problem, -json|shared|-strict -json|2|json|
no problem, -json|apart|-json -strict|0|json0|
a problem, -json alone|shared|-json|0|json|
unknown switch|apart|-strict -chek|1|Binding check: no problems found|pinscope: unknown switch -chek
unknown switch before -strict|shared|--check -strict|1|Binding check: 1 problem found|pinscope: unknown switch --check
unknown switch without -strict|shared|-chek|0|-|
-svg without a name|shared|-strict -svg|1|Binding check: 1 problem found|pinscope: -svg needs a file name
help wins|shared|-strict -chek -h|0|help|
--help wins|shared|-strict -svg --help|0|usage|
EOF
finish
