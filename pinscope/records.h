// Plain records shared by the steps of a run.
#pragma once

#include <string>
#include <vector>

// Message tags between the ranks; every message goes to rank 0.
enum { TAG_HOST = 2, TAG_COUNTS = 3, TAG_OMPENV = 4, TAG_THREAD = 5 };

// One OpenMP thread's sample, kept at the index of its thread number.
struct threadinfo {
  int thread = 0;     // OpenMP thread number
  int oncpu = -1;     // CPU it ran on when sampled, -1 when unknown
  int ncpus = 0;      // number of CPUs it may run on
  std::string mask;   // one character per CPU, CPU 0 at the left
};

// One distinct host name (rank 0 only); the list runs in order of first
// appearance, rank 0's host first. Records are never released.
struct hostinfo {
  std::string name;        // the host name, compared byte for byte
  std::vector<int> ranks;  // its rank numbers, increasing
  int nranks = 0;          // number of entries of ranks
  hostinfo *next = nullptr;
};

// One rank's results, in an array indexed by rank number.
struct rankinfo {
  hostinfo *host = nullptr;            // set on rank 0 only
  int nthreads = 0;                    // threads of the first parallel region
  int proc_threads = 0;                // threads of the whole process
  std::string omp_num_threads;         // OMP_NUM_THREADS, or "undefined"
  std::vector<threadinfo> threads;     // nthreads records, by thread number
};
