#!/bin/bash
# "-h" ends every rank of the job at once: the help text alone, on standard
# error, and exit status 0.
. "$(dirname "$0")/common.bash"

want=$(cat "$(dirname "$0")/help.txt"; echo x) want=${want%x}
for args in "-h" "-v -h" "-h -v" "junk -h"; do
  for np in 1 8; do
    SECONDS=0
    # shellcheck disable=SC2086
    job "$np" -- $args
    what="$np ranks, $args"
    [ "$status" -eq 0 ] || fail "$what: exit status $status"
    [ -z "$out" ] || fail "$what: standard output is not empty"
    if [ "$err" != "$want" ]; then
      fail "$what: standard error is not the help text"
      diff <(printf '%s' "$want") <(printf '%s' "$err") >&2
    fi
    [ "$SECONDS" -le 20 ] || fail "$what: took ${SECONDS}s"
  done
done
finish
