#!/bin/bash
# dartboard across every node of the cluster under srun, three ranks of one
# thread, under each MPI library: every line as dartboard/tests/job_test.sh
# checks it under mpirun, the same counts and the same estimate, with the
# ranks on different hosts.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"
cluster_nodes
for flavour in openmpi mpich; do
  echo "-- $flavour, srun -N $nnodes -n 3"
  LAUNCH=$top/tests/cluster/launch-across MPI_FLAVOUR=$flavour DONE_LINE='^dart1: pi is ' \
    DARTBOARD=$(build_of "$flavour")/dartboard/dartboard \
    bash "$top/dartboard/tests/job_test.sh" 3 1 || fail "$flavour: dartboard under srun -N $nnodes -n 3"
done
finish
