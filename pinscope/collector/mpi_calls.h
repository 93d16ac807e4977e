/* The MPI wrappers (MPI_Init, MPI_Init_thread, MPI_Finalize,
 * MPI_Session_init and their PMPI_ names are exported), and what the end
 * of the process needs to know of them. */
#ifndef PINSCOPE_COLLECTOR_MPI_CALLS_H
#define PINSCOPE_COLLECTOR_MPI_CALLS_H

/* This process's MPI as the end of the process sees it. */
struct mpi_rank {
  int unfinished;   /* MPI_Init was done (the library known) and MPI_Finalize not reached */
  const char *kind; /* INSIDE's "mpi": "openmpi" or "mpich" */
  int rank, size;
};
struct mpi_rank mpi_unfinished(void);

/* In a forked child: a forked copy of the program reports nothing at
 * MPI_Finalize. */
void mpi_forked(void);

#endif
