#!/bin/bash
# Each fix the check gives, proven by running the job again with it: a job
# makes the problem, its -json document gives the fix, the same job runs
# again with the fix applied (its launcher options in place of the job's
# mapping and binding - launcher options and taskset alike -, its
# environment for every rank, its per-rank values rank by rank, its command
# before pinscope in place of the job's), and the kind is gone with no kind appearing that the
# first run did not have. Under the build's own launcher (Open MPI's mpirun
# or MPICH's Hydra). The core kinds run on the fixture host with
# hyperthreads, shown to the launcher and the OpenMP runtime as well as to
# pinscope in a mount namespace of the job's own; memory bound away from
# the CPUs on the fixture host whose CPUs 0-1 are on node 1 (the job binds
# node 0); the GPU kinds on a GPU fixture. A row that cannot run here says why and is skipped; the script
# is skipped when none could run.
. "$(dirname "$0")/common.bash"
: "${PINSCOPE:?set by CTest}" "${MPI_FLAVOUR:?set by CTest}" "${FIXTURES:?set by CTest}"
need_tools jq
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC OMP_DISPLAY_AFFINITY GOMP_CPU_AFFINITY \
  KMP_AFFINITY SLURM_STEP_NUM_TASKS SLURM_STEP_ID OMPI_COMM_WORLD_SIZE PMI_SIZE PMI_RANK PMIX_RANK \
  CUDA_VISIBLE_DEVICES ROCR_VISIBLE_DEVICES HIP_VISIBLE_DEVICES GPU_DEVICE_ORDINAL ZE_AFFINITY_MASK
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
ran=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# skip_row NAME WHY: the row cannot run here.
skip_row() { echo "SKIP $1: $2" >&2; }

# The fixture's CPU folder shown at /sys/devices/system/cpu to every
# process of the job: the launcher's hwloc and the OpenMP runtime read its
# cores there, pinscope through -sysroot.
cat >"$work/on-fixture.sh" <<'SCRIPT'
mount --bind "$1/sys/devices/system/cpu" /sys/devices/system/cpu || exit 77
shift
exec "$@"
SCRIPT
namespace_ok=0
unshare --mount bash "$work/on-fixture.sh" "$FIXTURES/topo/ht-adjacent" true 2>/dev/null && namespace_ok=1

# single_thread_cores N: the first N CPUs this process may run on are
# cores of one hardware thread each (a launcher's core is one CPU).
single_thread_cores() {
  local c siblings
  for c in $(first_cpus "$1") ; do
    siblings=$(cat "/sys/devices/system/cpu/cpu$c/topology/thread_siblings_list" 2>/dev/null) || return 1
    [ "$siblings" = "$c" ] || return 1
  done
}

# launch_json WHERE NP "LAUNCH OPTIONS" "COMMAND" RANKENV OPTION... -- ARG...:
# pinscope -json ARG... as a job of NP ranks under the build's launcher,
# after COMMAND's words; WHERE "machine", "fixture:DIR" (DIR under
# pinscope/fixtures given as -sysroot) or "shown:DIR" (the same, and DIR's
# CPUs shown to the whole job in a mount namespace).
launch_json() {
  local where=$1 np=$2 opts=$3 command=$4
  shift 4
  local -a renv=() args=() wrap=() prefix=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do renv+=("$1"); shift; done
  shift
  args=("$@")
  read -r -a prefix <<<"$command"
  case $where in
    fixture:*) args+=(-sysroot "$FIXTURES/${where#fixture:}") ;;
    shown:*) args+=(-sysroot "$FIXTURES/${where#shown:}")
      wrap=(unshare --mount bash "$work/on-fixture.sh" "$FIXTURES/${where#shown:}") ;;
  esac
  LAUNCH_OPTS=$opts run "${wrap[@]+"${wrap[@]}"}" "$LAUNCH" "$np" "$RANKENV" \
    "${renv[@]+"${renv[@]}"}" -- "${prefix[@]+"${prefix[@]}"}" "$PINSCOPE" -json "${args[@]+"${args[@]}"}"
}

# kinds: the kinds of the last document's problems, sorted, one a line.
kinds() { jq -r '.problems[].kind' <<<"$out" 2>/dev/null | sort -u; }

# row NAME KIND WHERE NP THREADS "OPEN MPI BINDING" "MPICH BINDING" "COMMAND" [RANKENV OPTION...]
# Runs the job of NP ranks of THREADS threads each (OMP_NUM_THREADS) with
# the launcher's binding options of the build's library, COMMAND before
# pinscope and RANKENV's options (--cpus is binding too; "@K" in an option
# stands for the K-th CPU this process may run on, for WHERE "machine" and
# "machine-cores", the latter where those CPUs are cores of one hardware
# thread), checks that it has a KIND problem with a fix, and reruns it with
# the fix.
row() {
  local name=$1 kind=$2 where=$3 np=$4 threads=$5 bind_openmpi=$6 bind_mpich=$7 command=$8
  shift 8
  local -a renv=("$@")
  local bind=$bind_openmpi
  [ "$MPI_FLAVOUR" = mpich ] && bind=$bind_mpich
  case $where in
    machine | machine-cores)
      local cpus
      cpus=$(first_cpus $((np * threads))) || { skip_row "$name" "needs $((np * threads)) CPUs"; return; }
      if [ "$where" = machine-cores ]; then
        single_thread_cores $((np * threads)) ||
          { skip_row "$name" "needs cores of one hardware thread (a core per CPU) here"; return; }
      fi
      local -a list
      read -r -a list <<<"$cpus"
      local i k
      for i in "${!renv[@]}"; do
        for k in "${!list[@]}"; do renv[i]=${renv[i]//@$k/${list[k]}}; done
      done
      where=machine ;;
    shown:*)
      [ "$namespace_ok" = 1 ] || { skip_row "$name" "no mount namespace here (unshare --mount, mount --bind)"; return; }
      cpus_allowed 0-7 || { skip_row "$name" "the fixture's CPUs 0-7 are not all allowed here"; return; } ;;
    fixture:*)
      cpus_allowed 0-1 || { skip_row "$name" "the fixture's CPUs 0-1 are not all allowed here"; return; } ;;
  esac
  if [ -n "$command" ] && ! $command true 2>/dev/null; then
    skip_row "$name" "'$command' does not run here"; return
  fi
  ran=$((ran + 1))
  export OMP_NUM_THREADS=$threads

  launch_json "$where" "$np" "$bind" "$command" "${renv[@]+"${renv[@]}"}" -- || true
  if [ "$status" -ne 0 ] || ! jq -e . >/dev/null 2>&1 <<<"$out"; then
    fail "$name: the first run ended with $status"; printf '%s' "$err" | head -20 >&2; return
  fi
  local before fix
  before=$(kinds)
  grep -qxF "$kind" <<<"$before" || { fail "$name: the first run has no $kind problem: $(jq -c .problems <<<"$out")"; return; }
  fix=$(jq -c --arg k "$kind" '[.problems[] | select(.kind == $k)][0].fix' <<<"$out")
  [ "$fix" != null ] || { fail "$name: the $kind problem has no fix"; return; }
  echo "$name ($MPI_FLAVOUR): $(jq -r .text <<<"$fix")"
  # A fixture's cores reach libgomp and the launcher's hwloc through the
  # mount namespace; LLVM's libomp finds its cores from the CPU itself
  # (CPUID), which no mount can change, so its places would be the
  # machine's cores, not the fixture's.
  if [[ $where == shown:* ]] && [ "$(jq -r .openmp_runtime <<<"$out")" = libomp ] &&
    jq -e '.environment | has("OMP_PLACES")' >/dev/null <<<"$fix"; then
    skip_row "$name" "libomp takes its cores from the CPU, not from the fixture's files"; return
  fi

  # The fix applied: its launcher options replace the job's binding, its
  # variables replace the row's of the same name.
  local -a opts=() again=()
  mapfile -t opts < <(jq -r '.launcher_options[]' <<<"$fix")
  local names
  names=$(jq -r '(.environment | keys[]), (.per_rank.variable // empty)' <<<"$fix")
  if [ "${#opts[@]}" -gt 0 ]; then bind="${opts[*]}"; fi
  for ((i = 0; i < ${#renv[@]}; i++)); do
    case ${renv[i]} in
      --cpus) [ "${#opts[@]}" -gt 0 ] || again+=(--cpus "${renv[i + 1]}"); i=$((i + 1)) ;;
      --env) grep -qxF -- "${renv[i + 1]}" <<<"$names" || again+=(--env "${renv[i + 1]}" "${renv[i + 2]}")
             i=$((i + 2)) ;;
      *) again+=("${renv[i]}") ;;
    esac
  done
  while IFS=$'\t' read -r var value; do again+=(--env "$var" "$value"); done \
    < <(jq -r '.environment | to_entries[] | "\(.key)\t\(.value)"' <<<"$fix")
  local per_var
  per_var=$(jq -r '.per_rank.variable // empty' <<<"$fix")
  if [ -n "$per_var" ]; then
    # Rank r's value from the fix, else the row's own (its word r mod length).
    local own="" r value words=()
    for ((i = 0; i < ${#renv[@]}; i++)); do
      [ "${renv[i]}" = --env ] && [ "${renv[i + 1]}" = "$per_var" ] && own=${renv[i + 2]}
    done
    local -a ownwords
    read -r -a ownwords <<<"$own"
    for ((r = 0; r < np; r++)); do
      value=$(jq -r --argjson r "$r" '.per_rank.values[] | select(.rank == $r) | .value' <<<"$fix")
      if [ -z "$value" ]; then
        value=-
        [ "${#ownwords[@]}" -gt 0 ] && value=${ownwords[$((r % ${#ownwords[@]}))]}
      fi
      words+=("$value")
    done
    again+=(--env "$per_var" "${words[*]}")
  fi
  # Its command replaces the job's.
  local fixed
  fixed=$(jq -r '.command | join(" ")' <<<"$fix")
  [ -n "$fixed" ] && command=$fixed

  launch_json "$where" "$np" "$bind" "$command" "${again[@]+"${again[@]}"}" -- || true
  if [ "$status" -ne 0 ] || ! jq -e . >/dev/null 2>&1 <<<"$out"; then
    fail "$name: the rerun ended with $status"; printf '%s' "$err" | head -20 >&2; return
  fi
  local after k
  after=$(kinds)
  grep -qxF "$kind" <<<"$after" && fail "$name: the rerun with the fix still has $kind: $(jq -c .problems <<<"$out")"
  for k in $after; do
    grep -qxF "$k" <<<"$before" || fail "$name: the rerun with the fix has a $k problem the job had not: $(jq -c .problems <<<"$out")"
  done
}

# other_launcher_row: the build started by the other MPI library's launcher
# (each task a job of one rank), and again by the launcher its fix names.
# Both bind each task to a core of its own, each in its own words, so that
# the joined job has no shared CPUs for another reason.
other_launcher_row() {
  local name=other-launcher tasks=2 want own_opts
  local libs
  libs=$(ldd "$PINSCOPE" 2>/dev/null)
  local -a other
  if [[ $libs == *libmpich* ]]; then
    other=(/usr/bin/mpiexec.openmpi --oversubscribe --map-by core --bind-to core -n "$tasks") want=hydra
    own_opts="-bind-to core"
  elif [[ $libs == *libmpi.so* ]]; then
    other=(/usr/bin/mpiexec.mpich -bind-to core -n "$tasks") want=openmpi
    own_opts="--map-by core --bind-to core"
  else
    skip_row "$name" "no MPI library found among pinscope's libraries"; return
  fi
  [ -x "${other[0]}" ] || { skip_row "$name" "${other[0]} is not installed"; return; }
  first_cpus "$tasks" >/dev/null || { skip_row "$name" "needs $tasks CPUs"; return; }
  export OMP_NUM_THREADS=1
  mkdir -p "$work/out"
  cat >"$work/own-output.sh" <<'SCRIPT'
"$@" >"$(mktemp "$OWN_OUTPUT/task.XXXXXX")"
SCRIPT
  OWN_OUTPUT=$work/out run "${other[@]}" bash "$work/own-output.sh" "$PINSCOPE" -json
  out=$(cat "$work"/out/task.* 2>/dev/null)
  rm -rf "$work/out"
  if [ "$(jq -s 'map(select(.nprocs == 1)) | length' <<<"$out" 2>/dev/null)" != "$tasks" ]; then
    skip_row "$name" "${other[0]} did not start $tasks singletons (status $status)"; return
  fi
  ran=$((ran + 1))
  local fix
  fix=$(jq -s -c '[.[].problems[] | select(.kind == "launch")][0].fix' <<<"$out")
  echo "$name ($MPI_FLAVOUR): $(jq -r '.text? // "no fix"' <<<"$fix")"
  [ "$(jq -r '.launcher? // empty' <<<"$fix")" = "$want" ] ||
    { fail "$name: the fix names launcher $(jq -c '.launcher?' <<<"$fix"), want $want"; return; }
  LAUNCH_OPTS=$own_opts run "$LAUNCH" "$tasks" "$PINSCOPE" -json
  if [ "$status" -ne 0 ] || ! jq -e --argjson n "$tasks" '.nprocs == $n and .problems == []' <<<"$out" >/dev/null; then
    fail "$name: the rerun under the launcher the fix names (status $status): $out"
  fi
}

# NAME               KIND        WHERE                 NP T  Open MPI binding                MPICH binding    command              rankenv options
row crowded-ranks    crowded     machine-cores         2  2 "--map-by core --bind-to core"   "-bind-to core"  ""
row crowded-threads  crowded     machine               1  4 ""                               ""               ""                   --cpus "@0,@1,@2,@3" --env OMP_PLACES "{@0},{@0},{@1},{@2,@3}" --env OMP_PROC_BIND close
row shared           shared      machine-cores         2  1 ""                               ""               ""                   --cpus "@0"
row shared-threads   shared      machine-cores         2  2 ""                               ""               ""                   --cpus "@0,@1"
row stacked          stacked     shown:topo/ht-adjacent 1 2 ""                               ""               ""                   --env OMP_PLACES "{0},{1}" --env OMP_PROC_BIND close
row core-shared      core_shared shown:topo/ht-adjacent 2 1 ""                               ""               ""                   --cpus "0 1"
row far-memory       far_memory  fixture:topo/far-node0 1 2 ""                               ""               "numactl --membind=0" --cpus 0-1 --env OMP_PLACES "{0},{1}" --env OMP_PROC_BIND close
row gpu-far          gpu_far     fixture:gpu/amd-8gcd  2  1 ""                               ""               ""                   --cpus "0 1" --env ROCR_VISIBLE_DEVICES "4 0"
row gpu-shared       gpu_shared  fixture:gpu/amd-8gcd  2  1 ""                               ""               ""                   --cpus "0 1" --env ROCR_VISIBLE_DEVICES "4 4"
row gpu-unbound      gpu_unbound fixture:gpu/amd-8gcd  2  1 ""                               ""               ""                   --cpus "0 1"
other_launcher_row

if [ "$ran" -eq 0 ]; then
  echo "SKIP: no row of the table could run here (see above)" >&2
  exit 77
fi
finish
