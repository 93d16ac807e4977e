#!/bin/bash
# A job whose ranks exit (status 3) before MPI_Finalize: each rank's
# pinscope-run says so, ends with the program's status and adds no hang;
# with -o FILE, no report is written, the rank's own record where it can.
. "$(dirname "$0")/common.bash"

export OMP_NUM_THREADS=2
rank_status_script "$scratch/status.sh"
JOB_PROGRAM=bash job 2 -- "$scratch/status.sh" timeout 60 "$PINSCOPE_RUN" -o "$scratch/r.txt" "$TESTPROG" exit
[ "$status" -ne 0 ] || fail "the job ended with 0"
[ "$status" -ne 124 ] || fail "pinscope-run hung"
grep -qx 'pinscope-run: rank 0 ended before MPI_Finalize: no report' <<<"$err" ||
  fail "rank 0 did not say it ended before MPI_Finalize"
# Each rank that lived to its end passed on the program's 3; a rank the
# launcher killed first (Hydra does) is left out.
while read -r r s; do
  case $s in 3 | 137 | 143 | 9 | 15) ;; *) fail "rank $r ended with $s" ;; esac
done < <(sed -n 's/^rank \([0-9]*\) ended with \([0-9]*\)$/\1 \2/p' <<<"$err")
grep -q '^rank [01] ended with 3$' <<<"$err" || fail "no rank passed on the program's status 3"
[ -e "$scratch/r.txt" ] && fail "a report was written"
if [ -e "$scratch/r.txt.rank-0.json" ]; then
  jq_true "rank 0's own record" "$scratch/r.txt.rank-0.json" '.inside.rank == 0 and (.inside.threads | length) > 0 and (.host | length) > 0'
fi

# One process, no launcher: the same, and its record is written.
run "$PINSCOPE_RUN" -o "$scratch/one.txt" "$TESTPROG" exit
expect_exit "singleton" 3
grep -qx 'pinscope-run: rank 0 ended before MPI_Finalize: no report' <<<"$err" ||
  fail "singleton: no message"
[ -s "$scratch/one.txt.rank-0.json" ] || fail "singleton: no record in one.txt.rank-0.json"
[ -e "$scratch/one.txt" ] && fail "singleton: a report was written"
finish
