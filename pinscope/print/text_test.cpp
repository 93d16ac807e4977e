/*
 * Checks the digit count, the NUMA map lines and the warning text against exact expected values,
 * using small hand-built records and reports.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testio.h"

namespace {

// A rank's results: its thread counts alone.
rank_record results(int nthreads, int proc_threads) {
  rank_record r;
  r.nthreads = nthreads;
  r.proc_threads = proc_threads;
  return r;
}

}  // namespace

TEST(Rankwidth, IsTheNumberOfDigitsOfNprocs) {
  // The pairs sit on both sides of 10, 100 and 1000, where the width steps up.
  const struct { int nprocs, width; } cases[] = {
      {0, 1}, {1, 1}, {2, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {999, 3}, {1000, 4}, {123456, 6},
  };
  for (auto c : cases) EXPECT_EQ(get_rankwidth(c.nprocs), c.width) << c.nprocs;
}

TEST(PrintNumaMap, LinesOfEveryCpuThenTheSummaryLine) {
  numa_record numa;
  numa.shown = true;
  numa.nodes = 2;
  numa.numcpus = 3;
  // A node of -1 is printed as it stands, not skipped.
  numa.node_of_cpu = {0, -1, 1};
  EXPECT_EQ(printed([&](std::FILE *out) { print_numa_map(out, numa); }),
            "cpu 0, node 0\ncpu 1, node -1\ncpu 2, node 1\nshow_numa =1, numa_nodes 2\n");
  EXPECT_EQ(printed([&](std::FILE *out) { print_numa_map(out, numa_record{}); }),
            "show_numa =0, numa_nodes 0\n");
}

TEST(WarningText, TheSummarysWarningLine) {
  report one = make_report("", {"h"});
  add_rank(one, 0, results(2, 5));
  EXPECT_EQ(warning_text(one), "WARNING: There are more threads than OpenMP threads");
  report two = make_report("", {"h", "h"});
  add_rank(two, 0, results(2, 5));
  add_rank(two, 1, results(2, 2));
  EXPECT_EQ(warning_text(two), "WARNING: 1 ranks had more threads per process than OpenMP threads");
  // Rank 0 now has 2 threads for 2 OpenMP threads, so no rank is in excess and the text is empty.
  add_rank(two, 0, results(2, 2));
  EXPECT_EQ(warning_text(two), "");
}
