# Shared by the job test scripts and the case driver: sourced, never run on
# its own. CTest sets PINSCOPE, LAUNCH, RANKENV, NAMESPACES and FIXTURES.
set -u
failures=0

# fail MESSAGE: records a failed check and goes on.
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# job NPROCS [RANKENV OPTION...] -- [ARG...]
# Runs $JOB_PROGRAM (pinscope when unset) as a job of NPROCS ranks, each
# under rankenv.sh with the given options; NPROCS "singleton" starts it
# directly, without a launcher, as a job of one rank. Extra launcher options
# come from $LAUNCH_OPTS (tools/launch.sh). Leaves standard output in $out,
# standard error in $err and the exit status in $status.
job() {
  local np=$1; shift
  local -a opts=() launch=("$LAUNCH" "$np")
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  [ "$np" = singleton ] && launch=()
  local o e
  o=$(mktemp) e=$(mktemp)
  # A hang guard; builds that run slower (sanitizers) stretch it by $TIME_FACTOR.
  timeout $((120 * ${TIME_FACTOR:-1})) "${launch[@]+"${launch[@]}"}" "$RANKENV" \
    "${opts[@]+"${opts[@]}"}" -- "${JOB_PROGRAM:-$PINSCOPE}" "$@" >"$o" 2>"$e"
  status=$?
  out=$(cat "$o"; echo x) out=${out%x}
  err=$(cat "$e"; echo x) err=${err%x}
  rm -f "$o" "$e"
}

# report_after_banner: $out without the four banner lines.
report_after_banner() { printf '%s' "$out" | tail -n +5; }

# expect_prefix WHAT WANT: the report after the banner begins with WANT.
expect_prefix() {
  local got
  got=$(report_after_banner; echo x) got=${got%x}
  if [ "${got:0:${#2}}" != "$2" ]; then
    fail "$1"
    diff <(printf '%s' "$2") <(printf '%s' "${got:0:${#2}}") >&2
  fi
}

# expect_status WHAT: the job ended with status 0.
expect_status() {
  if [ "$status" -ne 0 ]; then
    fail "$1: exit status $status"
    printf '%s' "$err" | head -20 >&2
  fi
}

# expand LIST: a CPU list such as 0-2,5 as "0 1 2 5".
expand() {
  local part from to c cpus=()
  local -a parts
  IFS=, read -r -a parts <<<"$1"
  for part in "${parts[@]+"${parts[@]}"}"; do
    from=${part%-*} to=${part#*-}
    for ((c = from; c <= to; c++)); do cpus+=("$c"); done
  done
  echo "${cpus[*]+"${cpus[*]}"}"
}

# allowed_cpus: the CPUs this shell may run on, as " 0 1 2 " (blanks around
# each, for matching " $c ").
allowed_cpus() { echo " $(expand "$(taskset -cp $$ | sed 's/.*: //')") "; }

# cpuinfo N: a /proc/cpuinfo of N processors, 0 to N-1, each with a few
# other lines.
cpuinfo() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
    printf "processor\t: %d\nvendor_id\t: GenuineIntel\ncore id\t\t: %d\n\n", i, i }'
}

# dots N: N dots.
dots() { printf "%$1s" "" | tr ' ' .; }

finish() {
  if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}
