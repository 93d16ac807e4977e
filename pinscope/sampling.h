// Each rank's look at its own OpenMP threads.
#pragma once

#include <vector>

#include "records.h"

// Between two barriers: counts the rank's OpenMP threads, reads the process
// thread count, OMP_NUM_THREADS and numcpus, under show_numa builds and
// prints numa_map, and lets every thread record its CPU and mask in
// ranks[rank]. Raises maxmasklen to the longest mask made.
void sample_threads(int rank, std::vector<rankinfo> &ranks, int &show_numa,
                    std::vector<int> &numa_map, int &numcpus, int &maxmasklen);
