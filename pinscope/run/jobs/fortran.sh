#!/bin/bash
# Fortran programs through each of the MPI library's Fortran bindings
# (include 'mpif.h', use mpi, use mpi_f08), MPI started by MPI_Init and by
# MPI_Init_thread. The bindings reach the C library by other paths (Open
# MPI's call PMPI_Init, PMPI_Init_thread and PMPI_Finalize themselves;
# MPICH's mpi_init_ calls MPI_Init, its mpi_init_f08_ PMPI_Init): a report
# of the whole job shows that the collector saw both ends of MPI in every
# one. Its OpenMP threads are those OMP_DISPLAY_AFFINITY shows, numbered
# through libgomp's entry points, with the per-rank places given (places
# of common.bash), and the program writes and ends as without pinscope-run.
. "$(dirname "$0")/common.bash"

if [ -z "${FORTRAN_PROGS:-}" ]; then
  echo "SKIP: this build has no Fortran test programs (no MPI Fortran compiler wrapper that builds one)" >&2
  exit 77
fi
need_cpus 2
a=${job_cpus[0]} b=${job_cpus[1]}

for prog in $FORTRAN_PROGS; do
  binding=${prog##*/hybrid_}
  for start in MPI_Init MPI_Init_thread; do
    args=()
    [ "$start" = MPI_Init_thread ] && args=(thread)
    what="$binding, $start"
    places "$what" libgomp "$prog" "${args[@]+"${args[@]}"}"
    [ -s "$scratch/r.json" ] || continue
    jq_true "$what: OpenMP numbers from libgomp's entry points, the main thread OpenMP thread 0" "$scratch/r.json" \
      'all(.ranks[]; [.threads[] | select(.kind == "openmp")] | map(.number_from) == ["gomp", "gomp"] and .[0].started_by == [] and (.[1].started_by[0] | startswith("libgomp")))'
    # Open MPI's threads start inside MPI_Init: their creators' chain runs
    # through its Fortran library.
    if [ "$MPI_FLAVOUR" = openmpi ]; then
      jq_true "$what: Open MPI's threads started from its Fortran binding" "$scratch/r.json" \
        'all(.ranks[]; any(.threads[]; .kind == "mpi" and any(.started_by[]; startswith("libmpi_mpifh"))))'
    fi
    # Each rank lived past MPI_Finalize (places found the output of the
    # runs with and without pinscope-run the same).
    for r in 0 1; do
      grep -qx "rank $r of 2 done" <<<"$out" || fail "$what: rank $r did not end its program"
    done
    rm -f "$scratch/r.json"
  done
done

# The text report of a job started through MPI_Init_thread of mpi_f08 (or
# the last binding built): one report, on rank 0's standard error.
OMP_NUM_THREADS=2 rjob 2 --cpus "$a $b" -- "$prog" thread
expect_exit "text, $binding" 0
[ "$(grep -cxF "pinscope-run: $prog" <<<"$err")" = 1 ] || fail "text, $binding: not one report naming the program"
grep -q 'ended before MPI_Finalize' <<<"$err" && fail "text, $binding: a rank was taken to have ended before MPI_Finalize"
finish
