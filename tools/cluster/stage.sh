#!/bin/bash
# The cluster stage of tools/test-all.sh: jobs of pinscope, pinscope-run
# and dartboard across the nodes of a Slurm cluster in namespaces
# (tools/cluster/cluster.sh), started by srun, by each library's launcher
# inside an allocation, and by each launcher without Slurm through the
# cluster's remote-start agent.
#
#   stage.sh BUILD_DIR
#
# Uses the slurm stage's builds (BUILD_DIR's siblings slurm-openmpi and
# slurm-mpich; builds them where missing), installs what the cluster needs,
# brings up 3 nodes where the run may use 3 whole cores (else 2), runs
# every test of tests/cluster/ and takes the cluster down again whatever
# happened. Exits 0 when every test passed or was skipped, 77 with one line
# saying what is missing where the cluster can't be made here, else 1.
set -u
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/slurm/cluster.bash"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the cluster's namespaces, links and daemons need root; running as $(id -un)" >&2
  exit 77
fi
"$top/tools/setup.sh" slurmctld slurmd slurm-client slurm-wlm-basic-plugins munge hwloc iproute2 || exit 1
builds=$(dirname "$build")/slurm
mkdir -p "$(dirname "$build")" || exit 1
for flavour in openmpi mpich; do
  "$top/tools/build.sh" "$flavour" "$builds-$flavour" -DBUILD_TESTING=OFF >"$build-$flavour.log" 2>&1 || {
    tail -n 30 "$build-$flavour.log" >&2
    echo "FAIL: the $flavour build (log: $build-$flavour.log)" >&2
    exit 1
  }
done

unset $(compgen -e | grep -E '^(SLURM_|SRUN_|SALLOC_|SBATCH_|CLUSTER_)')
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
nodes=2
[ "$(cluster_cores "$allowed" | grep -c '^use ')" -ge 3 ] && nodes=3
# In /tmp, not $TMPDIR: munged's user must reach the folder.
scratch=$(mktemp -d -p /tmp pinscope-cluster.XXXXXX)
trap '"$top/tools/cluster/cluster.sh" down "$scratch"; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
"$top/tools/cluster/cluster.sh" up "$scratch" "$nodes"
case $? in
  0) ;;
  77) exit 77 ;;
  *) exit 1 ;;
esac
. "$scratch/cluster.env"
export OPENMPI_BUILD=$builds-openmpi MPICH_BUILD=$builds-mpich
cluster_tests "$top/tests/cluster" "cluster job tests ($nodes nodes)"
status=$?
[ "$status" -eq 0 ] || { cluster_log_tails "$scratch"; tail -n 5 "$scratch"/log/init-*.log >&2; }
exit $status
