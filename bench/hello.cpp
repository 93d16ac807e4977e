// The baseline of the pinscope benchmark: an MPI+OpenMP job of the same
// shape that does nothing else. MPI is started and ended as pinscope does,
// and one parallel region runs on the runtime's default team.

#include <mpi.h>

#include <cstdio>

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int threads = 0;
#pragma omp parallel
  {
#pragma omp atomic
    ++threads;
  }
  if (rank == 0) std::printf("hello from rank 0 of a team of %d threads\n", threads);
  MPI_Finalize();
  return 0;
}
