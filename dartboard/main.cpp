// dartboard: hybrid MPI/OpenMP Monte Carlo estimate of pi.
#include <mpi.h>

#include <cstdio>

#include "kernel.h"
#include "report.h"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);

  int nprocs = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (nprocs > maxprocs) {  // every rank refuses; its number isn't known yet
    write_line(refusal_line(maxprocs, nprocs));
    MPI_Finalize();
    // Mended: the refusal ended with status 0, as if the job had run.
    return 1;
  }

  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  write_line(task_line(rank, nprocs));
  std::fflush(stdout);

  const int nsamples = rank_share(rank, nprocs);
  write_line(share_line(rank, nsamples));

  int total = 0;
  count_hits(rank, nsamples, total);
  write_line(result_line(rank, total));
  std::fflush(stdout);

  int hits[maxprocs] = {};
  MPI_Gather(&total, 1, MPI_INT, hits, 1, MPI_INT, 0, MPI_COMM_WORLD);

  if (rank == 0) {
    int allhits = 0;
    for (int i = 1; i <= nprocs; ++i) {
      allhits += hits[i - 1];
      write_line(count_line(i, hits[i - 1]));
    }
    write_line(estimate_line(estimate_pi(allhits)));
  }

  MPI_Finalize();
  return 0;
}
