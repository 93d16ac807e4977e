/* An MPI program for the job tests of jobs where not every rank runs
 * under pinscope-run. Each rank r adds r+1 over the job with MPI_Allreduce
 * and MPI_Reduce; each rank other than 0 then sends r+1 to rank 0 on tag
 * r, which takes them with MPI_ANY_SOURCE and MPI_ANY_TAG (a master and
 * its workers). Rank 1 sends at once and goes on to MPI_Finalize; the
 * others first wait LATE_MS milliseconds (the first argument, default
 * 0), so that rank 0 is still receiving while rank 1 is inside
 * MPI_Finalize. Each rank writes one line of its results; rank 0 writes
 * what it received too. Ends with status 0, or the second argument; the
 * last rank waits the third argument's milliseconds before MPI_Finalize. */
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const long late_ms = argc > 1 ? atol(argv[1]) : 0;
  const int mine = rank + 1, expected = size * (size + 1) / 2;
  int all = 0, reduced = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Reduce(&mine, &reduced, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    long got = 0, tags = 0;
    for (int i = 1; i < size; ++i) {
      int v = 0;
      MPI_Status st;
      MPI_Recv(&v, 1, MPI_INT, MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
      got += v;
      tags += st.MPI_TAG;
    }
    printf("rank 0: sum of 1..%d = %d, reduced %d, workers sent %ld on tags summing to %ld "
           "(expected %d, %d, %d, %d)\n",
           size, all, reduced, got, tags, expected, expected, expected - 1, (size - 1) * size / 2);
  } else {
    if (rank > 1 && late_ms > 0) {
      struct timespec ts = {late_ms / 1000, (late_ms % 1000) * 1000000L};
      nanosleep(&ts, NULL);
    }
    MPI_Send(&mine, 1, MPI_INT, 0, rank, MPI_COMM_WORLD);
    printf("rank %d: sum of 1..%d = %d (expected %d)\n", rank, size, all, expected);
  }
  fflush(stdout);
  const long end_ms = argc > 3 ? atol(argv[3]) : 0;
  if (rank == size - 1 && end_ms > 0) {
    struct timespec ts = {end_ms / 1000, (end_ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
  }
  MPI_Finalize();
  return argc > 2 ? atoi(argv[2]) : 0;
}
