#include "sampling.h"

#include <mpi.h>

void sample_threads(int rank, std::vector<rankinfo> &ranks, int &show_numa,
                    std::vector<int> &numa_map, int &numcpus, int &maxmasklen) {
  (void)rank; (void)ranks; (void)show_numa; (void)numa_map; (void)numcpus; (void)maxmasklen;
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
}
