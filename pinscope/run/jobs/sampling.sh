#!/bin/bash
# pinscope-run's history of the run, from its sampler, with the test
# program of busy threads (an OpenMP team beside a pool of busy threads of
# a library of its own): busy threads beyond their CPUs (oversubscribed, per
# rank, by the subset rule, across ranks that share CPUs, in a busy phase),
# and where each thread ran against what the kernel says of it.
. "$(dirname "$0")/common.bash"

need_cpus 2
a=${job_cpus[0]} b=${job_cpus[1]}
# Idle OpenMP threads sleep: the moves counted after the program's last
# word are none. The runs sample every 20 ms, so that a loaded machine,
# where the period stretches, still gives the 10 samples a busy thread
# needs to be counted.
export OMP_WAIT_POLICY=passive
pool_lib=libpinscope_run_busypool.so

# doc_true WHAT DOC FILTER: jq_true, and on a failure what the sampler saw.
doc_true() {
  local before=$failures
  jq_true "$@"
  [ "$failures" = "$before" ] || jq -c '{every_ms, samples, problems, threads: [.ranks[].threads[]
    | {kind, library, cpus, ran_on, demand, peak_demand, moves, samples}]}' "$2" >&2
}

# busy_ticks LIST: the clock ticks the CPUs of LIST (commas) spent on any
# work since boot, from /proc/stat (every process's, not only this job's).
busy_ticks() {
  awk -v list=",$1," '$1 ~ /^cpu[0-9]+$/ && index(list, "," substr($1, 4) ",") {
    for (i = 2; i <= 9; ++i) if (i != 5 && i != 6) n += $i } END { print n + 0 }' /proc/stat
}
# children_ticks: the CPU time of this script's ended children, in ticks.
children_ticks() { sed 's/.*) //' "/proc/$$/stat" | awk '{ print $14 + $15 }'; }

# others_mark LIST: where the CPUs of LIST and this script's children
# stand now; others_percent MARK LIST: the share of those CPUs' time
# since MARK that work other than this script's children took.
others_mark() { echo "$(busy_ticks "$1") $(children_ticks) $(date +%s%N)"; }
others_percent() {
  local busy0 ours0 t0 n
  read -r busy0 ours0 t0 <<<"$1"
  n=$(tr ',' '\n' <<<"$2" | wc -l)
  awk -v busy=$(($(busy_ticks "$2") - busy0)) -v ours=$(($(children_ticks) - ours0)) \
    -v wall=$(($(date +%s%N) - t0)) -v n="$n" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { other = (busy - ours) / hz; if (other < 0) other = 0
             printf "%d\n", 100 * other / (n * wall / 1e9) }'
}

# free_cpus WHAT MARK LIST [MOST]: true where work other than this
# script's took at most MOST percent (default 50) of the CPUs of LIST
# since MARK; else a note that WHAT's checks are left out, as they need
# those CPUs (a loaded machine starves the busy threads and the sampler).
free_cpus() {
  local others
  others=$(others_percent "$2" "$3")
  [ "$others" -le "${4:-50}" ] && return 0
  echo "note: other work held $others% of CPUs $3 while $1 ran: its checks are left out (they need those CPUs free)" >&2
  return 1
}

# The program's oracle lines "task TID migrations N run NS", summed.
migrations() { printf '%s\n' "$out" | awk '$1 == "task" { n += $4 } END { print n + 0 }'; }
run_seconds() { printf '%s\n' "$out" | awk '$1 == "task" { n += $6 } END { printf "%.3f\n", n / 1e9 }'; }

# --- A team of 2 beside a pool of 2 busy threads on 2 CPUs.
mark=$(others_mark "$a,$b")
rjob 1 --cpus "$a,$b" -- -json -o "$scratch/over.json" -every 50 "$BUSY" team=2 pool=2
expect_exit "team and pool on 2 CPUs" 0
doc=$scratch/over.json
if free_cpus "team and pool on 2 CPUs" "$mark" "$a,$b"; then
  doc_true "team and pool on 2 CPUs: oversubscribed, the four busy threads named" "$doc" \
    "[.problems[] | select(.kind == \"oversubscribed\")] | length == 1 and .[0].ranks == [0] and .[0].busy == 4 and .[0].cpus == [$a, $b] and .[0].thread_numbers == [0, 1] and (.[0].other_threads | length) == 2 and .[0].percent >= 50"
  doc_true "team and pool on 2 CPUs: the fix names the pool's library" "$doc" \
    "[.problems[] | select(.kind == \"oversubscribed\")][0].fix.text | test(\"the thread count of $pool_lib's own pool\")"
  doc_true "team and pool on 2 CPUs: the document's sampling" "$doc" \
    '.every_ms >= 50 and .samples >= 10 and .sampler_cpu_seconds >= 0 and .ranks[0].samples == .samples'
  doc_true "team and pool on 2 CPUs: each busy thread wants (nearly) a whole CPU" "$doc" \
    "[.ranks[0].threads[] | select(.kind == \"openmp\" or .library == \"$pool_lib\")] | length == 4 and all(.[]; .demand >= 70 and .peak_demand >= .demand - 1 and .cpu_seconds > 0)"
  doc_true "team and pool on 2 CPUs: every thread ran within its set" "$doc" \
    '[.ranks[0].threads[] | select(has("ran_on"))] | length >= 4 and all(.[]; .cpus as $set | all(.ran_on[]; . as $c | $set | index($c) != null))'
fi
# Each thread known by its id: every thread the program listed at its end
# (and each pool thread as it stopped) is in the document by that id.
tids=$(printf '%s\n' "$out" | awk '$1 == "task" { print $2 }' | sort -n)
[ -n "$tids" ] || fail "team and pool on 2 CPUs: the program listed no threads"
missing=$(comm -23 <(printf '%s\n' "$tids") <(jq -r '.ranks[0].threads[].tid // empty' "$doc" | sort -n))
[ -z "$missing" ] || fail "team and pool on 2 CPUs: the program's threads $(echo $missing) are not in the document by their ids"
# The kernel's account, read by the program at its end: no more moves
# than migrations, and no more time on a CPU than it had.
moves=$(jq '[.ranks[0].threads[].moves // 0] | add' "$doc")
[ "$moves" -le "$(migrations)" ] || fail "team and pool on 2 CPUs: $moves moves, the kernel counted $(migrations) migrations"
doc_true "team and pool on 2 CPUs: the CPU time is the kernel's schedstat" "$doc" \
  "([.ranks[0].threads[].cpu_seconds // 0] | add) as \$cpu | \$cpu <= $(run_seconds) + 0.3 and \$cpu >= $(run_seconds) * 0.6"

# The text: the problem's line, and -strict's status.
mark=$(others_mark "$a,$b")
rjob 1 --cpus "$a,$b" -- -v -strict -every 20 "$BUSY" team=2 pool=2 ms=1500
if free_cpus "-strict" "$mark" "$a,$b"; then
  expect_exit "-strict" 2
  grep -qE "^  [^ ]+: rank 0 runs 4 busy threads on 2 CPUs \\(($a,$b|$a-$b)\\): threads 0-1 and 2 $pool_lib threads, in [0-9]+% of the samples\$" <<<"$err" ||
    fail "-strict: no oversubscribed line in"$'\n'"$err"
  # The threads' demand is only half a CPU or more where other work left
  # them the CPUs.
  grep -qE '^Busy threads \(demand of 50% or more\): [45]$' <<<"$err" || fail "-v: no busy-thread line"
fi
grep -qE '^ +host +rank +thr +tid +bound by +ran on +demand +moves +pinning mask$' <<<"$err" ||
  fail "-v: no tid, ran-on, demand and moves columns"

# --- The same beside 1000 idle threads: the idle ones are read less
# often, not the busy ones, so the period asked holds and -strict finds
# the same problem.
mark=$(others_mark "$a,$b")
rjob 1 --cpus "$a,$b" -- -strict -json -o "$scratch/idle.json" "$BUSY" team=2 pool=2 idle=1000 ms=2500
if free_cpus "1000 idle threads" "$mark" "$a,$b"; then
  expect_exit "1000 idle threads" 2
  # A sanitizer's build of pinscope-run pays several times the passes'
  # cost: the period it holds is not the one asked.
  held=".stretched == false and .samples >= 10 and"
  if ldd "$PINSCOPE_RUN" | grep -q libasan; then
    echo "note: pinscope-run is built with AddressSanitizer: the period held beside 1000 idle threads is not checked" >&2
    held=""
  fi
  doc_true "1000 idle threads: the period held, every thread sampled, the four busy threads oversubscribed" "$scratch/idle.json" \
    "$held .unsampled_threads == 0 and (.ranks[0].threads | length) >= 1004 and
     ([.problems[] | select(.kind == \"oversubscribed\")] | length == 1 and .[0].busy == 4 and .[0].cpus == [$a, $b])"
fi

# --- Fewer descriptors than two for each of 2000 threads (a hard limit of
# 1024, which pinscope-run cannot raise): the threads beyond the
# descriptors kept are read by their paths, and every one is sampled.
printf '#!/bin/bash\nulimit -n 1024 && exec "$PINSCOPE_RUN" "$@"\n' >"$scratch/fewfds"
chmod +x "$scratch/fewfds"
JOB_PROGRAM=$scratch/fewfds job 1 --cpus "$a,$b" -- -json -o "$scratch/fds.json" "$BUSY" team=2 idle=2000 ms=1000
expect_exit "2000 threads, 1024 descriptors" 0
doc_true "2000 threads, 1024 descriptors: every thread sampled" "$scratch/fds.json" \
  '.unsampled_threads == 0 and ([.ranks[0].threads[] | select(has("samples"))] | length) >= 2002'

# --- Three busy threads bound to one CPU beside a thread free on two: the
# subset rule. A thread bound to one CPU ran there alone and never moved.
mark=$(others_mark "$a,$b")
rjob 1 --cpus "$a,$b" -- -json -o "$scratch/subset.json" -every 20 "$BUSY" team=1 pool=3 poolcpu
expect_exit "subset" 0
doc=$scratch/subset.json
if free_cpus "subset" "$mark" "$a,$b"; then
  doc_true "subset: three busy threads on CPU $a" "$doc" \
    "[.problems[] | select(.kind == \"oversubscribed\")] | length == 1 and .[0].busy == 3 and .[0].cpus == [$a] and .[0].thread_numbers == []"
fi
doc_true "subset: the bound threads ran on CPU $a alone, with no move" "$doc" \
  "[.ranks[0].threads[] | select(.library == \"$pool_lib\")] | length == 3 and all(.[]; .cpus == [$a] and .moves == 0 and (.ran_on == [$a] or .ran_on == []))"

# --- A busy phase of a fifth of the run counts. Without MPI: a loaded
# machine's slow MPI_Init would make the run longer than the program's.
# The phase shows only where the job had its two CPUs to itself: where
# other work held them (a CI runner's other jobs), the case is left out.
mark=$(others_mark "$a,$b")
rjob 1 --cpus "$a,$b" -- -json -o "$scratch/phase.json" -every 20 "$BUSY" nompi team=2 pool=2 from=1200 to=1800 ms=3000
expect_exit "busy phase" 0
if free_cpus "the busy phase" "$mark" "$a,$b" 25; then
  doc_true "busy phase: oversubscribed in about a fifth of the samples" "$scratch/phase.json" \
    '[.problems[] | select(.kind == "oversubscribed")] | length == 1 and .[0].percent >= 10 and .[0].percent <= 40'
  doc_true "busy phase: the pool's peak demand is its phase's" "$scratch/phase.json" \
    "[.ranks[0].threads[] | select(.library == \"$pool_lib\")] | all(.[]; .peak_demand >= 70 and .demand <= 50)"
fi

# --- The same team over two ranks that share their CPUs: per host, each
# rank's threads named, the launcher's options in the fix.
mark=$(others_mark "$a,$b")
rjob 2 --cpus "$a,$b" -- -json -o "$scratch/host.json" -every 20 "$BUSY" team=2
expect_exit "two ranks" 0
if free_cpus "two ranks" "$mark" "$a,$b"; then
  doc_true "two ranks: four busy threads of ranks 0-1 on two CPUs" "$scratch/host.json" \
    "[.problems[] | select(.kind == \"oversubscribed\")] | length == 1 and .[0].ranks == [0, 1] and .[0].busy == 4 and .[0].cpus == [$a, $b]"
  # (Where the set was not found the check above has failed already.)
  doc_true "two ranks: each rank's threads" "$scratch/host.json" \
    '[.problems[] | select(.kind == "oversubscribed" and .ranks == [0, 1])]
      | all(.[]; .thread_numbers == [[0, 1], [0, 1]] and .other_threads == [[], []])'
  doc_true "two ranks: the fix's launcher options" "$scratch/host.json" \
    '[.problems[] | select(.kind == "oversubscribed" and .ranks == [0, 1]) | .fix]
      | all(.[]; .text as $t | (.launcher_options | length) > 0 and all(.launcher_options[]; . as $o | $t | contains($o)))'
fi

# --- Two ranks of a team of 3 each bound to a CPU of its own: each rank
# crowded, which its oversubscribed set does not repeat; the busy threads
# totalled.
rjob 2 --cpus "$a $b" -- -json -o "$scratch/crowded.json" -every 20 "$BUSY" team=3
expect_exit "crowded" 0
doc=$scratch/crowded.json
doc_true "crowded: two crowded ranks, no oversubscribed set" "$doc" \
  "[.problems[] | select(.kind == \"crowded\" or .kind == \"oversubscribed\") | [.kind, .rank, .cpus]]
    == [[\"crowded\", 0, [$a]], [\"crowded\", 1, [$b]]]"
n=$(jq '.problems | length' "$doc")
rjob 2 --cpus "$a $b" -- -v -check -every 20 "$BUSY" team=3
expect_exit "crowded, text" 0
grep -qxE "Binding check: $n problems? found" <<<"$err" || fail "crowded: the text does not count the document's $n problems"
! grep -q "busy threads on" <<<"$err" || fail "crowded: an oversubscribed line in"$'\n'"$err"
# Three threads on a CPU each want it all (their time waiting for it
# counts): 3 busy threads a rank, unless the machine's load hid a thread.
line=$(grep '^Busy threads' <<<"$err")
case $line in
  "Busy threads (demand of 50% or more): 6: 3 on each of ranks 0-1") ;;
  "Busy threads (demand of 50% or more): "[0-9]*": "[0-9]*" on "*)
    echo "note: the machine's load hid a busy thread: $line" >&2 ;;
  *) fail "crowded: no busy line of the total and each rank's count in"$'\n'"$err" ;;
esac

# --- Two ranks without a team on the same two CPUs: the picture draws
# each rank by its main thread, both on both CPUs.
rjob 2 --cpus "$a,$b" -- -svg "$scratch/pool.svg" -every 20 "$BUSY" pool=2
expect_exit "no team" 0
got=$(/usr/bin/python3 "$(dirname "$0")/../../jobs/svgread.py" cells "$scratch/pool.svg" | awk -F'\t' -v a="$a" -v b="$b" '$2 == a || $2 == b { print $2, $3 }')
[ "$got" = "$a 0-1"$'\n'"$b 0-1" ] || fail "no team: the cells of CPUs $a and $b are"$'\n'"$got"

# --- Twice as many CPUs: not oversubscribed.
if cpus=$(first_cpus 4); then
  read -r -a four <<<"$cpus"
  list=$(IFS=,; echo "${four[*]}")
  rjob 1 --cpus "$list" -- -json -o "$scratch/wide.json" -every 20 "$BUSY" team=2 pool=2
  expect_exit "on 4 CPUs" 0
  doc_true "on 4 CPUs: no oversubscription" "$scratch/wide.json" '[.problems[] | select(.kind == "oversubscribed")] == []'
else
  echo "note: fewer than 4 CPUs here: the case of twice as many CPUs is left out" >&2
fi

# --- A pass over a team of 32 costs far more than 0.4% of 10 ms: the
# period is stretched, and -v says by how much.
rjob 1 -- -v -every 10 "$BUSY" nompi team=32 ms=1000
expect_exit "stretched" 0
line=$(grep '^Sampled every' <<<"$err")
if [[ $line =~ ^Sampled\ every\ ([0-9]+)\ ms\ \(asked\ 10\ ms:\ stretched\ to\ keep\ the\ sampler\ within\ 0\.5%\ of\ a\ CPU\)$ ]]; then
  [ "${BASH_REMATCH[1]}" -gt 10 ] || fail "stretched: a period of ${BASH_REMATCH[1]} ms said"
else
  fail "stretched: no line of the period used in"$'\n'"$err"
fi

# --- A library that steps the main thread over CPU $b and back, busy
# there for a while: a set put back is no binding (bound by the launcher,
# no change, no rebound note) and the samples of the walk are left out of
# where it ran; a set left there lasted, and its samples stay. Oracle: the
# walk's own CPUs and the set taskset gave.
walk_lib=libpinscope_run_walk.so
while read -r how stay bound changes ran moved notes; do
  [ "$stay" = - ] && stay=
  rjob 1 --cpus "$a" -- -json -o "$scratch/walk.json" -every 20 "$BUSY" team=1 "walk=$b" ms=600 $stay
  expect_exit "walk $how" 0
  doc=$scratch/walk.json
  doc_true "walk $how: thread 0 bound by $bound, $changes change(s) of its set" "$doc" \
    "[.ranks[0].threads[] | select(.kind == \"openmp\")] | length == 1 and .[0].start_cpus == [$a] and (.[0].changes | length) == $changes and all(.[0].changes[]; .by == \"$walk_lib\")"
  doc_true "walk $how: where thread 0 ran ($ran, $moved)" "$doc" "[.ranks[0].threads[] | select(.kind == \"openmp\")][0] | $ran and $moved and .samples >= 10"
  doc_true "walk $how: $notes rebound note" "$doc" "[.notes[] | select(.kind == \"rebound\")] | length == $notes"
  rjob 1 --cpus "$a" -- -v -check -every 20 "$BUSY" team=1 "walk=$b" ms=300 $stay
  grep -qE "^ +[^ ]+ +0 +0 +[0-9]+ +$bound " <<<"$err" || fail "walk $how: thread 0 is not bound by $bound in"$'\n'"$err"
  if [ "$notes" = 0 ]; then
    grep -q "rebound by" <<<"$err" && fail "walk $how: a rebound note in"$'\n'"$err"
  else
    grep -qxE "  [^ ]+: rank 0 thread 0 rebound by $walk_lib: CPU $a to $b" <<<"$err" || fail "walk $how: no rebound note in"$'\n'"$err"
  fi
done <<CASES
put-back - launcher 0 .ran_on==[$a] .moves==0 0
left-there walkstay $walk_lib 1 (.ran_on|index($b))!=null .moves>=0 1
CASES

# --- The older team start, its thread 0 running the region itself: the
# samples after the team started are counted.
rjob 1 --cpus "$a,$b" -- -json -o "$scratch/old.json" -every 20 "$BUSY" team=2 oldstart ms=1000
expect_exit "oldstart" 0
doc_true "oldstart: the team's two busy threads were sampled" "$scratch/old.json" \
  '.samples >= 10 and ([.ranks[0].threads[] | select(.kind == "openmp")] | length == 2 and all(.[]; .samples >= 10 and .cpu_seconds > 0))'

# --- -every out of range.
run "$PINSCOPE_RUN" -every 5 "$BUSY"
[ "$status" -eq 1 ] && grep -qxF "pinscope-run: -every needs a number of milliseconds from 10 to 10000" <<<"$err" ||
  fail "-every 5: status $status, $err"
finish
