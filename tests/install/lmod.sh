#!/bin/bash
# The Lmod modulefile of an install, under Debian's lmod in a clean shell:
# module use PREFIX/share/modulefiles, module load puts the programs on
# PATH and the manual pages on MANPATH (a job runs, man finds the page),
# module unload leaves both as they were. Without an MPI module named at
# install it says which library the programs need; with one it loads it
# (a stub module here) and unloads it again. The module's name is set at
# install, and a moved prefix still works.
# CTest sets BUILD_DIR, MPIEXEC, MPI_FLAVOUR, LAUNCH, RANKENV.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"

init=/usr/share/lmod/lmod/init/bash
[ -r "$init" ] || { echo "SKIP: Lmod is not installed ($init; tools/setup.sh installs lmod)"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case $MPI_FLAVOUR in openmpi) library="Open MPI" ;; *) library=MPICH ;; esac

# install PREFIX [-DVAR=VALUE...]: the build installed into PREFIX.
install_into() {
  local prefix=$1
  shift
  cmake "$@" -DCMAKE_INSTALL_PREFIX="$prefix" -P "$BUILD_DIR/cmake_install.cmake" >"$scratch/install.log" 2>&1 ||
    fail "install into $prefix: $(tail -n 5 "$scratch/install.log")"
}

# in_lmod SCRIPT: SCRIPT in a clean login-less bash with Lmod's init read
# and the test's variables; its output in $out, $err, $status.
in_lmod() {
  # A sanitizer build's settings (tools/test-all.sh) pass through.
  local -a keep=()
  local v
  for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS TIME_FACTOR; do
    [ -n "${!v:-}" ] && keep+=("$v=${!v}")
  done
  run env -i HOME="$scratch" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    MPIEXEC="$MPIEXEC" MPI_FLAVOUR="$MPI_FLAVOUR" LAUNCH="$LAUNCH" RANKENV="$RANKENV" \
    OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 "${keep[@]+"${keep[@]}"}" \
    bash --noprofile --norc -c ". $init >/dev/null 2>&1; set -u; $1"
}

# The default name, no MPI module: a message; the tree moved after install.
install_into "$scratch/first"
mv "$scratch/first" "$scratch/moved"
flavour_name=pinscope/1.0-$MPI_FLAVOUR
[ -f "$scratch/moved/share/modulefiles/$flavour_name.lua" ] || fail "no modulefile $flavour_name.lua"
in_lmod "
  before_path=\$PATH before_man=\${MANPATH-unset}
  module use $scratch/moved/share/modulefiles
  module load $flavour_name 2>&1
  echo \"path \$(command -v pinscope)\"
  echo \"man \$(man -w pinscope)\"
  \"\$LAUNCH\" 2 pinscope | grep -o '^There are [0-9]* MPI Processes on [0-9]* hosts'
  module unload $flavour_name
  [ \"\$PATH\" = \"\$before_path\" ] && echo 'path restored'
  [ \"\${MANPATH-unset}\" = \"\$before_man\" ] && echo 'manpath restored'
  command -v pinscope || echo 'pinscope gone'
"
expect_status "default module"
for want in "path $scratch/moved/bin/pinscope" "man $scratch/moved/share/man/man1/pinscope.1" \
  "There are 2 MPI Processes on 1 hosts" "path restored" "manpath restored" "pinscope gone"; do
  grep -qxF "$want" <<<"$out" || fail "default module: no line '$want' in: $out$err"
done
case $MPI_FLAVOUR in openmpi) srun="srun --mpi=pmix" ;; *) srun="srun --mpi=pmi2" ;; esac
# Lmod folds the message at its terminal width.
message=$(sed '/^path /,$d' <<<"$out" | tr -s ' \n' ' ' | sed 's/ $//')
grep -q "^$flavour_name: start its programs with $MPIEXEC, the launcher of $library .* they were built with (under Slurm: $srun)\$" <<<"$message" ||
  fail "default module: no message naming $MPIEXEC and $library: $out$err"

# A name of the site's and an MPI module to depend on (a stub that says
# it was loaded): loaded with it, unloaded with it, no message.
mkdir -p "$scratch/stubs/stubmpi"
cat >"$scratch/stubs/stubmpi/9.9.lua" <<'LUA'
setenv("STUB_MPI_LOADED", "yes")
LUA
install_into "$scratch/site" -DPINSCOPE_MODULE_NAME=tools/pinscope-hybrid/1.0 -DPINSCOPE_MODULE_MPI=stubmpi/9.9
[ -f "$scratch/site/share/modulefiles/tools/pinscope-hybrid/1.0.lua" ] || fail "no modulefile of the name given at install"
in_lmod "
  before_path=\$PATH
  module use $scratch/stubs
  module use $scratch/site/share/modulefiles
  module load tools/pinscope-hybrid/1.0 2>&1
  echo \"stub \${STUB_MPI_LOADED-no}\"
  echo \"path \$(command -v dartboard)\"
  \"\$LAUNCH\" 2 dartboard | grep '^dart1: pi is' | sed 's/[0-9.]*\$//'
  module unload tools/pinscope-hybrid/1.0
  echo \"stub after \${STUB_MPI_LOADED-no}\"
  [ \"\$PATH\" = \"\$before_path\" ] && echo 'path restored'
"
expect_status "module with an MPI module"
for want in "stub yes" "path $scratch/site/bin/dartboard" "dart1: pi is " "stub after no" "path restored"; do
  grep -qxF "$want" <<<"$out" || fail "module with an MPI module: no line '$want' in: $out$err"
done
grep -q "start its programs" <<<"$out" && fail "module with an MPI module: the message all the same: $out"
finish
