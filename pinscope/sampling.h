// Each rank's look at its own OpenMP threads.
#pragma once

#include <string>
#include <vector>

#include "records.h"

// Between two barriers: counts the rank's OpenMP threads, reads the process
// thread count, OMP_NUM_THREADS and numcpus, under show_numa builds and
// prints numa_map, and lets every thread record its CPU and mask in
// ranks[rank]. Raises maxmasklen to the longest mask made.
void sample_threads(int rank, std::vector<rankinfo> &ranks, int &show_numa,
                    std::vector<int> &numa_map, int &numcpus, int &maxmasklen);

// The number of threads of a parallel region on the runtime's default team,
// each adding 1 by an atomic increment.
int count_team();

// OMP_NUM_THREADS as this process sees it, unchanged; "undefined" when unset.
std::string omp_num_threads_text();

// Runs a parallel region on the default team in which thread t samples its
// CPU (in the critical section), draws its mask and writes threads[t], then
// raises maxmasklen. Threads beyond the array only sample and write nothing;
// a record no thread reaches holds its index, oncpu -1, ncpus 0 and numcpus
// "." characters.
void sample_team(std::vector<threadinfo> &threads, int numcpus, int show_numa,
                 const std::vector<int> &numa_map, int &maxmasklen);
