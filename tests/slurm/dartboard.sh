#!/bin/bash
# dartboard under srun -n 3, one thread per rank, under each MPI library:
# every line as dartboard/tests/job_test.sh checks it under mpirun, the
# same counts and the same estimate.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
slurm_node
for flavour in openmpi mpich; do
  echo "-- $flavour"
  LAUNCH=$top/tools/slurm/srun-launch.sh MPI_FLAVOUR=$flavour DARTBOARD=$(build_of "$flavour")/dartboard/dartboard \
    bash "$top/dartboard/tests/job_test.sh" 3 1 || fail "$flavour: dartboard under srun -n 3"
done
finish
