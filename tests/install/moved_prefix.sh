#!/bin/bash
# cmake --install into a scratch prefix, the prefix moved elsewhere, and a
# job of each program from it: pinscope-run must find its collector from
# where it lies now, not where it was installed or built. A prefix whose
# path holds a space or a colon can't go into LD_PRELOAD: pinscope-run
# says so in one line and runs the program unobserved.
# CTest sets BUILD_DIR, COLLECTOR_DIR (relative to the prefix), TESTPROG.
. "$(dirname "$0")/../../pinscope/run/jobs/common.bash"

if ! cmake --install "$BUILD_DIR" --prefix "$scratch/first" >"$scratch/install.log" 2>&1; then
  fail "cmake --install: $(tail -n 5 "$scratch/install.log")"
  finish
fi
mv "$scratch/first" "$scratch/moved"
p=$scratch/moved

# What the prefix holds.
for f in bin/pinscope bin/pinscope-run bin/pinscope-attach bin/dartboard "$COLLECTOR_DIR/libpinscope_collector.so" \
  share/man/man1/pinscope.1 share/man/man1/pinscope-run.1 share/man/man1/pinscope-attach.1 share/man/man1/dartboard.1 \
  share/doc/pinscope/README.md share/doc/pinscope/LICENSE share/doc/pinscope/doc/checking.md \
  share/doc/pinscope/doc/pinscope-svg-gpu.png; do
  [ -f "$p/$f" ] || fail "the prefix holds no $f"
done
cmp -s "$top/LICENSE" "$p/share/doc/pinscope/LICENSE" || fail "the installed LICENSE is not the tree's"
# The developers' page of the tests is the source tree's alone.
[ -e "$p/share/doc/pinscope/doc/tests.md" ] && fail "the prefix holds the developers' doc/tests.md"
# The front page's links lead to files of the installed documents (a
# link's #section aside), but for the developers' page.
for link in $(grep -o '](doc/[^)]*)' "$p/share/doc/pinscope/README.md" | sed 's/^](//; s/)$//' | grep -vx doc/tests.md); do
  [ -f "$p/share/doc/pinscope/${link%%#*}" ] || fail "README.md links to $link, not installed"
done
# No installed program names a folder of the build: no run path into it,
# no text of the build's paths (where the collector was built).
for f in "$p"/bin/* "$p/$COLLECTOR_DIR/libpinscope_collector.so"; do
  readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$BUILD_DIR" && fail "${f#"$p"/}: a run path into the build"
  readelf -p .rodata "$f" 2>/dev/null | grep -qF "$BUILD_DIR" && fail "${f#"$p"/}: names the build folder"
done

# A job of each program from the moved prefix.
JOB_PROGRAM=$p/bin/pinscope job 2 -- -v
expect_status "pinscope from the moved prefix"
expect_banner "pinscope from the moved prefix"
JOB_PROGRAM=$p/bin/dartboard job 2 --
expect_status "dartboard from the moved prefix"
[[ $out == *"dart1: pi is "* ]] || fail "dartboard from the moved prefix: no estimate: $out"
PINSCOPE_RUN=$p/bin/pinscope-run
rjob 2 -- -json -o "$scratch/moved.json" "$TESTPROG"
expect_exit "pinscope-run from the moved prefix" 0
[[ $err == *"cannot be observed"* ]] && fail "pinscope-run from the moved prefix: $err"
jq_true "pinscope-run from the moved prefix: a report of both ranks" "$scratch/moved.json" \
  '.nprocs == 2 and ([.ranks[].threads[] | select(.kind == "openmp")] | length) >= 2'

# A prefix under a folder whose name LD_PRELOAD would split: one line, and
# the program runs as it would without pinscope-run.
for name in "with space" "with:colon"; do
  mkdir -p "$scratch/$name"
  mv "$p" "$scratch/$name/prefix"
  p=$scratch/$name/prefix
  PINSCOPE_RUN=$p/bin/pinscope-run
  rjob 1 -- -check "$TESTPROG"
  expect_exit "prefix in \"$name\"" 0
  case $name in *" "*) why="holds a space" ;; *) why="holds a colon" ;; esac
  want="pinscope-run: $TESTPROG cannot be observed: the collector's path $(realpath "$p/$COLLECTOR_DIR")/libpinscope_collector.so $why, which LD_PRELOAD cannot take (install pinscope under another folder); it runs without a report"
  got=$(grep '^pinscope-run' <<<"$err")
  [ "$got" = "$want" ] || fail "prefix in \"$name\": pinscope-run said: $got"
  grep -q '^omp 0 ' <<<"$out" || fail "prefix in \"$name\": the program did not run: $out"
  [[ $err == *"Binding check"* ]] && fail "prefix in \"$name\": a report all the same"
done
finish
