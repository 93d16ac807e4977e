/* Another tool's PMPI library, preloaded before the collector: it wraps
 * MPI_Init_thread and MPI_Finalize through their PMPI_ names and says so
 * on standard error. */
#include <mpi.h>
#include <stdio.h>

int MPI_Init_thread(int *argc, char ***argv, int required, int *provided) {
  fprintf(stderr, "shim: MPI_Init_thread\n");
  return PMPI_Init_thread(argc, argv, required, provided);
}

int MPI_Finalize(void) {
  fprintf(stderr, "shim: MPI_Finalize\n");
  return PMPI_Finalize();
}
