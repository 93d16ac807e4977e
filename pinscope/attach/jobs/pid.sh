#!/bin/bash
# pinscope-attach -pid: known jobs started by the MPI library's launcher,
# attached to while they run. Each rank bound to a CPU of its own
# (rankenv.sh --cpus, through taskset); the report's ranks, threads and
# sets against the live processes (their environment's rank, taskset -acp
# of every thread, ps -L's last CPU), its problems against pinscope-run's
# report of the same job; the job's own output and status untouched; the
# JSON documents of a job's two halves merged into one report; an attach
# by nobody to root's job; a job that ends during the attach; the front
# end's errors.
. "$(dirname "$0")/../../run/jobs/common.bash"
need_cpus 2
c0=${job_cpus[0]} c1=${job_cpus[1]}
attach=$PINSCOPE_ATTACH
export OMP_NUM_THREADS=2

# busy_threads PID: how many threads of process PID have used 50 ms of CPU
# or more (the team's; the MPI library's own threads sleep).
busy_threads() {
  local f n=0
  for f in /proc/"$1"/task/*/stat; do
    [ "$(sed 's/.*) //' "$f" 2>/dev/null | awk '{ print ($12 + $13 >= 5) }')" = 1 ] && n=$((n + 1))
  done
  echo "$n"
}

# start_job MS: starts the busy hybrid (a team of two, rank r on CPU c_r)
# for MS ms in the background; $launcher is the launcher's pid, and the
# job's output goes to $scratch/job.MS. Returns once both ranks run their
# team (two threads each that have used CPU), or fails the test.
start_job() {
  "$LAUNCH" 2 "$RANKENV" --cpus "$c0 $c1" -- "$BUSY" team=2 ms="$1" >"$scratch/job.$1" 2>&1 &
  launcher=$!
  local i pids p ready
  for ((i = 0; i < 400; i++)); do
    ready=0
    pids=$(pgrep -f -- "$BUSY team=2 ms=$1\$" || true)
    for p in $pids; do
      [ "$(busy_threads "$p")" -ge 2 ] && ready=$((ready + 1))
    done
    [ "$ready" -ge 2 ] && return 0
    sleep 0.05
  done
  fail "the job of $1 ms did not start its teams"
  return 1
}

# The rank of process PID by its environment.
env_rank() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^\(OMPI_COMM_WORLD_RANK\|PMI_RANK\)=//p' | head -1; }

# taskset -acp's sets of process PID as "TID CPU-LIST" lines, sorted.
live_sets() { taskset -acp "$1" | sed -n 's/^pid \([0-9]*\).*: \(.*\)$/\1 \2/p' | sort; }

# --- the bound hybrid: every thread against the live process -------------
start_job 14001 || exit 1
run "$attach" -json -check -for 2 -pid "$launcher"
expect_exit "attach to the hybrid" 0
doc=$scratch/hybrid.json
printf '%s' "$out" >"$doc"
jq_true "the document says what it attached to" "$doc" \
  ".attached.target == \"pid $launcher\" and .attached.seconds == 2 and .attached.user == \"$(id -un)\""
jq_true "two ranks on one host" "$doc" '.nprocs == 2 and .nhosts == 1'
for r in 0 1; do
  pid=$(jq -r ".ranks[$r].threads[] | select(.kind == \"main\") | .tid" "$doc")
  [ -n "$pid" ] && [ -d "/proc/$pid" ] || { fail "rank $r: no main thread of a live process ($pid)"; continue; }
  [ "$(env_rank "$pid")" = "$r" ] || fail "rank $r is process $pid, whose environment says rank $(env_rank "$pid")"
  want=$(live_sets "$pid")
  got=$(jq -r ".ranks[$r].threads[] | select(.ended | not) | \"\(.tid) \(.cpus | map(tostring) | join(\",\"))\"" "$doc" | sort)
  [ "$want" = "$got" ] || fail "rank $r: the threads' sets are not taskset's: want $(echo $want), got $(echo $got)"
  cpu=${job_cpus[$r]}
  # The team's two threads are busy (a thread of the MPI library may be
  # too, on a loaded machine), and were seen running on the rank's CPU.
  if ! jq -e "[.ranks[$r].threads[] | select(.kind == \"main\" or .kind == \"busy\")] |
       (map(.kind) | index(\"main\") != null) and length >= 2 and all(.ran_on | index($cpu) != null)" "$doc" >/dev/null; then
    fail "rank $r: its busy threads are not the main thread and another, run on CPU $cpu (tid, kind, demand, ran on, samples):"
    jq -c ".ranks[$r].threads[] | [.tid, .kind, .demand, .ran_on, .samples]" "$doc" >&2
  fi
  # ps -L's last CPU of each thread lies in its set.
  while read -r tid psr; do
    jq_true "rank $r: thread $tid's set holds where ps saw it ($psr)" "$doc" \
      "[.ranks[$r].threads[] | select(.tid == $tid) | .cpus | index($psr) != null] | all"
  done < <(ps -L -o tid=,psr= -p "$pid")
  jq_true "rank $r: nothing the outside cannot know is told" "$doc" \
    "all(.ranks[$r].threads[]; .omp_thread == null and .bound_by == null and .start_cpus == null)"
done
jq_true "the check finds each rank crowded" "$doc" \
  '[.problems[] | select(.kind == "crowded") | .rank] | sort == [0, 1]'
wait "$launcher"
status=$?
[ "$status" -eq 0 ] || fail "the job attached to ended with status $status"
[ "$(grep -c '^task ' "$scratch/job.14001")" -ge 6 ] || fail "the job's own output is not whole: $(head -c 300 "$scratch/job.14001")"

# pinscope-run's report of the same job finds the same problems of the
# sets (crowded, shared) with the same fixes; the kinds read from samples
# (oversubscribed, wandering) hang on how many samples each took.
rjob 2 --cpus "$c0 $c1" -- -json -check "$BUSY" team=2 ms=3000
printf '%s' "$err" | sed -n '/^{/,$p' >"$scratch/run.json"
jq_true "pinscope-run's report reads" "$scratch/run.json" '.nprocs == 2'
sets='[.problems[] | select(.kind == "crowded" or .kind == "shared") | [.kind, .rank, .fix]] | sort'
want=$(jq -c "$sets" "$scratch/run.json")
got=$(jq -c "$sets" "$doc")
[ "$want" = "$got" ] || fail "the attach's problems and fixes $got are not pinscope-run's $want"

# --- -merge: the documents of the job's two halves, one report -----------
jq '.attached.records |= map(select(.inside.rank == 0))' "$doc" >"$scratch/half0.json"
jq '.attached.records |= map(select(.inside.rank == 1))' "$doc" >"$scratch/half1.json"
run "$attach" -json -merge "$scratch/half1.json" "$scratch/half0.json"
expect_exit "-merge" 0
printf '%s' "$out" >"$scratch/merged.json"
want=$(jq -c '[.ranks[] | [.rank, [.threads[] | [.tid, .cpus]]]]' "$doc")
got=$(jq -c '[.ranks[] | [.rank, [.threads[] | [.tid, .cpus]]]]' "$scratch/merged.json")
[ "$want" = "$got" ] || fail "-merge of the halves is not the whole: $got"
run "$attach" -merge "$scratch/half0.json" "$scratch/half0.json"
[[ $out == *"rank 0 was told twice: its first record is shown"* ]] || fail "-merge of one half twice does not say so: ${out:0:300}"

# --- nobody attaches to root's job: the sets, and what it cannot read ----
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && setpriv --reuid nobody --regid nogroup --clear-groups true 2>/dev/null; then
  start_job 14002 || exit 1
  run setpriv --reuid nobody --regid nogroup --clear-groups "$attach" -json -for 1 -pid "$launcher"
  expect_exit "nobody's attach" 0
  printf '%s' "$out" >"$scratch/nobody.json"
  jq_true "nobody sees two ranks" "$scratch/nobody.json" '.nprocs == 2 and .attached.user == "nobody"'
  jq_true "nobody is told the ranks are numbered by start" "$scratch/nobody.json" \
    '[.attached.notes[] | select(test("cannot be read .*numbered by start"))] | length == 1'
  jq_true "nobody is told what it cannot read" "$scratch/nobody.json" \
    '[.attached.notes[] | select(test("^rank [01]: environment and memory not readable: Permission denied$"))] | length == 2'
  for r in 0 1; do
    pid=$(jq -r ".ranks[$r].threads[] | select(.kind == \"main\") | .tid" "$scratch/nobody.json")
    [ -n "$pid" ] && [ -d "/proc/$pid" ] || { fail "nobody: rank $r has no live main thread"; continue; }
    want=$(live_sets "$pid")
    got=$(jq -r ".ranks[$r].threads[] | \"\(.tid) \(.cpus | map(tostring) | join(\",\"))\"" "$scratch/nobody.json" | sort)
    [ "$want" = "$got" ] || fail "nobody: rank $r's sets are not taskset's: want $(echo $want), got $(echo $got)"
  done
  wait "$launcher" || fail "the job nobody attached to failed"
else
  echo "note: not root, or setpriv cannot become nobody: the attach by another user is not tried" >&2
fi

# --- a job that ends while watched ---------------------------------------
start_job 3003 || exit 1
run "$attach" -for 10 -pid "$launcher"
expect_exit "an attach to a job that ends" 0
for r in 0 1; do
  [[ $out == *"rank $r: ended while watched"* ]] || fail "the attach does not say rank $r ended: ${out:0:400}"
done
[[ $out == *"watched 10 s"* ]] && fail "the attach watched on after the job ended: ${out:0:200}"
wait "$launcher"

# --- the front end's errors, one line each, status 1 ---------------------
sleep 30 &
sleeper=$!
while IFS=$'\t' read -r want args; do
  # shellcheck disable=SC2086
  run "$attach" $args
  [ "$status" -eq 1 ] || fail "$args: status $status, not 1"
  [ "$err" = "$want"$'\n' ] || fail "$args: said '${err}', not '$want'"
  [ -z "$out" ] || fail "$args: wrote a report: ${out:0:200}"
done <<TABLE
pinscope-attach: process 2147483 does not exist	-pid 2147483
pinscope-attach: process $sleeper (sleep) is no launcher: none of its descendants is a rank	-pid $sleeper
pinscope-attach: -for needs a number of seconds from 1 to 3600	-for 0 -pid $sleeper
pinscope-attach: -for needs a number of seconds from 1 to 3600	-for 3601 -pid $sleeper
pinscope-attach: give one of JOBID[.STEP], -pid PID and -merge FILE...	-pid $sleeper 12
TABLE
kill "$sleeper"
[ "$failures" -eq 0 ]
