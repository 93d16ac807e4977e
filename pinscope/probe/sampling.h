// Each rank's look at its own OpenMP threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "probes.h"
#include "report.h"

// What a rank learns about itself.
struct own_sample {
  rank_record self;                 // counts, OMP_NUM_THREADS and thread records
  int numcpus = 0;                  // CPUs of the rank's host
  std::optional<numa_record> numa;  // the host's NUMA map, when asked for
};

// Between two barriers: counts the rank's OpenMP threads, reads the process
// thread count, OMP_NUM_THREADS and numcpus, with show_numa builds the NUMA
// map (the node's files under root, "/" for the live ones), and lets every
// thread record its CPU and allowed CPUs, and with mem its memory policy.
own_sample sample_threads(bool show_numa, const std::string &root = "/", bool mem = false);

// The number of threads of a parallel region on the runtime's default team,
// each adding 1 by an atomic increment.
int count_team();

// OMP_NUM_THREADS as this process sees it, unchanged; "undefined" when unset.
std::string omp_num_threads_text();

// nrecords records filled by a parallel region on the default team in which
// thread t samples its CPU (in the critical section) and its allowed CPUs
// (sized to numcpus when that is not 0) into record t. Threads beyond the
// records only sample; a record no thread reaches holds its index, oncpu -1,
// ncpus 0 and numcpus CPUs none of which is allowed. With mem each thread
// also reads its own memory policy (read_mempolicy) into its record.
std::vector<thread_record> sample_team(int nrecords, int numcpus, bool mem = false);
