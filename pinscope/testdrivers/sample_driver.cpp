// Test driver: runs the sampling step as a job and prints every rank's
// figures and thread records, one rank after the other. "-numa" turns the
// NUMA display on for rank 0, as the switch of the program does.
//
//   rank R nthreads N proc_threads P omp_num_threads [TEXT] numcpus C maxmasklen M show_numa S
//   rank R thread T oncpu C ncpus N mask MASK

#include <mpi.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "records.h"
#include "sampling.h"

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int nprocs = 0, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int show_numa = 0;
  for (int i = 1; i < argc; ++i)
    if (rank == 0 && std::strcmp(argv[i], "-numa") == 0) show_numa = 1;

  std::vector<rankinfo> ranks(nprocs);
  std::vector<int> numa_map;
  int numcpus = 0, maxmasklen = 0;
  sample_threads(rank, ranks, show_numa, numa_map, numcpus, maxmasklen);
  std::fflush(stdout);

  for (int r = 0; r < nprocs; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (r != rank) continue;
    const rankinfo &self = ranks[rank];
    std::printf(
        "rank %d nthreads %d proc_threads %d omp_num_threads [%s] numcpus %d maxmasklen %d "
        "show_numa %d\n",
        rank, self.nthreads, self.proc_threads, self.omp_num_threads.c_str(), numcpus,
        maxmasklen, show_numa);
    for (const threadinfo &t : self.threads)
      std::printf("rank %d thread %d oncpu %d ncpus %d mask %s\n", rank, t.thread, t.oncpu,
                  t.ncpus, t.mask.c_str());
    std::fflush(stdout);
  }
  MPI_Finalize();
  return 0;
}
