/* A library between the program and its MPI library that changes the
 * calling thread's CPU set inside MPI_Init_thread, as MPI libraries do
 * while they learn the machine: over the first two CPUs it may use, then
 * to the first (INITWALK=back: back to where it began). */
#define _GNU_SOURCE
#include <mpi.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

int MPI_Init_thread(int *argc, char ***argv, int required, int *provided) {
  cpu_set_t start, one;
  sched_getaffinity(0, sizeof start, &start);
  int seen = 0, first = -1;
  for (int c = 0; c < CPU_SETSIZE && seen < 2; ++c)
    if (CPU_ISSET(c, &start)) {
      if (first < 0) first = c;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      sched_setaffinity(0, sizeof one, &one);
      ++seen;
    }
  const char *end = getenv("INITWALK");
  if (end && strcmp(end, "back") == 0) {
    sched_setaffinity(0, sizeof start, &start);
  } else {
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  return PMPI_Init_thread(argc, argv, required, provided);
}
