#!/bin/bash
# Starts a command as an MPI job: launch.sh NPROCS COMMAND [ARG...]
# The launcher comes from $MPIEXEC and its kind from $MPI_FLAVOUR (openmpi or
# mpich), both set by CTest. Extra launcher options may be given in
# $LAUNCH_OPTS. Open MPI may run more ranks than cores here, and as root.
set -u
np=$1; shift
: "${MPIEXEC:=mpiexec}"
: "${MPI_FLAVOUR:=mpich}"
case "$MPI_FLAVOUR" in
  openmpi)
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    # shellcheck disable=SC2086
    exec "$MPIEXEC" --oversubscribe --bind-to none ${LAUNCH_OPTS:-} -n "$np" "$@" ;;
  *)
    # shellcheck disable=SC2086
    exec "$MPIEXEC" ${LAUNCH_OPTS:-} -n "$np" "$@" ;;
esac
