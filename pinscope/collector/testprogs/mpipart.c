/* The MPI and OpenMP part of dlmain, in a library of its own that dlmain
 * loads with RTLD_LOCAL (as Python's modules and plugins are loaded). */
#define _GNU_SOURCE
#include <mpi.h>
#include <omp.h>
#include <stdio.h>
#include <unistd.h>

/* MPI_Init_thread, one parallel region (each thread writes "omp N level L
 * tid T"), MPI_Finalize; 0, or 1 where MPI failed. */
int mpipart_run(void) {
  int provided;
  if (MPI_Init_thread(NULL, NULL, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return 1;
#pragma omp parallel
  {
#pragma omp critical
    printf("omp %d level %d tid %d\n", omp_get_thread_num(), omp_get_level(), gettid());
  }
  fflush(stdout);
  return MPI_Finalize() != MPI_SUCCESS;
}
