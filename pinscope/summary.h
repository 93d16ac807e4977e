// The thread summary and its warning.
#pragma once

#include <cstdio>
#include <vector>

#include "collect.h"
#include "records.h"

// True when every rank's OMP_NUM_THREADS text equals rank 0's byte for byte
// (always for a job of one rank).
bool same_ompenv(const std::vector<rankinfo> &ranks);

// True when the ranks in excess call for the warning: any on one host, more
// than nhosts on several.
bool excess_warning(int nhosts, int excess_ranks);

// Writes the thread-count line, the OMP_NUM_THREADS line and, when
// excess_warning holds, the warning.
void print_thread_summary(std::FILE *out, int nprocs, int nhosts, const threadfigures &fig,
                          const std::vector<rankinfo> &ranks);
