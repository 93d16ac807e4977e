#!/bin/bash
# A configure whose MPI C and C++ compilers are of two MPI libraries (the
# C++ one named, the plain mpicc of the system's other library) stops at
# once and names both, and what to give; a matching pair configures.
# Each row in a fresh build folder; the other library's wrappers must be
# installed, else the test skips.
# CTest sets MPI_FLAVOUR.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"

case $MPI_FLAVOUR in openmpi) other=mpich ;; *) other=openmpi ;; esac
for f in "$MPI_FLAVOUR" "$other"; do
  command -v "mpicc.$f" >/dev/null && command -v "mpicxx.$f" >/dev/null ||
    { echo "SKIP: mpicc.$f or mpicxx.$f is not installed: no second MPI library to mix"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# C compiler|C++ compiler|what the configure must say, or "ok"
cases=(
  "mpicc.$other|mpicxx.$MPI_FLAVOUR|-DMPI_C_COMPILER=mpicc.$MPI_FLAVOUR -DMPI_CXX_COMPILER=mpicxx.$MPI_FLAVOUR"
  "mpicc.$MPI_FLAVOUR|mpicxx.$other|-DMPI_C_COMPILER=mpicc.$other -DMPI_CXX_COMPILER=mpicxx.$other"
  "mpicc.$MPI_FLAVOUR|mpicxx.$MPI_FLAVOUR|ok"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r cc cxx want <<<"$row"
  n=$((n + 1))
  run cmake -S "$top" -B "$scratch/b$n" -DBUILD_TESTING=OFF -DDARTBOARD_AVX512_EMULATED=OFF \
    -DMPI_C_COMPILER="$cc" -DMPI_CXX_COMPILER="$cxx"
  # CMake folds its messages at 80 columns.
  said=$(tr -s ' \n' ' ' <<<"$err")
  if [ "$want" = ok ]; then
    expect_status "$cc with $cxx"
    [[ $said == *"of another MPI library"* ]] && fail "$cc with $cxx: refused: $said"
  else
    [ "$status" -ne 0 ] || fail "$cc with $cxx: configured"
    [[ $said == *"MPI's C compiler $(command -v "$cc") is of another MPI library than its C++ compiler $(command -v "$cxx")"* ]] ||
      fail "$cc with $cxx: the compilers not named: $said"
    [[ $said == *"name both, as $want,"* ]] || fail "$cc with $cxx: not told '$want': $said"
  fi
done
finish
