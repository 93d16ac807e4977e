#!/bin/bash
# Runs dartboard as one MPI job and checks every line it writes.
#
#   job_test.sh NPROCS NTHREADS
#
# $LAUNCH starts the job and $DARTBOARD is the program (both set by CTest).
# Every rank's lines are compared as a whole (the launcher merges ranks in no
# fixed order); within each rank the order of its own lines is checked, and
# rank 0's report must list the ranks in order, then the estimate.
set -u
np=$1 nt=$2
: "${LAUNCH:?}" "${DARTBOARD:?}"

# Each rank's hit count and the estimate, for the jobs tested here.
case "$np $nt" in
  "1 1") counts="1569776" pi=3.1395519999999997 ;;
  "3 1") counts="523174 524036 523387" pi=3.141194 ;;
  "1 4") counts="1570534" pi=3.1410679999999997 ;;
  "2 3") counts="785665 785624" pi=3.142578 ;;
  "7 1") counts="224398 224463 224321 224496 224431 224693 224389" pi=3.142382 ;;
  "1 24") counts="1570708" pi=3.141416 ;;
  # One chunk per rank: a second thread has nothing to throw.
  "100 1" | "100 2")
    counts="15782 15691 15612 15830 15657 15779 15709 15623 15671 15630 \
15671 15719 15656 15640 15666 15727 15726 15586 15672 15773 \
15704 15675 15776 15669 15723 15749 15683 15704 15764 15700 \
15729 15655 15735 15657 15758 15697 15750 15684 15787 15699 \
15805 15656 15758 15684 15745 15726 15799 15631 15718 15746 \
15834 15636 15806 15815 15678 15702 15690 15795 15785 15715 \
15796 15772 15701 15726 15814 15663 15714 15724 15679 15630 \
15753 15798 15734 15683 15739 15734 15668 15720 15688 15735 \
15731 15735 15630 15744 15667 15691 15655 15680 15636 15662 \
15787 15731 15628 15783 15689 15672 15726 15786 15768 15805"
    pi=3.1430379999999998 ;;
  *) counts="" pi="" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- output"; head -n 60 "$work/out"
  echo "--- stderr"; head -n 20 "$work/err"
  exit 1
}

export OMP_NUM_THREADS=$nt OMP_WAIT_POLICY=passive
"$LAUNCH" "$np" "$DARTBOARD" >"$work/out" 2>"$work/err"
status=$?

if [ "$np" -gt 100 ]; then
  # Refused by every rank, each ending with status 1, and nothing else
  # written.
  [ "$status" -eq 1 ] || fail "refused job ended with status $status, want 1"
  for ((r = 0; r < np; r++)); do
    echo "dart1: too many procs (max 100; actual $np)"
  done >"$work/expected"
  diff <(sort "$work/expected") <(sort "$work/out") >"$work/diff" ||
    fail "lines differ from the refusal: $(head -n 10 "$work/diff")"
  echo "PASS: $np ranks refused"
  exit 0
fi

[ "$status" -eq 0 ] || fail "job ended with status $status"

read -r -a count <<<"$counts"
[ "${#count[@]}" -eq "$np" ] || { echo "no expected counts for $np ranks of $nt"; exit 1; }

share=$((2000000 / np))
: >"$work/expected"
for ((r = 0; r < np; r++)); do
  n=$share
  [ "$r" -eq 0 ] && n=$((2000000 - (np - 1) * share))
  {
    echo "dart1: task $r of $np"
    echo "$r $n"
  } >"$work/head.$r"
  for ((t = 0; t < nt; t++)); do
    echo "dart1: Executed with $nt OpenMP threads:  thread number = $t iseed = $((t + r * 100000 + 1))"
  done >"$work/threads.$r"
  echo "dart1: task $r got ${count[$r]} hits." >"$work/tail.$r"
  cat "$work/head.$r" "$work/threads.$r" "$work/tail.$r" >>"$work/expected"
done
for ((i = 1; i <= np; i++)); do
  echo "dart1: i $i count ${count[$((i - 1))]}"
done >"$work/report"
echo "dart1: pi is $pi" >>"$work/report"
cat "$work/report" >>"$work/expected"

# A job whose whole output the manual page shows (job-NPxNT.out, ranks
# in order), as the job writes it.
shown=$(dirname "$0")/job-${np}x${nt}.out
if [ -f "$shown" ]; then
  diff <(sort "$work/expected") <(sort "$shown") >"$work/diff" ||
    fail "$shown is not the job's output (< job, > file): $(head -n 20 "$work/diff")"
fi

# The whole set of lines.
diff <(sort "$work/expected") <(sort "$work/out") >"$work/diff" ||
  fail "lines differ (< expected, > written): $(head -n 20 "$work/diff")"

# Rank 0's report in order.
grep -E '^dart1: (i [0-9]+ count|pi is) ' "$work/out" >"$work/report.out"
cmp -s "$work/report" "$work/report.out" || fail "rank 0's report is out of order"

# Each rank's own lines in order: announcement, share, its threads (any
# order), result.
for ((r = 0; r < np; r++)); do
  lo=$((r * 100000 + 1)) hi=$((r * 100000 + nt))
  awk -v r="$r" -v lo="$lo" -v hi="$hi" '
    $0 ~ "^dart1: task " r " (of|got) " || $0 ~ "^" r " [0-9]+$" { print; next }
    /^dart1: Executed with / && $NF >= lo && $NF <= hi { print }' "$work/out" >"$work/rank"
  { head -n 2 "$work/rank"; } | cmp -s - "$work/head.$r" || fail "rank $r: announcement and share out of order"
  tail -n 1 "$work/rank" | cmp -s - "$work/tail.$r" || fail "rank $r: result not last"
  sed '1,2d;$d' "$work/rank" | sort | cmp -s - <(sort "$work/threads.$r") ||
    fail "rank $r: thread lines not between share and result"
done
echo "PASS: $np ranks of $nt threads, pi is $pi"
