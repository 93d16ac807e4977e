#!/bin/bash
# Starts a command as an MPI job through Slurm: srun-launch.sh NPROCS COMMAND [ARG...]
# The same calling convention as tools/launch.sh, for the job tests of the
# slurm stage. $MPI_FLAVOUR names the MPI library the command is built with,
# and so the process management interface srun offers it: PMIx for openmpi,
# PMI-2 for mpich; with none, srun gets no --mpi and offers what the
# cluster's MpiDefault names. Extra srun options may be given in
# $LAUNCH_OPTS. More tasks than the node has CPUs get --overcommit. A job
# still running after 120 seconds (times $TIME_FACTOR) is ended.
set -u
np=$1; shift
case "${MPI_FLAVOUR:-}" in
  openmpi) opts=(--mpi=pmix) ;;
  mpich) opts=(--mpi=pmi2) ;;
  none) opts=() ;;
  *) echo "srun-launch.sh: MPI_FLAVOUR must be openmpi, mpich or none" >&2; exit 2 ;;
esac
cpus=$("$(dirname "$0")/node-cpus.sh")
[ "$np" -gt "${cpus:-0}" ] && opts+=(--overcommit)
# shellcheck disable=SC2086
exec timeout $((120 * ${TIME_FACTOR:-1})) srun "${opts[@]+"${opts[@]}"}" ${LAUNCH_OPTS:-} -n "$np" "$@"
