#!/bin/bash
# Programs pinscope-run cannot observe (a static executable, a collector
# that is missing or lies under a path LD_PRELOAD cannot take) run as they
# are, with one line saying why; under -strict, where nothing was checked,
# a status 0 becomes 2 and the line says so. A script without "#!" is run
# by /bin/sh whether it is observed or not.
. "$(dirname "$0")/common.bash"

# pinscope-run copies that find the collector where a build tree has it:
# one under a folder whose name holds a space, one without a collector.
spaced="$scratch/with space"
mkdir -p "$spaced/collector" "$scratch/alone"
cp "$PINSCOPE_RUN" "$spaced/"
cp "$COLLECTOR" "$spaced/collector/"
cp "$PINSCOPE_RUN" "$scratch/alone/"
space_why="cannot be observed: the collector's path $(realpath "$spaced/collector")/libpinscope_collector.so holds a space, which LD_PRELOAD cannot take (install pinscope under another folder)"
alone_why="cannot be observed: the collector library libpinscope_collector.so was not found"
static_why="is a static executable: nothing can be preloaded into it"
strict_note=", and -strict ends a status 0 with 2: nothing was checked"
if printf '#include <stdlib.h>\nint main(int c, char **v) { return c > 1 ? atoi(v[1]) : 0; }\n' |
  cc -static -x c -o "$scratch/static" - 2>/dev/null; then
  static=$scratch/static
else
  static=
  echo "note: no static C library here; the static executable's cases are left out" >&2
fi

# RUNNER SWITCH PROGRAM ARG: the status and line of each, and the
# program's output as it is without pinscope-run.
while IFS='|' read -r what runner switch program arg want why; do
  [ -n "$program" ] || { echo "note: '$what' left out" >&2; continue; }
  run "$program" "$arg" </dev/null
  bare_out=$out
  # shellcheck disable=SC2086
  run "$runner" $switch "$program" "$arg" </dev/null
  expect_exit "$what" "$want"
  [ "$out" = "$bare_out" ] || fail "$what: standard output differs from the program's own: $out"
  note=
  [ "$switch" = -strict ] && note=$strict_note
  [ "$err" = "pinscope-run: $program $why; it runs without a report$note"$'\n' ] ||
    fail "$what: standard error is '$err'"
done <<CASES
space|$spaced/pinscope-run|-check|$PLAIN|status=0|0|$space_why
space, -strict|$spaced/pinscope-run|-strict|$PLAIN|status=0|2|$space_why
space, -strict, status 3|$spaced/pinscope-run|-strict|$PLAIN|status=3|3|$space_why
space, -strict, a signal|$spaced/pinscope-run|-strict|$PLAIN|signal=15|143|$space_why
no collector, -strict|$scratch/alone/pinscope-run|-strict|$PLAIN|status=0|2|$alone_why
static|$PINSCOPE_RUN|-v|$static|0|0|$static_why
static, -strict|$PINSCOPE_RUN|-strict|$static|0|2|$static_why
static, -strict, status 4|$PINSCOPE_RUN|-strict|$static|4|4|$static_why
CASES

# A job script that gates on -strict fails under the launcher too (the
# launcher ends the other ranks once one ends with 2, Hydra maybe with 9,
# and they may go before their line).
PINSCOPE_RUN=$spaced/pinscope-run rjob 2 -- -strict "$PLAIN" noinput
[ "$MPI_FLAVOUR" = mpich ] && [ "$status" = 9 ] || expect_exit "a job, -strict" 2
[ "$(grep -c "it runs without a report$strict_note" <<<"$err")" -ge 1 ] || fail "a job: no line: $err"

# A script without "#!" is a shell script, observed or not.
printf 'echo "ran $*"\nexit 4\n' >"$scratch/noshebang"
chmod +x "$scratch/noshebang"
while IFS='|' read -r what runner switch; do
  # shellcheck disable=SC2086
  run "$runner" $switch "$scratch/noshebang" a b </dev/null
  expect_exit "no #!, $what" 4
  [ "$out" = $'ran a b\n' ] || fail "no #!, $what: the script wrote '$out'"
done <<CASES
observed|$PINSCOPE_RUN|-v
no collector|$scratch/alone/pinscope-run|-v
space, -strict|$spaced/pinscope-run|-strict
CASES
finish
