#!/bin/bash
# Installs what building and testing need on Debian or Ubuntu, when missing:
# the compilers and CMake, Open MPI and MPICH side by side, GoogleTest and
# Google Benchmark, nlohmann-json, SIMDe (the tests' portable build of the
# AVX-512 kernel), and the tools the tests and benchmarks use.
#
#   setup.sh [PACKAGE...]   (default: that list; a stage that needs more of
#                            its own names them, without recommends too)
set -eu
packages=(
  build-essential cmake pkg-config
  openmpi-bin libopenmpi-dev mpich libmpich-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libsimde-dev
  libhwloc-dev libnuma-dev  # topology, PCI devices and memory policy
  clang libomp-dev libclang-rt-dev
  util-linux hwloc numactl hyperfine valgrind groff-base jq
  lmod  # the modulefiles' test
  libxml2-dev libxml2-utils chromium python3  # the SVG picture's tests: read back, rendered
)
[ $# -gt 0 ] && packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]+"${sudo[@]}"}" apt-get update -qq
"${sudo[@]+"${sudo[@]}"}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
