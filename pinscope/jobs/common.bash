# Shared by the job test scripts: sourced, never run on its own.
# CTest sets PINSCOPE, LAUNCH, RANKENV, NAMESPACES and FIXTURES.
set -u
failures=0

# fail MESSAGE: records a failed check and goes on.
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# job NPROCS [RANKENV OPTION...] -- [PINSCOPE ARG...]
# Runs pinscope as a job of NPROCS ranks, each under rankenv.sh with the
# given options. Leaves standard output in $out, standard error in $err and
# the launcher's exit status in $status.
job() {
  local np=$1; shift
  local -a opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local o e
  o=$(mktemp) e=$(mktemp)
  # A hang guard; builds that run slower (sanitizers) stretch it by $TIME_FACTOR.
  timeout $((120 * ${TIME_FACTOR:-1})) "$LAUNCH" "$np" "$RANKENV" "${opts[@]+"${opts[@]}"}" -- "$PINSCOPE" "$@" >"$o" 2>"$e"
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

# expect_banner WHAT: $out opens with the banner.
expect_banner() {
  local want=$'MPI and OpenMP Corewatch v1.0\n\nBuilt with compiler: '
  [ "${out:0:${#want}}" = "$want" ] || fail "$1: no banner"
}

# expect_status WHAT: the job ended with status 0.
expect_status() {
  if [ "$status" -ne 0 ]; then
    fail "$1: exit status $status"
    printf '%s' "$err" | head -20 >&2
  fi
}

finish() {
  if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}
