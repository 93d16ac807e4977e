#!/bin/bash
# Programs that pinscope-run cannot observe because its descriptor is gone
# from them: one that closes every descriptor above the standard three and
# reuses their numbers for sockets of its own, one that executes itself
# again without LD_PRELOAD, a shell script that runs a program without the
# collector. Each runs with and without pinscope-run (-o FILE): the same
# output, standard error and status, no byte in the program's sockets that
# it never sent (closefds.c checks and exits 5), no hang, no process left;
# each rank says once that it closed pinscope-run's descriptor, no report
# and no record is written. A program killed before any claim is not taken
# for one that closed the descriptor.
. "$(dirname "$0")/common.bash"
need_tools pgrep

closed_line() { echo "pinscope-run: rank $1 closed pinscope-run's descriptor: no report"; }

# WHAT RANKS SAID PROGRAM [ARG...]: RANKS "singleton" runs without a
# launcher; SAID "closed" wants each rank's line, "other" wants none.
while read -r -u 3 what np said prog; do
  eval "prog=($prog)"
  what="$what ($MPI_FLAVOUR, $np)"
  rm -f "$scratch"/r.txt*
  JOB_PROGRAM=${prog[0]} job "$np" -- "${prog[@]:1}" </dev/null
  want_out=$out want_err=$err want_status=$status
  rjob "$np" -- -o "$scratch/r.txt" "${prog[@]}" </dev/null
  [ "$status" -ne 124 ] || fail "$what: hung"
  [ "$status" = "$want_status" ] || fail "$what: status $status, not $want_status as without pinscope-run"
  [ "$(sort <<<"$out")" = "$(sort <<<"$want_out")" ] ||
    fail "$what: the output differs from the program's own:"$'\n'"$out"$'\n'"not"$'\n'"$want_out"
  grep -q 'stray bytes' <<<"$err" && fail "$what: bytes the program never sent: $err"
  ranks=1
  [ "$np" = singleton ] || ranks=$np
  mine=$(grep -v "^pinscope-run: " <<<"$err")
  [ "$(sort <<<"$mine")" = "$(grep -v '^$' <<<"$want_err" | sort)" ] ||
    fail "$what: standard error differs from the program's own:"$'\n'"$err"$'\n'"not"$'\n'"$want_err"
  if [ "$said" = closed ]; then
    for ((r = 0; r < ranks; ++r)); do
      [ "$(grep -cxF "$(closed_line $r)" <<<"$err")" = 1 ] || fail "$what: rank $r's line not said once: $err"
    done
    grep -q 'ended before MPI_Finalize' <<<"$err" && fail "$what: taken to have ended before MPI_Finalize: $err"
    [ "$(grep -c '^pinscope-run: ' <<<"$err")" = "$ranks" ] || fail "$what: other lines of pinscope-run: $err"
  else
    grep -q "closed pinscope-run's descriptor" <<<"$err" && fail "$what: taken to have closed the descriptor: $err"
  fi
  compgen -G "$scratch/r.txt*" >/dev/null && fail "$what: a report or record written: $(ls "$scratch")"
  # (No other test runs closefds; plain is run by others at the same time.)
  pgrep -f -- "$CLOSEFDS" >/dev/null && fail "$what: a process of the program is left"
done 3<<'CASES'
closefds 2 closed "$CLOSEFDS"
closefds singleton closed "$CLOSEFDS"
reexec 2 closed "$CLOSEFDS" reexec
reexec singleton closed "$CLOSEFDS" reexec
script singleton closed sh -c 'exec env -u LD_PRELOAD "$0" noinput' "$PLAIN"
script 2 closed sh -c 'exec env -u LD_PRELOAD "$0" noinput' "$PLAIN"
killed singleton other "$PLAIN" noinput signal=15
CASES
finish
