// The thread summary and its warning.
#pragma once

#include <cstdio>
#include <vector>

#include "collect.h"
#include "records.h"

// Writes the thread-count line, the OMP_NUM_THREADS line and, when ranks
// hold more threads than OpenMP runs beyond what nhosts allows, the warning.
void print_thread_summary(std::FILE *out, int nprocs, int nhosts, const threadfigures &fig,
                          const std::vector<rankinfo> &ranks);
