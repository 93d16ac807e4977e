#!/bin/bash
# --help: the usage on standard output, one line for each switch of the
# switch table (as its driver lists pinscope's, which the manual page's test reads), in
# its order, and every rank ends with status 0, wherever --help stands.
# -h keeps its text (help.sh).
. "$(dirname "$0")/common.bash"

table=$("$SWITCHLIST_DRIVER" pinscope)
[ "$(wc -l <<<"$table")" -ge 13 ] || fail "no switch table found: $table"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
rank_status_script "$dir/status.sh"
# The jobs run in the scratch folder: a switch taken for -svg's file name
# would leave a picture named after it there (and nowhere else).
cd "$dir" || exit 1

for args in "--help" "-v --help" "junk --help -h" "-svg --help" "-strict -chek --help"; do
  for np in 1 4; do
    what="$np ranks, $args"
    # shellcheck disable=SC2086
    JOB_PROGRAM=bash job "$np" -- "$dir/status.sh" "$PINSCOPE" $args
    [ "$status" -eq 0 ] || fail "$what: exit status $status"
    for ((r = 0; r < np; r++)); do
      [[ $err == *"rank $r ended with 0"* ]] || fail "$what: rank $r: $err"
    done
    [[ $out == "usage: pinscope "* ]] || fail "$what: standard output: $out"
    got=$(printf '%s' "$out" | tail -n +2 | awk '{ print $1 }')
    if [ "$got" != "$table" ]; then
      fail "$what: the switches listed"
      diff <(printf '%s\n' "$table") <(printf '%s\n' "$got") >&2
    fi
    [ "$(printf '%s' "$out" | wc -l)" -eq $(($(wc -l <<<"$table") + 1)) ] || fail "$what: not one line per switch"
    [[ $err != *"pinscope2"* && $err != *"pinscope: "* ]] || fail "$what: standard error: $err"
    expect_only "$what" "$dir" status.sh
  done
done
echo "--help lists: $(echo $table)"
finish
