#!/bin/bash
# The deb stage of tools/test-all.sh: the Debian packages built, installed
# on this machine, used and removed again.
#
#   stage.sh BUILD_DIR
#
# Builds against each MPI library in BUILD_DIR-openmpi and BUILD_DIR-mpich
# (-DPINSCOPE_DEB_FLAVOUR, prefix /usr) and makes the packages with
# `cpack -G DEB`: pinscope-openmpi, pinscope-mpich and pinscope-common.
# Checks what they hold (the copyright file, Debian's hardening of every
# program and library, the suffixed names' manual pages, no developers'
# page; lintian's view where it is installed). Installs the three with
# dpkg -i, runs a job of each program under the
# plain names from each library's launcher, finds the manual page with
# man, then removes the packages (in a trap, whatever happened) and checks
# that nothing they installed is left. Exits 0 when every check passed, 77
# (skipped) where packages can't be installed here (not root, no dpkg, or
# one of them installed already, which the stage won't touch), else 1.
set -u
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
packages=(pinscope-common pinscope-openmpi pinscope-mpich)

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages with dpkg -i needs root; running as $(id -un)" >&2
  exit 77
fi
command -v dpkg >/dev/null || { echo "SKIP: no dpkg: not a Debian system" >&2; exit 77; }
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
    echo "SKIP: $p is installed on this machine already; the stage leaves it alone" >&2
    exit 77
  fi
done
"$top/tools/setup.sh" dpkg-dev man-db file || exit 1

. "$top/pinscope/jobs/common.bash"
mkdir -p "$(dirname "$build")" || exit 1
for flavour in openmpi mpich; do
  dir=$build-$flavour
  rm -f "$dir"/*.deb
  if ! { "$top/tools/build.sh" "$flavour" "$dir" -DBUILD_TESTING=OFF -DPINSCOPE_DEB_FLAVOUR="$flavour" \
    -DCMAKE_INSTALL_PREFIX=/usr && (cd "$dir" && cpack -G DEB); } >"$dir.log" 2>&1; then
    tail -n 30 "$dir.log" >&2
    echo "FAIL: the $flavour packages (log: $dir.log)" >&2
    exit 1
  fi
done
debs=("$build-openmpi"/pinscope-common_*_all.deb "$build-openmpi"/pinscope-openmpi_*.deb
  "$build-mpich"/pinscope-mpich_*.deb)
for f in "${debs[@]}"; do [ -f "$f" ] || { echo "FAIL: no package $f" >&2; exit 1; }; done
scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg --purge "${packages[@]}" >"$scratch/purge.log" 2>&1 || cat "$scratch/purge.log" >&2; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Each flavour's build makes the same common package.
for f in openmpi mpich; do
  mkdir -p "$scratch/common-$f"
  dpkg-deb -x "$build-$f"/pinscope-common_*_all.deb "$scratch/common-$f"
done
diff -r "$scratch/common-openmpi" "$scratch/common-mpich" >&2 || fail "the two builds' pinscope-common differ"

# What the packages hold, checked before they are installed.
for f in "${debs[@]}"; do
  name=$(dpkg-deb -f "$f" Package)
  dpkg-deb -c "$f" | awk '{ print substr($6, 2) }' | sed 's:/$::' | grep . >"$scratch/$name.files"
  grep -qx "/usr/share/doc/$name/copyright" "$scratch/$name.files" || fail "$name: no copyright file"
  grep -qx "/usr/share/doc/$name/changelog.Debian.gz" "$scratch/$name.files" || fail "$name: no changelog"
  mkdir -p "$scratch/x-$name"
  dpkg-deb -x "$f" "$scratch/x-$name"
  cmp -s "$scratch/x-$name/usr/share/doc/$name/copyright" "$top/packaging/copyright" ||
    fail "$name: its copyright is not packaging/copyright"
done
# The users' documents, not the developers' page of the tests.
grep -q '/doc/tests\.md$' "$scratch/pinscope-common.files" && fail "pinscope-common ships doc/tests.md"
for flavour in openmpi mpich; do
  name=pinscope-$flavour
  deb=$(ls "$build-$flavour/$name"_*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  # From dpkg-shlibdeps: the MPI library and the readers' libraries.
  case $flavour in openmpi) lib=libopenmpi ;; mpich) lib=libmpich ;; esac
  for want in pinscope-common "$lib" libhwloc libnuma libgomp1 libc6; do
    [[ $depends == *"$want"* ]] || fail "$name: Depends lacks $want: $depends"
  done
  mkdir -p "$scratch/$flavour"
  dpkg-deb -x "$deb" "$scratch/$flavour"
  for f in "$scratch/$flavour"/usr/bin/* "$scratch/$flavour"/usr/lib/*/pinscope/"$flavour"/*.so; do
    file=${f#"$scratch/$flavour"}
    readelf -S "$f" | grep -q '\.symtab' && fail "$name: $file is not stripped"
    # Debian's hardening: relocations read-only after start (relro) and
    # all bound at start (bindnow), and fortify's checked calls: under it
    # every call of the printf family becomes its __*_chk twin (calls of
    # memcpy and the like only where the size is known).
    readelf -lW "$f" | grep -q GNU_RELRO || fail "$name: $file: no relro"
    readelf -dW "$f" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "$name: $file: not bound now"
    readelf --dyn-syms -W "$f" | awk '$7 == "UND" { print $8 }' >"$scratch/imports"
    plain=$(grep -Eo '^v?(f|s|sn)?printf@' "$scratch/imports" | tr -d @ | tr '\n' ' ')
    [ -n "$plain" ] && fail "$name: $file: not fortified, calls $plain"
    cat "$scratch/imports" >>"$scratch/imports-$flavour"
  done
  grep -Eq '^__[a-z]+_chk@' <(grep -v '^__stack_chk_fail@' "$scratch/imports-$flavour") ||
    fail "$name: no fortified call in any of its programs"
  # Each of its programs' names finds the page of the plain name.
  for program in pinscope pinscope-run pinscope-attach dartboard; do
    [ "$(readlink "$scratch/$flavour/usr/share/man/man1/$program.$flavour.1.gz")" = "$program.1.gz" ] ||
      fail "$name: no manual page $program.$flavour.1.gz leading to $program.1.gz"
  done
done
# Where lintian is installed (the stage does not install it), it finds
# nothing but the note of a first upload that closes no bug.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "${debs[@]}" 2>/dev/null | grep -E '^[EW]: ' | grep -v initial-upload-closes-no-bugs \
    >"$scratch/lintian" || true
  [ -s "$scratch/lintian" ] && fail "lintian: $(cat "$scratch/lintian")"
fi
# Neither flavour's files are the other's: they install side by side.
sort "$scratch/pinscope-openmpi.files" "$scratch/pinscope-mpich.files" "$scratch/pinscope-common.files" |
  uniq -d | while read -r path; do
  [ -d "$scratch/openmpi$path" ] || [ -d "$scratch/mpich$path" ] || [ -d "$scratch/common-openmpi$path" ] ||
    echo "$path"
done >"$scratch/shared"
[ -s "$scratch/shared" ] && fail "files in two packages: $(cat "$scratch/shared")"
# None of their files is on the machine before: what is left after their
# removal is theirs.
cat "$scratch"/*.files | sort -u | while read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && echo "$path"
done >"$scratch/before"
[ -s "$scratch/before" ] && { echo "SKIP: files of the packages are on this machine already: $(head -n 3 "$scratch/before")" >&2; exit 77; }

installed=1
if ! dpkg -i "${debs[@]}" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "dpkg -i"
  exit 1
fi

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND
cd "$scratch" || exit 1
for flavour in openmpi mpich; do
  launcher=/usr/bin/mpiexec.$flavour
  [ "$flavour" = openmpi ] && launch=("$launcher" --oversubscribe --bind-to none -n 2) || launch=("$launcher" -n 2)
  case $flavour in openmpi) library="Open MPI" ;; mpich) library=MPICH ;; esac
  # The plain names from PATH start the launcher's build: one job of two
  # ranks, not two jobs of one.
  run "${launch[@]}" pinscope -v
  expect_status "$flavour: pinscope"
  grep -qx 'There are 2 MPI Processes on 1 hosts' <<<"$out" || fail "$flavour: pinscope: not one job of 2 ranks: $out"
  run "${launch[@]}" pinscope --version
  expect_status "$flavour: pinscope --version"
  grep -q "^MPI library: $library" <<<"$out" || fail "$flavour: pinscope --version: $out"
  run "${launch[@]}" dartboard
  expect_status "$flavour: dartboard"
  grep -qx 'dart1: task 1 of 2' <<<"$out" || fail "$flavour: dartboard: not one job of 2 ranks: $out"
  # pinscope-run finds the collector where its package put it.
  run "${launch[@]}" pinscope-run -json -o "$scratch/run-$flavour.json" dartboard."$flavour"
  expect_status "$flavour: pinscope-run"
  [[ $err == *"cannot be observed"* ]] && fail "$flavour: pinscope-run: $err"
  [ "$(jq .nprocs "$scratch/run-$flavour.json" 2>/dev/null)" = 2 ] ||
    fail "$flavour: pinscope-run: no report of 2 ranks: $(head -c 300 "$scratch/run-$flavour.json" 2>&1)"
done
[ "$(man -w pinscope 2>&1)" = /usr/share/man/man1/pinscope.1.gz ] || fail "man -w pinscope: $(man -w pinscope 2>&1)"
for flavour in openmpi mpich; do
  MANPAGER=cat MANWIDTH=80 man "pinscope.$flavour" 2>/dev/null | grep -q '^NAME' ||
    fail "man pinscope.$flavour shows no page"
done
MANPAGER=cat MANWIDTH=80 man pinscope-run 2>/dev/null | grep -q 'pinscope-run' || fail "man pinscope-run shows no page"

# Removed, nothing of theirs is left.
installed=0
dpkg --purge "${packages[@]}" >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log" >&2; fail "dpkg --purge"; }
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed' && fail "$p is still installed"
done
# Of the folders, those of the packages' own.
cat "$scratch"/*.files | sort -u | while read -r path; do
  if [ -e "$path" ] && ! [ -d "$path" ]; then echo "$path"; fi
  case $path in */pinscope | */pinscope/* | */pinscope-*) [ -d "$path" ] && echo "$path/" ;; esac
done >"$scratch/left"
[ -s "$scratch/left" ] && fail "left after the removal: $(cat "$scratch/left")"
finish
