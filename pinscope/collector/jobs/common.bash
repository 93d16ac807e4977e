# Shared by the collector's job tests (CTest sets COLLECTOR, RUN_DRIVER,
# TESTPROG, LAUNCH, RANKENV; TESTPROG_LLVM where Clang built the program
# against LLVM's OpenMP runtime). Sourced, never run on its own.
. "$(dirname "${BASH_SOURCE[0]}")/../../jobs/common.bash"
if ! command -v jq >/dev/null; then
  echo "SKIP: jq is not installed (tools/setup.sh installs it)" >&2
  exit 77
fi
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY \
  OMP_DISPLAY_AFFINITY OMP_AFFINITY_FORMAT OMP_TOOL OMP_TOOL_LIBRARIES \
  PINSCOPE_RUN_FD PINSCOPE_RUN_ID PINSCOPE_RUN_PID
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# The OpenMP runtime the test programs were built against (Clang's builds
# use LLVM's) and how the collector numbers its threads there.
if ldd "$TESTPROG" | grep -q 'libomp\.so'; then
  runtime=libomp numbered_by=ompt
else
  runtime=libgomp numbered_by=gomp
fi
# An instrumented program has the sanitizer's runtime first among its
# libraries; the collector, preloaded, comes before it.
if ldd "$TESTPROG" | grep -q 'libasan'; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# driven [DRIVER OPTION...] -- PROGRAM [ARG...]: runs PROGRAM under the test
# driver with the collector, the driver's lines in $scratch/out.R (R the
# launcher's rank; 0 when none), as run does.
driven() {
  local -a opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  rm -f "$scratch"/out.*
  run "$RUN_DRIVER" --collector "$COLLECTOR" --out "$scratch/out.%r" "${opts[@]+"${opts[@]}"}" -- "$@"
}

# lines R FILTER: jq FILTER over rank R's driver lines, slurped.
lines() { jq -c -s "$2" "$scratch/out.$1"; }

# expect WHAT R FILTER: FILTER over rank R's lines is true.
expect() {
  local got
  got=$(lines "$2" "$3" 2>&1)
  if [ "$got" != true ]; then
    fail "$1 (rank $2: $3 gave ${got:0:300})"
  fi
}

# omp_lines: the program's "omp N level L tid T" lines of $out as "T N".
omp_lines() { printf '%s' "$out" | sed -n 's/^omp \([0-9]*\) level 1 tid \([0-9]*\)$/\2 \1/p'; }

# first_cpus N: the first N CPUs this shell may use (repeating the last
# where there are fewer), blank-separated.
first_cpus() {
  local -a all
  read -r -a all <<<"$(allowed_cpus)"
  local i out=()
  for ((i = 0; i < $1; i++)); do out+=("${all[$((i < ${#all[@]} ? i : ${#all[@]} - 1))]}"); done
  echo "${out[*]}"
}
