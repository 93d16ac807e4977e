#!/bin/bash
# pinscope-run's side of the protocol, against a collector played by
# fakecollector.py: claims answered once, the records of rank 0's job, a
# rank without a record, and collectors that end part way.
. "$(dirname "$0")/common.bash"
need_tools python3
python3 -c 'import socket; socket.send_fds' 2>/dev/null || {
  echo "SKIP: this Python has no socket.send_fds" >&2
  exit 77
}
fake=$(dirname "$0")/fakecollector.py

# Rank 0 of a job of three whose other ranks sent no record.
run "$PINSCOPE_RUN" -json python3 "$fake" report 0 3
expect_exit "report" 0
[ "$out" = $'answer yes\nrecord 0\ndone\n' ] || fail "report: the collector saw '$out'"
printf '%s' "$err" | sed -n '/^{/,$p' >"$scratch/r.json"
jq_true "report: three ranks, two of them unknown" "$scratch/r.json" \
  '.nprocs == 3 and .mpi_library == "MPICH" and ([.hosts[].name] | index("unknown")) != null and (.ranks[0].threads | length) == 1 and .ranks[0].threads[0].kind == "main"'
for r in 1 2; do
  grep -qx "pinscope-run: rank $r sent no record: its host is shown as unknown" <<<"$err" ||
    fail "report: rank $r's missing record not said"
done

# A rank other than 0: its record, then nothing more; no report.
run "$PINSCOPE_RUN" -v python3 "$fake" report 1 2
expect_exit "rank 1" 0
[ "$out" = $'answer yes\nrecord 1\n' ] || fail "rank 1: the collector saw '$out'"
[ -z "$err" ] || fail "rank 1: wrote '$err'"

# One claim is answered yes, every later one no (the preloaded collector
# of python3 itself claims at its exit, and is told no as well). What
# pinscope-run says once the program has ended comes from it as the
# program's parent: -strict (without it, its watcher has no way to the
# rank's output by then).
run "$PINSCOPE_RUN" -strict python3 "$fake" twice
[ "$out" = $'answer yes\nanswer no\n' ] || fail "twice: the collector saw '$out'"
grep -qx 'pinscope-run: rank 0 ended before MPI_Finalize: no report' <<<"$err" ||
  fail "twice: the claim never followed up is not said"

# Claimed, then gone without INSIDE (a signal, _exit).
run "$PINSCOPE_RUN" -strict -o "$scratch/s.txt" python3 "$fake" silent
[ "$(grep -c 'ended before MPI_Finalize' <<<"$err")" = 1 ] || fail "silent: not said once: '$err'"
[ -e "$scratch/s.txt.rank-0.json" ] && fail "silent: a record without INSIDE"

# A frame longer than any record: a broken peer, closed as at its end.
run "$PINSCOPE_RUN" -strict python3 "$fake" huge
expect_exit "huge frame" 0
[ "$out" = $'answer yes\nclosed\n' ] || fail "huge frame: the collector saw '$out'"
grep -qx 'pinscope-run: rank 0 ended before MPI_Finalize: no report' <<<"$err" ||
  fail "huge frame: the broken peer is not said: '$err'"

# Collectors that end after their RECORD: CASE RANK SIZE, then the line
# said. INSIDE marked as sent at the exit is a rank that ended before
# MPI_Finalize, whatever its rank (rank 1 of 2 is the one its parent cannot
# tell by the frames alone); rank 0 gone at MPI_Finalize waited for
# records that never came (said after the program's end: -strict).
while read -r case rank size said; do
  what="$case $rank/$size"
  rm -f "$scratch"/e.txt*
  strict=
  [ "$case" = gone ] && strict=-strict
  run "$PINSCOPE_RUN" $strict -o "$scratch/e.txt" python3 "$fake" "$case" "$rank" "$size"
  expect_exit "$what" 0
  [ "$out" = $'answer yes\nrecord '"$rank"$'\n' ] || fail "$what: the collector saw '$out'"
  [ "$err" = "pinscope-run: rank $rank $said: no report"$'\n' ] || fail "$what: wrote '$err'"
  jq_true "$what: the rank's own record" "$scratch/e.txt.rank-$rank.json" \
    ".inside.rank == $rank and .inside.size == $size and (.outside | length) == 1 and .outside[0].cpus != null"
  [ -e "$scratch/e.txt" ] && fail "$what: a report"
done <<'CASES'
early 0 2 ended before MPI_Finalize
early 1 2 ended before MPI_Finalize
early 0 1 ended before MPI_Finalize
gone 0 2 ended in MPI_Finalize before the job's records came
CASES
finish
