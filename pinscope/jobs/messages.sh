#!/bin/bash
# The messages the ranks send, as a library preloaded into each rank logs
# them (testdrivers/sendlog.cpp): a run of none of the switches that need
# the record of our own, original switches included, sends exactly the
# original messages (and no scatter); each of those switches adds exactly
# one message of tag 6 per rank above 0, after the original ones, and the
# scatter that picks each host's reading rank.
. "$(dirname "$0")/common.bash"
: "${SENDLOG:?set by CTest}"

if ldd "$PINSCOPE" | grep -q 'libasan\|libtsan'; then
  echo "SKIP: a sanitizer's runtime must come first; no library can be preloaded before it" >&2
  exit 77
fi
cpus_allowed 0 || { echo "SKIP: CPU 0 is not allowed here" >&2; exit 77; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# calls ARG...: runs a job of three ranks of two threads with ARGs and
# prints each rank's calls, rank by rank, without counts (texts whose
# length is this machine's, options packed as the build has them).
calls() {
  rm -f "$logs"/*
  job 3 --cpus 0 --env OMP_NUM_THREADS 2 --env LD_PRELOAD "$SENDLOG" --env SENDLOG_DIR "$logs" \
    -- "$@"
  # The ranks share CPU 0: a problem, which ends -strict with status 2.
  [[ " $* " == *" -strict "* && $status -eq 2 ]] || expect_status "pinscope $*"
  local f
  for f in "$logs"/*; do
    [ -e "$f" ] || continue
    awk '$1 == "rank" { print; next } { print $1 == "send" ? $1 " " $2 : $1 }' "$f" | tr '\n' ' '
    echo
  done | sort
}

default=$(calls)
if [ -z "$default" ]; then
  echo "SKIP: the preloaded library logged no call: LD_PRELOAD doesn't reach the ranks here" >&2
  exit 77
fi
# Host name, thread counts, OMP_NUM_THREADS, and four messages per thread.
original="bcast send 2 send 3 send 4 send 5 send 5 send 5 send 5 send 5 send 5 send 5 send 5"
want_default="rank 0 bcast 
rank 1 $original 
rank 2 $original "
[ "$default" = "$want_default" ] ||
  fail "a default run's calls: $(diff <(echo "$want_default") <(echo "$default"))"

for args in "-v" "-v -numa -byrank -cpulist -compact -oncpu -split_mask"; do
  # shellcheck disable=SC2086
  got=$(calls $args)
  [ "$got" = "$want_default" ] || fail "pinscope $args: $(diff <(echo "$want_default") <(echo "$got"))"
done

# The host names gathered, the scatter of the reading ranks, then the
# record of our own after the original messages.
extra="bcast send 2 scatter send 3 send 4 send 5 send 5 send 5 send 5 send 5 send 5 send 5 send 5 send 6"
want_extra="rank 0 bcast scatter 
rank 1 $extra 
rank 2 $extra "
for args in "-check" "-topology" "-json" "-strict" "-mem" "-gpus" "-v -check -topology -json"; do
  # shellcheck disable=SC2086
  got=$(calls $args)
  [ "$got" = "$want_extra" ] || fail "pinscope $args: $(diff <(echo "$want_extra") <(echo "$got"))"
done
finish
