#!/bin/bash
# pinscope-attach JOBID under each MPI library (Open MPI through PMIx,
# MPICH through PMI-2): a batch job of the busy hybrid, two tasks of one
# core each and a team of two, attached to while it runs. The report's
# ranks are Slurm's global ids, every thread's set is taskset -acp's of the
# live task, both ranks are crowded with srun's fix; JOBID.STEP names the
# step; nobody may not attach to root's job (Slurm's reason, one line,
# status 1); the job's output and status are as without the attach. Then
# the fault lines: a job that does not exist, one that is not running, a
# step with no ranks, and a job that ends during the attach.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
slurm_node
[ "$node_cores" -ge 2 ] || { echo "SKIP: the node has $node_cores core(s), the job needs 2" >&2; exit 77; }
work=$(mktemp -d -p /tmp attach.XXXXXX)
chmod 755 "$work"
trap 'scancel --quiet --name=attach-test 2>/dev/null; rm -rf "$work"' EXIT
runprogs=$top/pinscope/run/testprogs

# expect_exit WHAT STATUS: the last run ended with STATUS.
expect_exit() { [ "$status" -eq "$2" ] || fail "$1: exit status $status, not $2: ${err:0:400}"; }
# jq_true WHAT FILE FILTER: FILTER over the document FILE is true.
jq_true() {
  local got
  got=$(jq -c "$3" "$2" 2>&1)
  [ "$got" = true ] || fail "$1 ($3 gave ${got:0:300})"
}
for flavour in openmpi mpich; do
  mpicc=$(sed -n 's/^MPI_C_COMPILER:[A-Z]*=//p' "$(build_of "$flavour")/CMakeCache.txt")
  "${mpicc:-mpicc.$flavour}" -O1 -fopenmp -pthread -o "$work/busy.$flavour" \
    "$runprogs/busy.c" "$runprogs/busypool.c" "$runprogs/walk.c" || fail "$flavour: the busy program does not build"
done

# submit FLAVOUR MS [SBATCH OPTION...]: a batch job of the busy hybrid for
# MS ms as two tasks of one core; its id in $job, its output in
# $work/FLAVOUR.MS.out ending with "srun status S".
submit() {
  local flavour=$1 ms=$2 mpi=pmix
  shift 2
  [ "$flavour" = mpich ] && mpi=pmi2
  cat >"$work/job.sh" <<SCRIPT
#!/bin/bash
export OMP_NUM_THREADS=2
srun --mpi=$mpi -n 2 -c 1 --cpu-bind=cores "$work/busy.$flavour" team=2 ms=$ms
echo "srun status \$?"
SCRIPT
  job=$(sbatch --parsable --job-name=attach-test -n 2 -c 1 -o "$work/$flavour.$ms.out" "$@" "$work/job.sh")
}

# busy_threads PID: how many threads of process PID have used 50 ms of CPU
# or more (the team's; the MPI library's own threads sleep).
busy_threads() {
  local f n=0
  for f in /proc/"$1"/task/*/stat; do
    [ "$(sed 's/.*) //' "$f" 2>/dev/null | awk '{ print ($12 + $13 >= 5) }')" = 1 ] && n=$((n + 1))
  done
  echo "$n"
}

# ranks_ready JOB: waits until step 0 of JOB runs two tasks whose teams
# run (two threads each that have used CPU); their pids by global id in
# $task.
ranks_ready() {
  local i pid id n
  for ((i = 0; i < 300; i++)); do
    task=() n=0
    while read -r pid id; do
      task[$id]=$pid
      [ "$(busy_threads "$pid")" -ge 2 ] && n=$((n + 1))
    done < <(scontrol listpids "$1" 2>/dev/null | awk '$3 == "0" && $5 ~ /^[0-9]+$/ { print $1, $5 }')
    [ "$n" -eq 2 ] && return 0
    sleep 0.1
  done
  fail "job $1: its step's two tasks did not start their teams"
  return 1
}

# job_done JOB: waits until JOB has left the queue.
job_done() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "job $1 did not end"
}

for flavour in openmpi mpich; do
  attach=$(build_of "$flavour")/pinscope/pinscope-attach
  submit "$flavour" 12000
  ranks_ready "$job" || continue
  run "$attach" -json -check -for 2 "$job"
  expect_exit "$flavour: the attach" 0
  doc=$work/$flavour.json
  printf '%s' "$out" >"$doc"
  jq_true "$flavour: the document names the job" "$doc" \
    ".attached.target == \"$job\" and .nprocs == 2 and .launcher == \"slurm\""
  for r in 0 1; do
    want=$(taskset -acp "${task[$r]}" | sed -n 's/^pid \([0-9]*\).*: \(.*\)$/\1 \2/p' | sort)
    got=$(jq -r ".ranks[$r].threads[] | select(.ended | not) | \"\(.tid) \(.cpus | map(tostring) | join(\",\"))\"" "$doc" | sort)
    [ "$want" = "$got" ] || fail "$flavour: rank $r's sets are not taskset's of task ${task[$r]}: want $(echo $want), got $(echo $got)"
    jq_true "$flavour: rank $r's main thread is task ${task[$r]}" "$doc" \
      "[.ranks[$r].threads[] | select(.kind == \"main\") | .tid] == [${task[$r]}]"
  done
  jq_true "$flavour: both ranks crowded, with srun's fix" "$doc" \
    '[.problems[] | select(.kind == "crowded") | [.rank, (.fix.text | test("srun -c 2"))]] == [[0, true], [1, true]]'
  run "$attach" -for 1 "$job.0"
  expect_exit "$flavour: the attach to step 0" 0
  [[ $out == "pinscope-attach: job $job.0 (2 ranks on 1 host), watched 1 s"* ]] ||
    fail "$flavour: the attach to $job.0 has no header of its own: ${out:0:200}"
  if setpriv --reuid nobody --regid nogroup --clear-groups true 2>/dev/null; then
    run setpriv --reuid nobody --regid nogroup --clear-groups "$attach" -for 1 "$job"
    [ "$status" -eq 1 ] || fail "$flavour: nobody's attach to root's job: status $status, not 1"
    [[ $err == "pinscope-attach: job $job: srun: error: "*$'\n' && $err != *$'\n'?* ]] ||
      fail "$flavour: nobody's attach does not give Slurm's reason in one line: $err"
  fi
  job_done "$job"
  [ "$(tail -n 1 "$work/$flavour.12000.out")" = "srun status 0" ] ||
    fail "$flavour: the job attached to ended otherwise: $(tail -n 3 "$work/$flavour.12000.out")"
  [ "$(grep -c '^task ' "$work/$flavour.12000.out")" -ge 6 ] ||
    fail "$flavour: the job's own output is not whole: $(head -c 300 "$work/$flavour.12000.out")"

  # A job that ends while watched.
  submit "$flavour" 1500
  if ranks_ready "$job"; then
    run "$attach" -for 8 "$job"
    expect_exit "$flavour: an attach to a job that ends" 0
    for r in 0 1; do
      [[ $out == *"rank $r: ended while watched"* ]] || fail "$flavour: the attach does not say rank $r ended: ${out:0:300}"
    done
  fi
  job_done "$job"
done

# The fault lines, status 1 each.
attach=$OPENMPI_BUILD/pinscope/pinscope-attach
submit openmpi 8000 --hold
run "$attach" -for 1 "$job"
[ "$status" -eq 1 ] && [ "$err" = "pinscope-attach: job $job is not running (PENDING)"$'\n' ] ||
  fail "a held job: status $status, said $err"
scancel "$job"
submit openmpi 8000
ranks_ready "$job"
while IFS='|' read -r target want; do
  run "$attach" -for 1 "$target"
  [ "$status" -eq 1 ] || fail "$target: status $status, not 1"
  [[ $err == "$want"*$'\n' && $err != *$'\n'?* ]] || fail "$target: said '$err', not '$want...' in one line"
done <<TABLE
99999999|pinscope-attach: job 99999999 does not exist
$job.7|pinscope-attach: job $job.7: no ranks were found on any node of the job
TABLE
scancel "$job"
[ "$failures" -eq 0 ]
