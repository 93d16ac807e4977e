#!/bin/bash
# "-h" ends every rank of the job at once: the help text alone, on standard
# error, and exit status 0. A job that doesn't end promptly (a rank left
# waiting for rank 0) fails: 8 ranks within 20 seconds, 16 within 5. Builds
# that run everything slower (sanitizers) stretch both bounds by the factor
# $TIME_FACTOR.
. "$(dirname "$0")/common.bash"

factor=${TIME_FACTOR:-1}
want=$(cat "$(dirname "$0")/help.txt"; echo x) want=${want%x}
for args in "-h" "-v -h" "-h -v" "junk -h"; do
  for np in 1 8 16; do
    limit=20
    [ "$np" -eq 16 ] && limit=5
    limit=$((limit * factor))
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    job "$np" -- $args
    ms=$((($(date +%s%N) - start) / 1000000))
    what="$np ranks, $args"
    [ "$status" -eq 0 ] || fail "$what: exit status $status"
    [ -z "$out" ] || fail "$what: standard output is not empty"
    if [ "$err" != "$want" ]; then
      fail "$what: standard error is not the help text"
      diff <(printf '%s' "$want") <(printf '%s' "$err") >&2
    fi
    [ "$ms" -lt $((limit * 1000)) ] || fail "$what: took ${ms} ms, more than ${limit} s"
  done
done
finish
