#!/bin/bash
# A job whose ranks exit (status 3) before MPI_Finalize: each rank's
# pinscope-run says so, ends with the program's status and adds no hang;
# with -o FILE, no report is written, the rank's own record where it can.
# Then one rank of two ending early, by exit, a signal or MPI_Abort.
. "$(dirname "$0")/common.bash"

export OMP_NUM_THREADS=2
# The hang guard in each rank keeps to the rank's process group
# (--foreground), where the launcher's end of the job reaches it.
rank_status_script "$scratch/status.sh"
JOB_PROGRAM=bash job 2 -- "$scratch/status.sh" timeout --foreground 60 "$PINSCOPE_RUN" -o "$scratch/r.txt" "$TESTPROG" exit
[ "$status" -ne 0 ] || fail "the job ended with 0"
[ "$status" -ne 124 ] || fail "pinscope-run hung"
# Each rank that lived to its end passed on the program's 3 and said it
# ended before MPI_Finalize; a rank the launcher killed first is left out
# (Hydra kills the rest of the job by SIGKILL as soon as one rank has
# ended with a status other than 0, often before they have said a word).
while read -r r s; do
  case $s in
    3) grep -qx "pinscope-run: rank $r ended before MPI_Finalize: no report" <<<"$err" ||
         fail "rank $r did not say it ended before MPI_Finalize" ;;
    137 | 143 | 9 | 15) ;;
    *) fail "rank $r ended with $s" ;;
  esac
done < <(sed -n 's/^rank \([0-9]*\) ended with \([0-9]*\)$/\1 \2/p' <<<"$err")
grep -q '^rank [01] ended with 3$' <<<"$err" || fail "no rank passed on the program's status 3"
[ -e "$scratch/r.txt" ] && fail "a report was written"
if [ -e "$scratch/r.txt.rank-0.json" ]; then
  jq_true "rank 0's own record" "$scratch/r.txt.rank-0.json" '.inside.rank == 0 and (.inside.threads | length) > 0 and (.host | length) > 0'
fi

# One rank ends before MPI_Finalize, the other goes straight to it (and,
# as rank 0, waits in the gather for a record that never comes, or, as
# rank 1, gives its record and waits for rank 0 there): HOW RANK STATUS
# RECORD, the way the rank ends, its status and whether its parent has its
# record (none after a signal or MPI_Abort: the collector's exit path never
# ran). The launcher ends the job: no hang. A rank whose pinscope-run lived
# to its end says so; Hydra ends every process of the job at an MPI_Abort
# by SIGKILL, pinscope-run with them, so there nothing may be said. Rank 0
# that was in MPI_Finalize never says it ended before it.
while read -r how r want record; do
  what="$how ($MPI_FLAVOUR)"
  rm -f "$scratch"/r.txt*
  OMP_NUM_THREADS=2 JOB_PROGRAM=bash job 2 -- "$scratch/status.sh" timeout --foreground 60 "$PINSCOPE_RUN" -o "$scratch/r.txt" "$TESTPROG" "$how"
  [ "$status" -ne 0 ] || fail "$what: the job ended with 0"
  [ "$status" -ne 124 ] || fail "$what: pinscope-run hung"
  lived=$(sed -n "s/^rank $r ended with \([0-9]*\)$/\1/p" <<<"$err")
  if [ "$how" != "abort=$r" ]; then
    [ "$lived" = "$want" ] || fail "$what: rank $r ended with '$lived', not $want"
  fi
  # (A rank killed by a signal is said by nobody: pinscope-run is the
  # program, and its watcher has no way to the rank's output then.)
  if [ "$lived" = "$want" ] && [ "$record" = yes ]; then
    grep -qx "pinscope-run: rank $r ended before MPI_Finalize: no report" <<<"$err" ||
      fail "$what: rank $r did not say it ended before MPI_Finalize"
  fi
  if [ "$record" = yes ]; then
    jq_true "$what: rank $r's own record" "$scratch/r.txt.rank-$r.json" ".inside.rank == $r and .inside.size == 2 and .inside.end == \"exit\" and (.inside.threads | length) > 0"
  else
    [ -e "$scratch/r.txt.rank-$r.json" ] && fail "$what: a record of rank $r, whose collector never handed one over"
  fi
  if [ "$r" != 0 ]; then
    grep -q 'rank 0 ended before MPI_Finalize' <<<"$err" && fail "$what: rank 0, in MPI_Finalize, said it ended before it"
    # (Rank 0 ended by the launcher in MPI_Finalize keeps its record; the
    # line that says so would come after the program's end, which
    # pinscope-run's watcher has no way to tell: protocol.sh checks it
    # under -strict.)
  fi
  [ -e "$scratch/r.txt" ] && fail "$what: a report was written"
done <<'CASES'
exit=1 1 3 yes
exit=0 0 3 yes
signal=1 1 143 no
signal=0 0 143 no
abort=1 1 4 no
CASES

# The job's status when rank 1 exits with 3 before MPI_Finalize, run after
# run, with and without pinscope-run: the program's 3 each time. Hydra
# reads it otherwise now and then at a high load, with pinscope-run as
# without it (the launcher's process is the program either way): 9 where
# it reaped the other rank it had killed by SIGKILL while some rank's
# output was still open, 1 where it reaped rank 1 before it took the end
# of its PMI socket. Any other status, a hang, or no run of
# pinscope-run's with the 3 is a fault.
runs=5
[ "$MPI_FLAVOUR" = mpich ] && runs=10
declare -A tally=()
for ((i = 0; i < runs; i++)); do
  for how in with without; do
    if [ "$how" = with ]; then
      OMP_NUM_THREADS=2 rjob 2 -- "$TESTPROG" exit=1
    else
      OMP_NUM_THREADS=2 JOB_PROGRAM=$TESTPROG job 2 -- exit=1
    fi
    tally[$how $status]=$((${tally[$how $status]:-0} + 1))
    case $MPI_FLAVOUR:$status in
      *:3 | mpich:9 | mpich:1) ;;
      *) fail "exit=1, run $i $how pinscope-run: the job's status $status, not 3" ;;
    esac
  done
done
[ "${tally[with 3]:-0}" -gt 0 ] || fail "exit=1: no run under pinscope-run ended with the program's 3"
for key in "${!tally[@]}"; do
  case $key in *" 3") ;; *) echo "note: exit=1 ($MPI_FLAVOUR): $key pinscope-run: status ${key##* } in ${tally[$key]} of $runs runs" >&2 ;; esac
done

# One process, no launcher: the same, and its record is written.
run "$PINSCOPE_RUN" -o "$scratch/one.txt" "$TESTPROG" exit
expect_exit "singleton" 3
grep -qx 'pinscope-run: rank 0 ended before MPI_Finalize: no report' <<<"$err" ||
  fail "singleton: no message"
[ -s "$scratch/one.txt.rank-0.json" ] || fail "singleton: no record in one.txt.rank-0.json"
[ -e "$scratch/one.txt" ] && fail "singleton: a report was written"
finish
