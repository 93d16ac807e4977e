#!/bin/bash
# Jobs not every rank of which runs under pinscope-run: a wrapper that
# observes rank 0 only (or every rank but 0), an MPMD launch of pinscope-run
# beside the bare program. The program's results (sums by MPI_Allreduce and
# MPI_Reduce, a master that takes its workers' messages with MPI_ANY_SOURCE
# and MPI_ANY_TAG while a worker is inside MPI_Finalize already), its
# output and its status are those of the same job without pinscope-run; no
# job hangs (each runs under a timeout), none leaves a process or a file;
# rank 0's report names the ranks that did not run under pinscope-run, and
# an observed rank whose rank 0 is not says so.
. "$(dirname "$0")/common.bash"
[ -n "${PARTSUM:-}" ] || { echo "skip: no PARTSUM program" >&2; exit 77; }

# wrap.sh WHO PROGRAM...: PROGRAM under pinscope-run on rank 0 (WHO 0) or
# on every other rank (WHO others), bare on the rest.
cat >"$scratch/wrap.sh" <<SCRIPT
#!/bin/bash
who=\$1; shift
rank=\${OMPI_COMM_WORLD_RANK:-\${PMI_RANK:-0}}
case \$who,\$rank in
  0,0 | others,[1-9]*) exec "$PINSCOPE_RUN" \${SWITCHES:-} "\$@" ;;
esac
exec "\$@"
SCRIPT
chmod +x "$scratch/wrap.sh"

# launch NPROCS SHAPE PROGRAM ARG...: the job of SHAPE: bare, all (every
# rank observed), wrap0/wrapothers (wrap.sh), mpmd0 (rank 0 observed, an
# MPMD launch), mpmdothers (every rank but 0).
launch() {
  local np=$1 shape=$2; shift 2
  local -a mpi=("$MPIEXEC")
  [ "$MPI_FLAVOUR" = openmpi ] && mpi+=(--oversubscribe --bind-to none)
  # shellcheck disable=SC2086
  case $shape in
    bare) run "${mpi[@]}" -n "$np" "$@" ;;
    all) run "${mpi[@]}" -n "$np" "$PINSCOPE_RUN" ${SWITCHES:-} "$@" ;;
    wrap0) run "${mpi[@]}" -n "$np" "$scratch/wrap.sh" 0 "$@" ;;
    wrapothers) run "${mpi[@]}" -n "$np" "$scratch/wrap.sh" others "$@" ;;
    mpmd0) run "${mpi[@]}" -n 1 "$PINSCOPE_RUN" ${SWITCHES:-} "$@" : -n $((np - 1)) "$@" ;;
    mpmdothers) run "${mpi[@]}" -n 1 "$@" : -n $((np - 1)) "$PINSCOPE_RUN" ${SWITCHES:-} "$@" ;;
  esac
}

# The program's own lines, in rank order (the ranks' lines come in any order).
program_lines() { grep '^rank [0-9]*: sum' <<<"$1" | sort; }

mkdir -p "$scratch/cwd"
cd "$scratch/cwd" || exit 1
# SHAPE NPROCS LATE_MS STATUS END_MS SWITCHES | the line the report or the
# ranks' stderr must hold ("-": no report, each observed rank's line) |
# pinscope-run's status where it differs from the program's | how long
# rank 0 waits for the others' records (PINSCOPE_RUN_WAIT; the others wait
# 2 s more for its ask): a case with a rank not observed takes that long,
# one with every rank observed ends as soon as every answer came.
while IFS='|' read -r what shape np late code end switches want want_status wait; do
  export PINSCOPE_RUN_WAIT=$wait
  launch "$np" bare "$PARTSUM" "$late" "$code" "$end" </dev/null
  bare_out=$(program_lines "$out") bare_status=$status
  [ "$bare_status" = "$code" ] || fail "$what: the bare job ended with $bare_status: $err"
  [ "$(grep -c ' = ' <<<"$bare_out")" = "$np" ] || fail "$what: the bare job wrote '$out'"
  SWITCHES=$switches launch "$np" "$shape" "$PARTSUM" "$late" "$code" "$end" </dev/null
  [ "$status" != 124 ] || fail "$what: the job did not end in time"
  same_output "$what" "$(program_lines "$out")" "$bare_out"
  [ "$status" = "${want_status:-$bare_status}" ] || fail "$what: status $status, not ${want_status:-$bare_status}: $err"
  case $want in
    none) grep -q 'did not run under pinscope-run' <<<"$err$out" && fail "$what: a rank said to be unobserved: $err"
      grep -q "There are $np MPI Processes" <<<"$err" || fail "$what: no report of $np ranks: $err" ;;
    -) grep -q 'There are' <<<"$err" && fail "$what: a report, though rank 0 was not observed: $err"
      for r in $(seq 1 $((np - 1))); do
        grep -qx "pinscope-run: rank $r: rank 0 did not reach MPI_Finalize under pinscope-run within $((wait + 2)) s of this rank: no report" <<<"$err" ||
          fail "$what: rank $r did not say rank 0 was not observed: $err"
      done ;;
    json:*) jq -e --argjson want "${want#json:}" '.unobserved_ranks == $want' report.json >/dev/null ||
      fail "$what: the JSON's unobserved_ranks are not ${want#json:}: $(head -c 300 report.json 2>&1)" ;;
    *) grep -qxF "$want" <<<"$err" || fail "$what: no line '$want': $err" ;;
  esac
  # Nothing left behind: no process of the job, no file but the report.
  sleep 0.2
  pgrep -f -- "$PARTSUM" >/dev/null && fail "$what: a process of the job lives on: $(pgrep -af -- "$PARTSUM")"
  rm -f report.json
  [ -z "$(ls -A .)" ] || fail "$what: files left: $(ls -A .)"
  rm -rf ./* ./.[!.]* 2>/dev/null
done <<CASES
every rank observed|all|3|300|0|0||none||20
every rank observed, status 3|all|4|0|3|0||none||20
rank 0 observed by a wrapper|wrap0|3|300|0|0||ranks 1-2 did not run under pinscope-run||2
rank 0 observed by a wrapper, status 3|wrap0|2|0|3|0||rank 1 did not run under pinscope-run||2
rank 0 observed, MPMD|mpmd0|4|300|0|0||ranks 1-3 did not run under pinscope-run||2
rank 0 observed, MPMD, -json|mpmd0|3|0|0|0|-json -o report.json|json:[1,2]||2
rank 0 observed, -strict|wrap0|3|0|0|0|-strict|pinscope-run: -strict: ranks 1-2 did not run under pinscope-run, nothing of theirs was checked: a status 0 ends with 2|2|2
ranks but 0 observed by a wrapper|wrapothers|3|300|0|0||-||1
ranks but 0 observed, MPMD|mpmdothers|4|0|0|0||-||1
the last rank late to MPI_Finalize|all|3|0|0|9000||rank 2 did not run under pinscope-run||4
CASES
# The late rank says why it is not in the report.
grep -qx "pinscope-run: rank 2 reached MPI_Finalize after rank 0 stopped waiting: not in the report" <<<"$err" ||
  fail "the late rank did not say it is not in the report: $err"
finish
