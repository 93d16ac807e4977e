// What travels between the ranks, and its conversion to and from the
// report model.
#pragma once

#include <string>
#include <vector>

#include "report.h"

// Message tags between the ranks; every message goes to rank 0.
enum { TAG_HOST = 2, TAG_COUNTS = 3, TAG_OMPENV = 4, TAG_THREAD = 5 };
// The tags of the gather by hosts (collect.h): a rank's key to rank 0,
// rank 0's word of its host's leader, a rank's record to its leader.
enum { TAG_KEY = 7, TAG_LEADER = 8, TAG_RECORD = 9 };

// One thread record as it travels: three integers and the mask text.
struct wire_thread {
  int thread = 0;
  int oncpu = -1;
  int ncpus = 0;
  std::string mask;  // "." for a CPU not allowed, "1" for one allowed
};

// One rank's results as they travel.
struct wire_rank {
  int nthreads = 0;
  int proc_threads = 0;
  std::string omp_num_threads;  // the text, or "undefined" when unset
  std::vector<wire_thread> threads;
};

// A rank's own results in the form they travel in: masks drawn with "1".
wire_rank to_wire(const rank_record &self);

// Received results back in the model's form: any mask character other than
// "." is an allowed CPU; "undefined" is an unset OMP_NUM_THREADS.
rank_record from_wire(wire_rank &&received);
