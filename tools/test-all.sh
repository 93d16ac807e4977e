#!/bin/bash
# Installs what is missing, then builds and tests in stages, each stage in a
# build folder of its own, build/<stage>:
#
#   openmpi, mpich   GCC and libgomp against each MPI library: every test
#   clang-openmpi    Clang and LLVM's OpenMP runtime (libomp): every test
#   asan-openmpi,    AddressSanitizer and UndefinedBehaviorSanitizer:
#   asan-mpich       every unit test, and each stage its share of the job
#                    tests (asan_openmpi_jobs, asan_mpich_jobs below)
#   tsan             ThreadSanitizer (Clang, libomp with its Archer tool) on
#                    the unit tests of the parallel regions
#   fuzz             every libFuzzer target for 30 seconds
#   valgrind         one-rank jobs of both programs under memcheck (uses the
#                    openmpi and mpich builds)
#   slurm            jobs of both programs started by srun on a one-node
#                    Slurm of its own (tools/slurm/stage.sh, tests/slurm/);
#                    installs Slurm and MUNGE itself; skipped without root
#   cluster          jobs of both programs and pinscope-run across the
#                    nodes of a Slurm cluster in namespaces of its own
#                    (tools/cluster/stage.sh, tests/cluster/), by srun and
#                    by each library's launcher, with and without Slurm;
#                    uses the slurm stage's builds; skipped where the
#                    namespaces, links or cgroups can't be made
#   deb              the Debian packages of both MPI libraries built with
#                    cpack, installed with dpkg -i, a job of each program
#                    run under the plain names, removed again
#                    (tools/deb/stage.sh); skipped without root
#
#   test-all.sh [STAGE...]      (default: every stage, in this order)
#
# A failing stage doesn't stop the stages after it, but fails the run; a
# stage that ends with 77 can't run on this machine and is skipped; a table
# of the stages, their outcome and time ends the output.
#
# A stage also fails when it leaves the source tree otherwise than it found
# it: a file written or removed, or one changed (what `git status
# --porcelain` and the content of changed and untracked files show, the
# build folders under build/ aside). From a clean clone that means `git
# status --porcelain` stays empty. Without git's records (a tarball of the
# tree) the check is skipped, and said so.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh" || exit 1

all_stages=(openmpi mpich clang-openmpi asan-openmpi asan-mpich tsan fuzz valgrind slurm cluster deb)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")

llvm_lib=$(dirname "$(readlink -f "$(command -v clang++)")")/../lib

# ctest over a whole build.
suite() { ctest --test-dir "$1" --output-on-failure -j2; }

# Sanitizer settings for every process of the suite, MPI ranks included.
# The stacks of leaks must reach the library that allocated (the fast
# unwinder stops in the MPI libraries' frames); only those libraries'
# leaks are suppressed (tools/lsan.supp). GCC 12's runtime records a bogus
# dynamic TLS block in rank 0 of oversubscribed Open MPI jobs (a plugin's),
# and the leak check then crashes reading it ("Tracer caught signal 11"):
# __tls_get_addr is not intercepted, so dynamic TLS is not scanned; static
# TLS, stacks and the heap still are.
asan_env() {
  export ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0
  export LSAN_OPTIONS=suppressions=$top/tools/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The instrumented programs start and end several times slower: the job
  # tests' hang guards (pinscope/jobs/help.sh) stretch by this factor.
  export TIME_FACTOR=4
}

# gtest BINARY FILTER [ARG...]: runs the GoogleTest tests of BINARY that
# FILTER selects. GoogleTest passes a filter that selects nothing, so a
# pattern of FILTER (before any "-") that selects no test fails here: a
# renamed suite would otherwise drop out of the stage unseen.
gtest() {
  local binary=$1 filter=$2 pattern listed
  shift 2
  local -a patterns
  IFS=: read -r -a patterns <<<"${filter%%-*}"
  for pattern in "${patterns[@]}"; do
    listed=$("$binary" --gtest_list_tests --gtest_filter="$pattern") || {
      echo "FAIL: $binary --gtest_list_tests ended with status $?" >&2
      return 1
    }
    if ! grep -q '^  ' <<<"$listed"; then
      echo "FAIL: $(basename "$binary"): --gtest_filter='$pattern' selects no test" >&2
      return 1
    fi
  done
  "$binary" --gtest_filter="$filter" "$@"
}

stage_openmpi() { "$top/tools/build.sh" openmpi "$1" && suite "$1"; }
stage_mpich() { "$top/tools/build.sh" mpich "$1" && suite "$1"; }

stage_clang-openmpi() {
  CC=clang CXX=clang++ "$top/tools/build.sh" openmpi "$1" || return 1
  # The build must really run on LLVM's runtime, not on libgomp.
  if ! ldd "$1/pinscope/pinscope" | grep -q 'libomp\.so' ||
     ldd "$1/pinscope/pinscope" | grep -q 'libgomp'; then
    echo "FAIL: the Clang build is not linked with libomp" >&2
    return 1
  fi
  suite "$1"
}

# The job tests (CTest's pinscope.job.*, pinscope.case.*, dartboard.job.*,
# pinscope-run.job.*, pinscope-attach.job.* and collector.job.*)
# that each sanitizer stage runs: on two CPUs the instrumented jobs take
# several times as long, and the whole set under both MPI libraries would
# not keep the run within its budget (doc/tests.md). Every unit test
# runs in both stages. Between them the two stages run every job-test
# script, each case of a problem kind, and a share of the other cases and
# of dartboard's shapes; sanitizer_coverage holds them to that.
asan_openmpi_jobs=(
  # pinscope's job scripts
  pinscope.job.badinput pinscope.job.compact pinscope.job.help
  pinscope.job.json pinscope.job.messages pinscope.job.otherlauncher
  pinscope.job.strict pinscope.job.svg
  # pinscope-run's and its collector's job scripts
  pinscope-run.job.descriptors pinscope-run.job.environment pinscope-run.job.fortran
  pinscope-run.job.hybrid
  pinscope-run.job.nompi pinscope-run.job.partial pinscope-run.job.sampling pinscope-run.job.signals
  collector.job.mpi collector.job.needed
  # pinscope-attach's
  pinscope-attach.job.pid
  # dartboard's shapes
  dartboard.job.one_rank_one_thread dartboard.job.two_ranks_three_threads
  dartboard.job.seven_ranks_one_thread dartboard.job.hundred_ranks
  # every other case file, in name order
  pinscope.case.check-bind-to-core-3-threads
  pinscope.case.check-cores-omp-places-over-two-cores
  pinscope.case.check-cores-ranks-on-siblings-taskset
  pinscope.case.check-cores-stacked-taskset pinscope.case.check-gpu-far
  pinscope.case.check-gpu-one-rank-all pinscope.case.check-gpu-unbound
  pinscope.case.check-launcher-slurm-tasks
  pinscope.case.check-omp-places-one-cpu pinscope.case.check-unbound
  pinscope.case.gpus-amd-8gcd pinscope.case.gpus-intel-nonuma-compact
  pinscope.case.hosts-alternating pinscope.case.hosts-name-63-characters-v
  pinscope.case.hosts-two-ranks-one-host pinscope.case.long-text-every-rank
  pinscope.case.numa-ppc64le-16c8n-gaps pinscope.case.numa-ppc64le-8c2n-0-8
  pinscope.case.numa-two-hosts pinscope.case.numa-x86_64-1c1n
  pinscope.case.numa-x86_64-4c0n pinscope.case.numa-x86_64-4c1n-node1-v
  pinscope.case.numa-x86_64-8c2n pinscope.case.one-rank-v
  pinscope.case.sysroot-a-file pinscope.case.sysroot-no-folder-name
  pinscope.case.topology-compact-v pinscope.case.topology-ht-adjacent
  pinscope.case.topology-hybrid pinscope.case.topology-old-kernel
  pinscope.case.two-hosts pinscope.case.two-hosts-v-byrank
  pinscope.case.two-hosts-v-cpus4-7
  pinscope.case.two-hosts-v-oncpu-split-cpus4-7 pinscope.case.unset-on-rank1
  pinscope.case.wide-varied-v-byrank-split
)
asan_mpich_jobs=(
  # pinscope's job scripts
  pinscope.job.fixrerun pinscope.job.large pinscope.job.memory pinscope.job.mempolicy_probe
  pinscope.job.sampling pinscope.job.svg_render pinscope.job.svgfile
  pinscope.job.usage pinscope.job.version pinscope.job.gather pinscope.job.hostgather
  # pinscope-run's and its collector's job scripts
  pinscope-run.job.cxxthreads pinscope-run.job.early pinscope-run.job.memory
  pinscope-run.job.churn pinscope-run.job.protocol pinscope-run.job.statuses pinscope-run.job.teams
  pinscope-run.job.unobserved pinscope-run.job.hostreader
  collector.job.libomp collector.job.protocol
  # dartboard's shapes
  dartboard.job.three_ranks_one_thread dartboard.job.one_rank_four_threads
  dartboard.job.team_larger_than_chunks
  dartboard.job.hundred_ranks_idle_threads
  dartboard.job.hundred_one_ranks_refused
  # the other cases
  pinscope.case.check-cores-launcher-bind-to-core
  pinscope.case.check-cores-ranks-on-cores-of-their-own
  pinscope.case.check-cores-stacked-omp-places
  pinscope.case.check-cores-taskset-over-two-cores
  pinscope.case.check-gpu-near pinscope.case.check-gpu-shared
  pinscope.case.check-gpu-unknown
  pinscope.case.check-omp-places-crowded-threads
  pinscope.case.check-singleton-slurm-tasks
  pinscope.case.check-unbound-two-hosts pinscope.case.gpus-board-vga
  pinscope.case.gpus-nvidia-8gpu pinscope.case.hosts-alternating-v
  pinscope.case.hosts-names-differ-in-case-v
  pinscope.case.hosts-varying-ranks-per-host
  pinscope.case.numa-none-without-switch
  pinscope.case.numa-ppc64le-16c8n-gaps-v
  pinscope.case.numa-ppc64le-8c2n-0-8-v pinscope.case.numa-x86_64-128c2n
  pinscope.case.numa-x86_64-40c2n pinscope.case.numa-x86_64-4c1n-node1
  pinscope.case.numa-x86_64-4c1n-node64 pinscope.case.numa-x86_64-8c3n-gap
  pinscope.case.singleton-v-oncpu pinscope.case.sysroot-missing-folder
  pinscope.case.topology-cgroup-part pinscope.case.topology-cpuless-nodes
  pinscope.case.topology-ht-split pinscope.case.topology-not-read
  pinscope.case.topology-smt4 pinscope.case.two-hosts-v
  pinscope.case.two-hosts-v-byrank-cpus4-7
  pinscope.case.two-hosts-v-oncpu-split pinscope.case.unset-everywhere
  pinscope.case.wide-varied-v pinscope.case.readme-report
  pinscope.case.gpus-local-rank-far
)

# The names of the job tests that the lists share out, as an extended
# regular expression (a test's name is PREFIX.NAME).
asan_job_tests='pinscope[.](job|case)|dartboard[.]job|pinscope-run[.]job|pinscope-attach[.]job|collector[.]job'

# Each problem kind of the check (the kind_t enums of pinscope/check/check.h
# and pinscope/check/check_gpus.h) with a job test of the lists above that
# meets it, and a line of that test's expected output (jobs/cases/NAME.out,
# NAME.openmpi.out where the libraries' outputs differ, or the script itself
# for pinscope.job.NAME and pinscope-run.job.NAME) that shows it, as an
# extended regular expression.
asan_kinds=(
  "crowded|pinscope.case.check-omp-places-one-cpu|: rank [0-9]+ runs [0-9]+ threads on [0-9]+ CPU"
  "shared|pinscope.case.check-unbound|: ranks [0-9-]+ share CPUs"
  "launch|pinscope.case.check-singleton-slurm-tasks|MPI library is not connected to the launcher"
  "core_shared|pinscope.case.check-cores-launcher-bind-to-core|: ranks [0-9-]+ share [0-9]+ cores? .* stay idle"
  "stacked|pinscope.case.check-cores-stacked-taskset|: rank [0-9]+ stacks threads .* stay idle"
  "far_memory|pinscope.job.memory|far_memory"
  "gpu_far|pinscope.case.check-gpu-far|: rank [0-9]+ uses GPU .* from CPUs"
  "gpu_shared|pinscope.case.check-gpu-shared|: ranks [0-9-]+ share GPU"
  "gpu_unbound|pinscope.case.check-gpu-unbound|: ranks [0-9-]+ each see all [0-9]+ GPUs"
  "gpu_unknown|pinscope.case.check-gpu-unknown|names no GPU"
  "oversubscribed|pinscope-run.job.sampling|: rank [0-9]+ runs [0-9]+ busy threads on"
  "far_pages|pinscope-run.job.memory|: rank [0-9]+ has .*% of its memory"
)

# sanitizer_coverage BUILD: fails unless every test of the lists above is a
# test of BUILD (a renamed one would drop out unseen), the two lists
# together run every script that a job test of BUILD runs (and every
# script of pinscope/jobs/, pinscope/run/jobs/ and pinscope/collector/jobs/
# is run by one), and every problem kind of the check
# has its row in asan_kinds, its test in the lists and its line in that
# test's expected output.
sanitizer_coverage() {
  local build=$1 tests scripts chosen name script kind test pattern file ok=0
  tests=$(ctest --test-dir "$build" --show-only=json-v1 | jq -r '.tests[] |
    select(.name | test("^('"$asan_job_tests"')[.]")) | "\(.name) \(.command[1])"') || {
    echo "FAIL: ctest --show-only of $build" >&2
    return 1
  }
  chosen=$(printf '%s\n' "${asan_openmpi_jobs[@]}" "${asan_mpich_jobs[@]}" | sort -u)
  for name in $chosen; do
    grep -q "^$name " <<<"$tests" || { echo "FAIL: sanitizer subset: $name is no job test of $build" >&2; ok=1; }
  done
  scripts=$(cut -d' ' -f2 <<<"$tests" | sort -u)
  for script in "$top"/pinscope/jobs/*.sh "$top"/pinscope/run/jobs/*.sh "$top"/pinscope/attach/jobs/*.sh \
    "$top"/pinscope/collector/jobs/*.sh; do
    grep -qxF "$script" <<<"$scripts" || { echo "FAIL: no job test of $build runs $script" >&2; ok=1; }
  done
  while read -r script; do
    grep -F " $script" <<<"$tests" | cut -d' ' -f1 | grep -qxF -f <(printf '%s\n' "$chosen") ||
      { echo "FAIL: sanitizer subset: no test in it runs ${script#"$top"/}" >&2; ok=1; }
  done <<<"$scripts"
  local -a kinds
  IFS=', ' read -r -a kinds <<<"$(sed -n 's/.*enum kind_t {\([^}]*\)}.*/\1/p' \
    "$top/pinscope/check/check.h" "$top/pinscope/check/check_gpus.h" | tr '\n' ,)"
  [ "${#kinds[@]}" -ge 10 ] || { echo "FAIL: the problem kinds not found in check.h, check_gpus.h: ${kinds[*]}" >&2; ok=1; }
  for kind in "${kinds[@]}"; do
    [ "$kind" = gpu ] && continue # the GPU kinds of check_gpus.h, each on its own
    IFS='|' read -r _ test pattern < <(printf '%s\n' "${asan_kinds[@]}" | grep "^$kind|")
    if [ -z "${test:-}" ]; then
      echo "FAIL: sanitizer subset: problem kind $kind has no row in asan_kinds" >&2; ok=1; continue
    fi
    grep -qxF "$test" <<<"$chosen" || { echo "FAIL: sanitizer subset: $test (kind $kind) is not in it" >&2; ok=1; }
    case $test in
      pinscope-run.job.*) file=$top/pinscope/run/jobs/${test#pinscope-run.job.}.sh ;;
      pinscope.case.*) file=$top/pinscope/jobs/cases/${test#pinscope.case.}.out
        [ -f "$file" ] || file=${file%.out}.openmpi.out ;;
      pinscope.job.*) file=$top/pinscope/jobs/${test#pinscope.job.}.sh ;;
      *) file=/dev/null ;;
    esac
    grep -qE -- "$pattern" "$file" 2>/dev/null ||
      { echo "FAIL: sanitizer subset: ${file#"$top"/} shows no '$pattern' (kind $kind)" >&2; ok=1; }
    test=""
  done
  [ "$ok" -eq 0 ] && echo "sanitizer subset: asan-openmpi runs ${#asan_openmpi_jobs[@]}, asan-mpich ${#asan_mpich_jobs[@]} of the $(wc -l <<<"$tests") job tests; together every one of $(wc -l <<<"$scripts") scripts and $((${#kinds[@]} - 1)) problem kinds"
  return $ok
}

stage_asan() { # stage_asan DIR FLAVOUR
  "$top/tools/build.sh" "$2" "$1" -DSANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
  sanitizer_coverage "$1" || return 1
  # Every test but the job tests not in this stage's list.
  local -n chosen=asan_${2}_jobs
  local skip
  skip=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' |
    grep -E "^($asan_job_tests)[.]" | grep -vxF -f <(printf '%s\n' "${chosen[@]}") |
    sed 's/[.]/[.]/g' | paste -sd'|')
  (asan_env && ctest --test-dir "$1" --output-on-failure -j2 ${skip:+-E "^($skip)\$"})
}
stage_asan-openmpi() { stage_asan "$1" openmpi; }
stage_asan-mpich() { stage_asan "$1" mpich; }

stage_tsan() {
  CC=clang CXX=clang++ "$top/tools/build.sh" openmpi "$1" -DSANITIZE=thread \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
  # Archer tells TSan about libomp's own synchronisation (barriers, critical
  # sections, reductions), which TSan can't see in the uninstrumented runtime.
  export OMP_TOOL_LIBRARIES=$llvm_lib/libarcher.so
  export TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1"
  [ -f "$OMP_TOOL_LIBRARIES" ] || { echo "FAIL: no $OMP_TOOL_LIBRARIES" >&2; return 1; }
  local status=0 nt
  # pinscope's two regions (the thread count, and the samples of CPU and
  # mask) and dartboard's sampling region, on teams of several sizes.
  for nt in 1 2 5 16; do
    echo "-- $nt threads"
    OMP_NUM_THREADS=$nt gtest "$1/pinscope/pinscope_tests" \
      'CountTeam.*:SampleTeam.*:GetAffinity.*' --gtest_brief=1 || status=1
    OMP_NUM_THREADS=$nt gtest "$1/dartboard/dartboard_tests" 'team_size.*' \
      --gtest_brief=1 >/dev/null || status=1
  done
  return $status
}

stage_fuzz() {
  CC=clang CXX=clang++ cmake -S "$top" -B "$1" -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF \
    -DMPI_CXX_COMPILER=mpicxx.openmpi -DMPI_C_COMPILER=mpicc.openmpi || return 1
  cmake --build "$1" -j"$(nproc)" --target fuzz_proc_chunks fuzz_cpumap fuzz_mask fuzz_lists fuzz_json fuzz_svg || return 1
  "$top/tools/fuzz.sh" "$1" 30
}

stage_valgrind() {
  local status=0
  for flavour in openmpi mpich; do
    [ -x "$top/build/$flavour/pinscope/pinscope" ] || "$top/tools/build.sh" "$flavour" "$top/build/$flavour" || return 1
    "$top/tools/valgrind.sh" "$top/build/$flavour" "$flavour" || status=1
  done
  return $status
}

stage_slurm() { "$top/tools/slurm/stage.sh" "$1"; }
stage_cluster() { "$top/tools/cluster/stage.sh" "$1"; }
stage_deb() { "$top/tools/deb/stage.sh" "$1"; }

# tree_state: what the check of the source tree compares before and after
# a stage: git's status of every file (ignored ones too, but build/), the
# changes to tracked files and the content of untracked ones.
tree_state() {
  git -C "$top" status --porcelain=v1 --untracked-files=all --ignored=matching |
    grep -vx '!! build/' || true
  echo "changes to tracked files: $(git -C "$top" diff HEAD --binary | sha1sum | cut -d' ' -f1)"
  (cd "$top" && git ls-files -z --others --exclude-standard | xargs -0r sha1sum -- |
    sed 's/^/untracked file: /')
}

tree_check=1
if ! [ -e "$top/.git" ]; then
  tree_check=0
  echo "NOTE: $top is no git work tree (a tarball?): the stages are not checked for files they leave in the source tree" >&2
elif ! command -v git >/dev/null; then
  tree_check=0
  echo "NOTE: git is not installed: the stages are not checked for files they leave in the source tree" >&2
elif ! git -C "$top" rev-parse --is-inside-work-tree >/dev/null; then
  echo "FAIL: git can't read the work tree $top (see its message above)" >&2
  exit 1
else
  before=$(tree_state)
  if [ -n "$(git -C "$top" status --porcelain --untracked-files=all)" ]; then
    echo "NOTE: the source tree has changes of its own; each stage must leave them as they are:" >&2
    git -C "$top" status --porcelain --untracked-files=all | head -n 20 >&2
  fi
fi

status=0
summary=()
for stage in "${stages[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "unknown stage $stage (stages: ${all_stages[*]})" >&2
    exit 2
  fi
  echo "== $stage"
  start=$SECONDS
  # Each stage in a subshell of its own, so that its settings don't leak.
  ("stage_$stage" "$top/build/$stage")
  case $? in
    0) result=passed ;;
    77) result=skipped ;;
    *) result=FAILED status=1 ;;
  esac
  if [ "$tree_check" -eq 1 ]; then
    after=$(tree_state)
    if [ "$after" != "$before" ]; then
      echo "FAIL: stage $stage left the source tree otherwise than it found it (< before, > after):" >&2
      diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | grep '^[<>]' | head -n 40 >&2
      result=FAILED status=1
      # The next stage is held to the tree as this one left it.
      before=$after
    fi
  fi
  summary+=("$(printf '%-14s %-7s %4ds' "$stage" "$result" $((SECONDS - start)))")
done
echo "== stages"
printf '%s\n' "${summary[@]}"
exit $status
