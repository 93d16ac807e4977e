#!/bin/bash
# pinscope started by the launcher of the other MPI library (the MPICH build
# under Open MPI's mpirun, the Open MPI build under MPICH's mpiexec): each
# task is a job of one rank of its own, and its -check names the launcher
# that does not connect, in text and in -json (whose fix names the build's
# own launcher). Under its own launcher the
# same job has no launch problem.
. "$(dirname "$0")/common.bash"
: "${PINSCOPE:?set by CTest}"
unset OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC OMP_DISPLAY_AFFINITY OMP_AFFINITY_FORMAT \
  GOMP_CPU_AFFINITY KMP_AFFINITY SLURM_STEP_NUM_TASKS OMPI_COMM_WORLD_SIZE PMI_SIZE \
  PMI_RANK PMIX_RANK
export OMP_NUM_THREADS=1 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
tasks=3

# The MPI library the build under test is linked with, and the variable the
# other library's launcher gives the task count in.
libs=$(ldd "$PINSCOPE" 2>/dev/null)
if [[ $libs == *libmpich* ]]; then
  other=(/usr/bin/mpiexec.openmpi --oversubscribe --bind-to none -n "$tasks") variable=OMPI_COMM_WORLD_SIZE own=hydra \
    own_words="MPICH's mpiexec" plugin=--mpi=pmi2
elif [[ $libs == *libmpi.so* ]]; then
  other=(/usr/bin/mpiexec.mpich -n "$tasks") variable=PMI_SIZE own=openmpi \
    own_words="Open MPI's mpirun" plugin=--mpi=pmix
else
  echo "SKIP: no MPI library found among pinscope's libraries" >&2
  exit 77
fi
if [ ! -x "${other[0]}" ]; then
  echo "SKIP: ${other[0]}, the other MPI library's launcher, is not installed" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each task a singleton writing to the same output would interleave its
# report with the others': every task writes to a file of its own, and the
# files are read one after the other.
cat >"$work/own-output.sh" <<'SCRIPT'
out=$(mktemp "$OWN_OUTPUT/task.XXXXXX")
"$@" >"$out"
SCRIPT
# tasks_run ARG...: the tasks of pinscope ARG... under the other launcher,
# their reports one after the other in $out, as run leaves it otherwise.
tasks_run() {
  rm -rf "$work/out"
  mkdir "$work/out"
  OWN_OUTPUT=$work/out run "${other[@]}" bash "$work/own-output.sh" "$PINSCOPE" "$@"
  out=$(cat "$work"/out/task.* 2>/dev/null)
}

tasks_run -check
if [ "$(grep -c '^There is one MPI rank running on host ' <<<"$out")" -ne "$tasks" ]; then
  echo "SKIP: ${other[0]} did not start $tasks singletons of pinscope (status $status):" >&2
  head -n 20 <<<"$err" >&2
  exit 77
fi
[ "$status" -eq 0 ] || fail "-check: exit status $status"
line="  $tasks tasks were started but MPI sees 1 rank: the launcher and pinscope's MPI library do not connect (use the mpiexec of the MPI pinscope was built with, or srun --mpi=list)"
got=$(grep -cxF -- "$line" <<<"$out")
[ "$got" -eq "$tasks" ] || fail "-check: the launch line $got times, want $tasks"
fixline="    fix: start it with $own_words, the launcher of the MPI library it was built with (or srun $plugin)"
got=$(grep -cxF -- "$fixline" <<<"$out")
[ "$got" -eq "$tasks" ] || fail "-check: the fix line $got times, want $tasks"
got=$(grep -cx 'Binding check: 1 problem found' <<<"$out")
[ "$got" -eq "$tasks" ] || fail "-check: the header of one problem $got times, want $tasks"

tasks_run -json
[ "$status" -eq 0 ] || fail "-json: exit status $status"
got=$(jq -c --arg v "$variable" --argjson n "$tasks" --arg l "$own" \
  'select(.nprocs == 1 and (.problems | map(del(.fix))) == [{"kind": "launch", "tasks": $n, "variable": $v}]
          and .problems[0].fix.launcher == $l)' \
  <<<"$out" | wc -l)
[ "$got" -eq "$tasks" ] || fail "-json: $got documents name $variable, want $tasks: $out"

# The build's own launcher joins the tasks: one job, no launch problem.
run "$LAUNCH" "$tasks" "$PINSCOPE" -json
[ "$status" -eq 0 ] || fail "own launcher: exit status $status"
jq -e --argjson n "$tasks" '.nprocs == $n and all(.problems[]; .kind != "launch")' \
  <<<"$out" >/dev/null || fail "own launcher: $out"
finish
