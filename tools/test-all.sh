#!/bin/bash
# Installs what is missing, then builds and tests in stages, each stage in a
# build folder of its own, build/<stage>:
#
#   openmpi, mpich   GCC and libgomp against each MPI library: every test
#   clang-openmpi    Clang and LLVM's OpenMP runtime (libomp): every test
#   asan-openmpi,    AddressSanitizer and UndefinedBehaviorSanitizer:
#   asan-mpich       every test
#   tsan             ThreadSanitizer (Clang, libomp with its Archer tool) on
#                    the unit tests of the parallel regions
#   fuzz             every libFuzzer target for 30 seconds
#   valgrind         one-rank jobs of both programs under memcheck (uses the
#                    openmpi and mpich builds)
#   slurm            jobs of both programs started by srun on a one-node
#                    Slurm of its own (tools/slurm/stage.sh, tests/slurm/);
#                    installs Slurm and MUNGE itself; skipped without root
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

all_stages=(openmpi mpich clang-openmpi asan-openmpi asan-mpich tsan fuzz valgrind slurm)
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

stage_asan() { # stage_asan DIR FLAVOUR
  "$top/tools/build.sh" "$2" "$1" -DSANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
  (asan_env && suite "$1")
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
