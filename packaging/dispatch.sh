#!/bin/sh
# pinscope, pinscope-run and dartboard under their plain names, as the
# Debian packages install them: each starts NAME.openmpi or NAME.mpich
# beside it, the build of the MPI library whose launcher started this rank,
# told by the variables the launcher gives its ranks. A build of the other
# library would make every rank a job of its own, so where the launcher's
# build is not installed, the rank says so and ends, status 127.
# PINSCOPE_MPI=openmpi or mpich chooses a build outright. Without a
# launcher's variables (a program started on its own, srun without --mpi)
# every rank is a job of one rank in either build: the first installed of
# the Open MPI and the MPICH build starts.
name=${0##*/}
here=$(dirname "$(readlink -f "$0")")
flavour=${PINSCOPE_MPI:-}
if [ -z "$flavour" ]; then
  if [ -n "${OMPI_COMM_WORLD_SIZE:-}" ] || [ -n "${PMIX_RANK:-}" ]; then
    # Open MPI's mpirun (and srun --mpi=pmix: Debian's MPICH speaks no PMIx).
    flavour=openmpi
  elif [ -n "${PMI_RANK:-}" ] || [ -n "${PMI_FD:-}" ] || [ -n "${PMI_SIZE:-}" ]; then
    # MPICH's Hydra (and srun --mpi=pmi2).
    flavour=mpich
  fi
fi
case $flavour in
  openmpi | mpich)
    [ -x "$here/$name.$flavour" ] && exec "$here/$name.$flavour" "$@"
    echo "$name: started for $flavour, whose build $name.$flavour is not installed (package pinscope-$flavour)" >&2
    exit 127 ;;
  "")
    for f in openmpi mpich; do
      [ -x "$here/$name.$f" ] && exec "$here/$name.$f" "$@"
    done
    echo "$name: neither $name.openmpi nor $name.mpich is installed (packages pinscope-openmpi, pinscope-mpich)" >&2
    exit 127 ;;
  *)
    echo "$name: PINSCOPE_MPI=$flavour names no build (openmpi or mpich)" >&2
    exit 127 ;;
esac
