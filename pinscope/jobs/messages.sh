#!/bin/bash
# The messages the ranks send, as a library preloaded into each rank logs
# them (testdrivers/sendlog.cpp): a run of the original switches alone
# sends exactly the original messages (and no collective but the
# broadcast); a run of any switch of our own gathers by hosts: no rank
# sends an original message, and every rank makes as many calls with five
# threads as with two, on one host and on hosts whose ranks are
# interleaved.
. "$(dirname "$0")/common.bash"
: "${SENDLOG:?set by CTest}"

if ldd "$PINSCOPE" | grep -q 'libasan\|libtsan'; then
  echo "SKIP: a sanitizer's runtime must come first; no library can be preloaded before it" >&2
  exit 77
fi
cpus_allowed 0 || { echo "SKIP: CPU 0 is not allowed here" >&2; exit 77; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# calls ARG...: runs a job of $NP ranks (3 when unset) of $THREADS threads
# (2 when unset), with host names $HOSTS (rankenv.sh's --hosts; the
# machine's own when unset), with ARGs and prints each rank's calls, rank
# by rank, without counts (texts whose length is this machine's, options
# packed as the build has them).
calls() {
  rm -f "$logs"/*
  local -a hosts=()
  [ -n "${HOSTS:-}" ] && hosts=(--hosts "$HOSTS")
  job "${NP:-3}" --cpus 0 --env OMP_NUM_THREADS "${THREADS:-2}" --env LD_PRELOAD "$SENDLOG" \
    --env SENDLOG_DIR "$logs" "${hosts[@]+"${hosts[@]}"}" -- "$@"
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

for args in "-v" "-v -numa -byrank -oncpu -split_mask"; do
  # shellcheck disable=SC2086
  got=$(calls $args)
  [ "$got" = "$want_default" ] || fail "pinscope $args: $(diff <(echo "$want_default") <(echo "$got"))"
done

# Our own switches: a key and a record per rank, the leaders' gather, as
# many calls with five threads as with two. The hosts' case interleaves two host names over four ranks.
ours=("-cpulist" "-compact" "-check" "-topology" "-json" "-strict" "-mem" "-gpus"
  "-v -check -topology -json -cpulist -compact")
layouts=("")
"$NAMESPACES" 2>/dev/null && layouts+=("a b")
for hosts in "${layouts[@]}"; do
  np=3
  [ -n "$hosts" ] && np=4
  for args in "${ours[@]}"; do
    what="pinscope $args${hosts:+ on hosts $hosts}"
    # shellcheck disable=SC2086
    two=$(NP=$np HOSTS=$hosts calls $args)
    # shellcheck disable=SC2086
    five=$(NP=$np HOSTS=$hosts THREADS=5 calls $args)
    [ "$(grep -c '^rank' <<<"$two")" -eq "$np" ] || fail "$what: not every rank logged: $two"
    [[ $two =~ send\ [2-5]\  ]] && fail "$what: an original message: $two"
    [[ $two == *gather* ]] || fail "$what: no gather among the leaders: $two"
    [ "$two" = "$five" ] || fail "$what: the calls grow with the threads: $(diff <(echo "$two") <(echo "$five"))"
  done
done
finish
