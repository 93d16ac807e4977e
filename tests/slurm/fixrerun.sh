#!/bin/bash
# The check's fixes in srun's words, proven by a rerun as pinscope/jobs/
# fixrerun.sh proves those of mpirun and Hydra: a job of crowded ranks (srun
# without -c, more threads than a core has) and one of ranks sharing CPUs
# (--cpu-bind=none), under each MPI library, and tasks srun started
# without --mpi; the fix's srun options replace
# the job's binding options, its variables are given to every task, and the
# kind is gone with no kind appearing that the first run did not have. The
# jobs take two ranks where the node has the cores for the fix, else the
# row is skipped.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
slurm_node
ran=0

# row NAME KIND NP THREADS "SRUN BINDING": the job, its fix and the rerun.
row() {
  local name=$1 kind=$2 np=$3 threads=$4 bind=$5 flavour
  if [ $((np * threads)) -gt "$node_cores" ]; then
    echo "SKIP $name: its fix needs $((np * threads)) cores, the node has $node_cores" >&2
    return
  fi
  ran=$((ran + 1))
  for flavour in openmpi mpich; do
    local what="$name, $flavour" pinscope
    pinscope="$(build_of "$flavour")/pinscope/pinscope"
    # shellcheck disable=SC2086
    OMP_NUM_THREADS=$threads srun_job "$flavour" "$np" $bind -- "$pinscope" -json
    expect_status "$what, the first run"
    local before fix
    before=$(printf '%s' "$out" | jq -r '.problems[].kind' | sort -u)
    grep -qxF "$kind" <<<"$before" || { fail "$what: no $kind problem: $(jq -c .problems <<<"$out")"; continue; }
    [ "$(jq -r .launcher <<<"$out")" = slurm ] || fail "$what: the launcher is $(jq -c .launcher <<<"$out"), not slurm"
    fix=$(jq -c --arg k "$kind" '[.problems[] | select(.kind == $k)][0].fix' <<<"$out")
    [ "$fix" != null ] || { fail "$what: the $kind problem has no fix"; continue; }
    echo "$what: $(jq -r .text <<<"$fix")"
    # The fix's variables reach every task through srun's environment.
    local opts kv names=()
    opts=$(jq -r '.launcher_options | join(" ")' <<<"$fix")
    while IFS= read -r kv; do export "$kv"; names+=("${kv%%=*}"); done \
      < <(jq -r '.environment | to_entries[] | "\(.key)=\(.value)"' <<<"$fix")
    # shellcheck disable=SC2086
    OMP_NUM_THREADS=${OMP_NUM_THREADS:-$threads} srun_job "$flavour" "$np" ${opts:-} -- "$pinscope" -json
    [ "${#names[@]}" -gt 0 ] && unset "${names[@]}"
    expect_status "$what, the rerun"
    local after k
    after=$(printf '%s' "$out" | jq -r '.problems[].kind' | sort -u)
    grep -qxF "$kind" <<<"$after" && fail "$what: the rerun still has $kind: $(jq -c .problems <<<"$out")"
    for k in $after; do
      grep -qxF "$k" <<<"$before" || fail "$what: the rerun has a $k problem the job had not: $(jq -c .problems <<<"$out")"
    done
  done
}

# launch_row: each build started by srun without --mpi (the cluster's
# MpiDefault), where that leaves every task a job of one rank: the fix's
# --mpi= joins them into one job without problems.
launch_row() {
  local flavour pinscope fix opts dir
  [ "$node_cores" -ge 2 ] || { echo "SKIP launch: the node has one core" >&2; return; }
  for flavour in openmpi mpich; do
    pinscope="$(build_of "$flavour")/pinscope/pinscope"
    # Each task a job of its own writes a document of its own: to a file
    # of its own, so that the two never interleave.
    dir=$(mktemp -d)
    OMP_NUM_THREADS=1 TASK_DIR=$dir srun_job none 2 --cpu-bind=cores -- \
      bash -c '"$@" >"$(mktemp "$TASK_DIR/task.XXXXXX")"' _ "$pinscope" -json
    out=$(cat "$dir"/task.* 2>/dev/null)
    rm -rf "$dir"
    if ! jq -se 'length == 2 and all(.[]; .nprocs == 1)' <<<"$out" >/dev/null 2>&1; then
      echo "SKIP launch, $flavour: srun without --mpi joined the tasks here (MpiDefault)" >&2
      continue
    fi
    ran=$((ran + 1))
    fix=$(jq -sc '[.[].problems[] | select(.kind == "launch")][0].fix' <<<"$out")
    [ "$fix" != null ] || { fail "launch, $flavour: no launch problem with a fix: $out"; continue; }
    echo "launch, $flavour: $(jq -r .text <<<"$fix")"
    opts=$(jq -r '.launcher_options | join(" ")' <<<"$fix")
    # srun-launch.sh gives "none" no --mpi: the fix's is srun's only one.
    # shellcheck disable=SC2086
    OMP_NUM_THREADS=1 srun_job none 2 --cpu-bind=cores $opts -- "$pinscope" -json
    expect_status "launch, $flavour, the rerun"
    jq -e '.nprocs == 2 and .problems == []' <<<"$out" >/dev/null ||
      fail "launch, $flavour: the rerun with $opts: $out"
  done
}

# NAME           KIND     NP THREADS          SRUN BINDING
row crowded      crowded  2  $((node_tpc + 1)) ""
row shared       shared   2  1                "--cpu-bind=none"
row shared-pairs shared   2  2                "--cpu-bind=none"
launch_row

if [ "$ran" -eq 0 ]; then
  echo "SKIP: no row could run here (see above)" >&2
  exit 77
fi
finish
