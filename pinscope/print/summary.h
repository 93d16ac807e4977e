// The thread summary and its warning.
#pragma once

#include <cstdio>

#include "figures.h"
#include "options.h"
#include "report.h"

// Writes the thread-count line, the OMP_NUM_THREADS line and, when
// excess_warning holds, the warning. For pinscope-run's report (rep.program
// set) the count line goes on with the ranks' other threads ("... 4 OpenMP
// threads and 2 other threads", "and from 1 to 3 other threads" where
// ranks differ) and no warning follows; for each rank whose collector
// counted threads it did not list (rank_record::threads_not_kept), a line
// "rank 2: 95904 threads are counted, not listed (at most 4096 of a
// process are kept)" ("95904 threads ..." without MPI) follows the count
// line; where ranks were sampled, a line
// of their busy threads (busy_over_life) follows it:
// "Busy threads (demand of 50% or more): 4" for one rank, their total and
// "10: 4 on each of ranks 0-1, 2 on rank 2" for several (runs of
// neighbouring ranks of one count). Where a rank's sampler used a period
// more than half as long again as the one asked (its longest, most_ms,
// against asked_ms), or under "-v" any other one, a line says it:
// "Sampled every 27 ms (asked 10 ms: stretched to keep the sampler within
// 0.5% of a CPU)", "every 12 to 27 ms" where the ranks' longest periods
// differ. A rank
// whose threads could not all be read for want of descriptors gets a line:
// "Rank 0: 500 of 2000 threads were not sampled (no descriptors left)".
void print_thread_summary(std::FILE *out, const report &rep, const report_figures &fig,
                          const options &opts);

// The same for a report whose figures were not derived.
void print_thread_summary(std::FILE *out, const report &rep, const options &opts);

// pinscope-run's "-mem" lines: one per rank in rank order, "  H: rank R
// memory: node 0 1.2 GiB, node 1 40 MiB" (its anonymous memory by node at
// the largest snapshot, size_text), "  H: rank R memory: not read" where
// numa_maps could not be read or the rank was not sampled; none for a rank
// that did not run under pinscope-run.
void print_rank_memory(std::FILE *out, const report &rep);
