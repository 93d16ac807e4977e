#!/bin/bash
# packaging/dispatch.sh, the plain names of the Debian packages: which build
# beside it starts (NAME.openmpi, NAME.mpich) for the variables a launcher
# gives its ranks, which are installed and PINSCOPE_MPI; the arguments
# reach it untouched; a build that isn't there is said in one line.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# tree FLAVOUR...: a fresh bin/ of the plain names and stub builds of
# those flavours, each writing its name and its arguments a line each.
tree() {
  rm -rf "$scratch/bin"
  mkdir -p "$scratch/bin"
  local name f
  for name in pinscope pinscope-run dartboard; do
    cp "$top/packaging/dispatch.sh" "$scratch/bin/$name"
    for f in "$@"; do
      printf '#!/bin/sh\nprintf "%%s\\n" "${0##*/}" "$@"\n' >"$scratch/bin/$name.$f"
      chmod +x "$scratch/bin/$name.$f"
    done
  done
}

# installed|variables|name|standard output, or status:line on standard error
cases=(
  "openmpi mpich|OMPI_COMM_WORLD_SIZE=2 OMPI_COMM_WORLD_RANK=1|pinscope|pinscope.openmpi"
  "openmpi mpich|PMIX_RANK=0|pinscope-run|pinscope-run.openmpi"
  "mpich|PMIX_RANK=0|pinscope-run|127:pinscope-run: started for openmpi, whose build pinscope-run.openmpi is not installed (package pinscope-openmpi)"
  "openmpi mpich|PMI_RANK=3 PMI_SIZE=4|dartboard|dartboard.mpich"
  "openmpi mpich|PMI_FD=6|pinscope|pinscope.mpich"
  "openmpi mpich||pinscope|pinscope.openmpi"
  "openmpi mpich|SLURM_PROCID=1 SLURM_NTASKS=2|pinscope|pinscope.openmpi"
  "mpich||pinscope-run|pinscope-run.mpich"
  "openmpi mpich|PINSCOPE_MPI=mpich OMPI_COMM_WORLD_SIZE=2|pinscope|pinscope.mpich"
  "mpich|OMPI_COMM_WORLD_SIZE=2|pinscope|127:pinscope: started for openmpi, whose build pinscope.openmpi is not installed (package pinscope-openmpi)"
  "openmpi|PMI_RANK=0|pinscope|127:pinscope: started for mpich, whose build pinscope.mpich is not installed (package pinscope-mpich)"
  "openmpi mpich|PINSCOPE_MPI=intel|pinscope|127:pinscope: PINSCOPE_MPI=intel names no build (openmpi or mpich)"
  "||pinscope|127:pinscope: neither pinscope.openmpi nor pinscope.mpich is installed (packages pinscope-openmpi, pinscope-mpich)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r installed vars name want <<<"$row"
  # shellcheck disable=SC2086
  tree $installed
  what="${installed:-none} installed, ${vars:-no launcher}: $name"
  # shellcheck disable=SC2086
  run env -u OMPI_COMM_WORLD_SIZE -u PMIX_RANK -u PMI_RANK -u PMI_FD -u PMI_SIZE -u PINSCOPE_MPI \
    $vars "$scratch/bin/$name" -v "two words" ""
  if [[ $want == 127:* ]]; then
    [ "$status" -eq 127 ] || fail "$what: status $status, not 127"
    [ "$err" = "${want#127:}"$'\n' ] || fail "$what: said: $err"
    [ -z "$out" ] || fail "$what: standard output: $out"
  else
    [ "$status" -eq 0 ] || fail "$what: status $status: $err"
    [ "$out" = "$want"$'\n-v\ntwo words\n\n' ] || fail "$what: started: $out"
  fi
done

# Reached through a link from elsewhere, it starts the builds beside its
# own file.
tree openmpi
mkdir -p "$scratch/elsewhere"
ln -s ../bin/pinscope "$scratch/elsewhere/pinscope"
run env -u OMPI_COMM_WORLD_SIZE -u PMIX_RANK -u PMI_RANK -u PMI_FD -u PMI_SIZE -u PINSCOPE_MPI \
  "$scratch/elsewhere/pinscope" -check
[ "$out" = $'pinscope.openmpi\n-check\n' ] || fail "through a link: $out $err"
finish
