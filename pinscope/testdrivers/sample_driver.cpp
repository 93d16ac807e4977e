// Test driver: runs the sampling step as a job and prints every rank's
// figures and thread records, one rank after the other (rank 0 under
// "-numa" its NUMA map lines first). "-numa" turns the
// NUMA display on for rank 0, as the switch of the program does.
//
//   rank R nthreads N proc_threads P omp_num_threads [TEXT] numcpus C maxmasklen M show_numa S
//   rank R thread T oncpu C ncpus N mask MASK

#include <mpi.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sampling.h"
#include "text.h"
#include "wire.h"

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int nprocs = 0, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  bool show_numa = false;
  for (int i = 1; i < argc; ++i)
    if (rank == 0 && std::strcmp(argv[i], "-numa") == 0) show_numa = true;

  const own_sample own = sample_threads(show_numa);
  int maxmasklen = 0;
  for (const thread_record &t : own.self.threads) maxmasklen = std::max(maxmasklen, t.cpus.size);
  const bool numa_shown = own.numa && own.numa->shown;
  if (own.numa) print_numa_map(stdout, *own.numa);
  std::fflush(stdout);

  for (int r = 0; r < nprocs; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (r != rank) continue;
    const rank_record &self = own.self;
    std::printf(
        "rank %d nthreads %d proc_threads %d omp_num_threads [%s] numcpus %d maxmasklen %d "
        "show_numa %d\n",
        rank, self.nthreads, self.proc_threads, to_wire(self).omp_num_threads.c_str(),
        own.numcpus, maxmasklen, numa_shown ? 1 : 0);
    for (const thread_record &t : self.threads) {
      const std::string mask =
          numa_shown ? draw_mask(t.cpus, &own.numa->node_of_cpu) : draw_mask(t.cpus);
      std::printf("rank %d thread %d oncpu %d ncpus %d mask %s\n", rank, t.thread, t.oncpu,
                  t.ncpus, mask.c_str());
    }
    std::fflush(stdout);
  }
  MPI_Finalize();
  return 0;
}
