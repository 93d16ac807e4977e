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
# for one that closed the descriptor. Each runs under -strict too, where
# pinscope-run is the program's parent and says it at the program's end
# also where the program's end is the first it can know (the program ran
# on in another image); without -strict pinscope-run is the program and
# its watcher has no way to the rank's output once the program ended:
# it says it where the program lives on after closing the descriptor.
. "$(dirname "$0")/common.bash"
need_tools pgrep

closed_line() { echo "pinscope-run: rank $1 closed pinscope-run's descriptor: no report"; }

# WHAT RANKS SAID STRICT PROGRAM [ARG...]: RANKS "singleton" runs without a
# launcher; SAID (without -strict) and STRICT (with it) "closed" want each
# rank's line, "other" wants none.
while read -r -u 3 what np said_plain said_strict prog; do
  eval "prog=($prog)"
  JOB_PROGRAM=${prog[0]} job "$np" -- "${prog[@]:1}" </dev/null
  want_out=$out want_err=$err want_status=$status
  for strict in "" -strict; do
    said=$said_plain
    [ -n "$strict" ] && said=$said_strict
    what="$what ($MPI_FLAVOUR, $np${strict:+, -strict})"
    rm -f "$scratch"/r.txt*
    rjob "$np" -- $strict -o "$scratch/r.txt" "${prog[@]}" </dev/null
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
    what=${what% (*}
  done
done 3<<'CASES'
closefds 2 closed closed "$CLOSEFDS"
closefds singleton closed closed "$CLOSEFDS"
reexec 2 other closed "$CLOSEFDS" reexec
reexec singleton other closed "$CLOSEFDS" reexec
script singleton other closed sh -c 'exec env -u LD_PRELOAD "$0" noinput' "$PLAIN"
script 2 other closed sh -c 'exec env -u LD_PRELOAD "$0" noinput' "$PLAIN"
killed singleton other other "$PLAIN" noinput signal=15
CASES
finish
