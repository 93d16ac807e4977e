#!/bin/bash
# The slurm stage of tools/test-all.sh: jobs of pinscope and dartboard
# started by Slurm's srun on a one-node cluster of the stage's own.
#
#   stage.sh BUILD_DIR
#
# Installs Slurm and MUNGE where missing, builds against each MPI library
# in BUILD_DIR-openmpi and BUILD_DIR-mpich, starts munged, slurmctld and
# slurmd in a scratch folder (tools/slurm/cluster.bash), runs every job
# test of tests/slurm/, then stops those daemons, whatever happened.
# Exits 0 when every test passed or was skipped, 77 (skipped) where the
# daemons can't run here (or no whole core of the machine is among the
# CPUs this process may use), else 1. Jobs are given only the cores whose
# CPUs this process may use (cluster.bash); CLUSTER_CORES=N keeps the first
# N of them, to try the shapes of a smaller machine.
set -u
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/slurm/cluster.bash"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: Slurm's daemons need root here (slurmd binds the job steps); running as $(id -un)" >&2
  exit 77
fi
"$top/tools/setup.sh" slurmctld slurmd slurm-client slurm-wlm-basic-plugins munge hwloc || exit 1
mkdir -p "$(dirname "$build")" || exit 1
for flavour in openmpi mpich; do
  "$top/tools/build.sh" "$flavour" "$build-$flavour" -DBUILD_TESTING=OFF >"$build-$flavour.log" 2>&1 || {
    tail -n 30 "$build-$flavour.log" >&2
    echo "FAIL: the $flavour build (log: $build-$flavour.log)" >&2
    exit 1
  }
done

# A launcher's settings from outside (an allocation this runs in) must not
# reach the cluster of the stage.
unset $(compgen -e | grep -E '^(SLURM_|SRUN_|SALLOC_|SBATCH_)')
# In /tmp, not $TMPDIR: munged's user must reach the folder, and a private
# TMPDIR is often barred to it.
scratch=$(mktemp -d -p /tmp slurm-stage.XXXXXX)
trap 'cluster_stop "$scratch"; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
cluster_start "$scratch"
case $? in
  0) ;;
  77) exit 77 ;;
  *) exit 1 ;;
esac

# The process management interfaces the cases use: PMIx for Open MPI,
# PMI-2 for MPICH.
plugins=$(srun --mpi=list 2>&1)
for plugin in pmix pmi2; do
  grep -qxE "[[:space:]]*$plugin" <<<"$plugins" || {
    printf '%s\n' "$plugins" >&2
    echo "FAIL: srun --mpi=list has no $plugin" >&2
    exit 1
  }
done

export OPENMPI_BUILD=$build-openmpi MPICH_BUILD=$build-mpich
cluster_tests "$top/tests/slurm" "Slurm job tests"
status=$?
[ "$status" -eq 0 ] || cluster_log_tails "$scratch"
exit $status
