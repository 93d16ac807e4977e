/*
 * Records where the OpenMP threads of one rank run. Every rank of MPI_COMM_WORLD must call
 * sample_threads, since its barriers wait for all of them. One parallel region counts the team and
 * sizes the records; a second fills them, each thread at its own number.
 */
#include "sampling.h"

#include <mpi.h>
#include <omp.h>

#include <cstdlib>

#include "affinity.h"
#include "probes.h"

int count_team() {
  int counter = 0;
#pragma omp parallel
  {
#pragma omp atomic
    ++counter;
  }
  return counter;
}

std::string omp_num_threads_text() {
  const char *value = std::getenv("OMP_NUM_THREADS");
  return value ? value : "undefined";
}

void sample_team(std::vector<threadinfo> &threads, int numcpus, int show_numa,
                 const std::vector<int> &numa_map, int &maxmasklen) {
  // If 8 threads were counted and 6 come now, records 6 and 7 keep CPU -1 and the dots.
  const int nrecords = static_cast<int>(threads.size());
  // What a record holds when the second team is smaller than the first.
  for (int t = 0; t < nrecords; ++t)
    threads[t] = {t, -1, 0, std::string(numcpus > 0 ? numcpus : 0, '.')};

#pragma omp parallel
  {
    const int t = omp_get_thread_num();
    int oncpu;
#pragma omp critical
    oncpu = getlastcpu();
    int ncpus = 0;
    std::string mask = getaffinity(numcpus != 0, numcpus, show_numa, numa_map, ncpus);
    // A thread of a larger second team has no record to write.
    if (t < nrecords) {
      // Taken before the move, which leaves mask unspecified.
      const int length = static_cast<int>(mask.size());
      threads[t] = {t, oncpu, ncpus, std::move(mask)};
#pragma omp critical
      // Unnamed critical sections share one lock, so this also excludes the getlastcpu call above.
      if (length > maxmasklen) maxmasklen = length;
    }
  }
}

void sample_threads(int rank, std::vector<rankinfo> &ranks, int &show_numa,
                    std::vector<int> &numa_map, int &numcpus, int &maxmasklen) {
  MPI_Barrier(MPI_COMM_WORLD);

  rankinfo &self = ranks[rank];
  self.nthreads = count_team();
  self.proc_threads = get_process_threadcount();
  self.omp_num_threads = omp_num_threads_text();
  self.threads.resize(self.nthreads);

  numcpus = getnumcpus();
  // Needs numcpus, and must finish before the team reads the map.
  if (show_numa) prepare_numa_map(rank, numcpus, show_numa, numa_map);

  sample_team(self.threads, numcpus, show_numa, numa_map, maxmasklen);

  MPI_Barrier(MPI_COMM_WORLD);
}
