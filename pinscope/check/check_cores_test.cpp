/*
 * Checks the core findings on small hand-built hosts. The first test runs a table of cases through
 * lines_of, which puts the core_shared lines before the stacked ones, and compares the whole list,
 * so a surplus line fails as much as a missing one. The second reads the records' fields, using
 * rank numbers that differ from their positions in the vector, so that mixing up the two would
 * show.
 */
#include "check_cores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testtopo.h"

namespace {

// Rank r's threads, each thread's set as a CPU list.
rank_threads rank_of(int r, const std::vector<std::vector<int>> &threads, int size = 8) {
  // The default size matches the eight CPUs of the four-core hosts; the hybrid case passes 6. On
  // the four-CPU host the same default lets a thread name CPU 4, beyond the topology.
  rank_threads rank;
  rank.rank = r;
  for (const auto &t : threads) rank.threads.push_back(set_of(size, t));
  return rank;
}

std::vector<std::string> lines_of(const host_topology &topo, const std::vector<rank_threads> &ranks,
                                  const std::vector<int> &crowded) {
  std::vector<std::string> lines;
  for (const auto &p : find_core_shared(topo, ranks)) lines.push_back(core_shared_line("H", p));
  for (const auto &p : find_stacked(topo, ranks, crowded)) lines.push_back(stacked_line("H", p));
  return lines;
}

}  // namespace

// Most cases turn on one rule. Where ranks 0 and 1 may use CPUs {0,1} and {1,4}, CPU 1 has two
// owners, so core {1,5} drops out and only core {0,4} is reported, with CPUs 0 and 4.
TEST(CoreCheck, ProblemsOfHandBuiltHosts) {
  // Four cores, the hyperthreads of core c numbered c and c + 4.
  const host_topology split = host_of({{0, 4}, {1, 5}, {2, 6}, {3, 7}});
  // Siblings are adjacent here and two cores have one CPU, so a result cannot rest on the c and c
  // + 4 numbering or on equal core sizes.
  const host_topology hybrid = host_of({{0, 1}, {2, 3}, {4}, {5}});
  const struct {
    const char *what;
    // A topology built inside a case binds to this reference and lives as long as the array,
    // because braces initialize the member directly.
    const host_topology &topo;
    std::vector<rank_threads> ranks;
    // Given by hand, as find_stacked does not work out crowding itself.
    std::vector<int> crowded;
    std::vector<std::string> lines;
  } cases[] = {
      {"no idle core: stacked siblings on every core say nothing", split,
       {rank_of(0, {{0}, {4}}), rank_of(1, {{1}, {5}}), rank_of(2, {{2}, {6}}), rank_of(3, {{3}, {7}})},
       {},
       {}},
      {"siblings of one rank", split,
       {rank_of(0, {{0}, {4}}), rank_of(1, {{1}, {5}})},
       {},
       {"  H: rank 0 stacks threads 0-1 on 1 core (CPUs 0,4) while 2 cores stay idle",
        "  H: rank 1 stacks threads 0-1 on 1 core (CPUs 1,5) while 2 cores stay idle"}},
      {"ranks on siblings", split,
       {rank_of(0, {{0}, {1}}), rank_of(1, {{4}, {5}})},
       {},
       {"  H: ranks 0-1 share 2 cores (CPUs 0-1,4-5) while 2 cores stay idle"}},
      {"a CPU in two ranks' R makes its core no core_shared", split,
       {rank_of(0, {{0}, {1}}), rank_of(1, {{4}, {1}})},
       {},
       {"  H: ranks 0-1 share 1 core (CPUs 0,4) while 2 cores stay idle"}},
      {"groups ordered by smallest CPU, not by rank", split,
       {rank_of(0, {{1}}), rank_of(1, {{5}}), rank_of(2, {{0}}), rank_of(3, {{4}})},
       {},
       {"  H: ranks 2-3 share 1 core (CPUs 0,4) while 2 cores stay idle",
        "  H: ranks 0-1 share 1 core (CPUs 1,5) while 2 cores stay idle"}},
      {"a crowded rank is not stacked", split,
       {rank_of(0, {{0}, {4}, {0}}), rank_of(1, {{1}, {5}})},
       {0},
       {"  H: rank 1 stacks threads 0-1 on 1 core (CPUs 1,5) while 2 cores stay idle"}},
      {"threads on a whole core stack; a thread over two cores does not", split,
       {rank_of(0, {{0, 4}, {0, 4}, {1, 2}})},
       {},
       {"  H: rank 0 stacks threads 0-1 on 1 core (CPUs 0,4) while 1 core stay idle"}},
      {"one rank stacked on two cores", split,
       {rank_of(0, {{0}, {1}, {4}, {5}, {}})},
       {},
       {"  H: rank 0 stacks threads 0-3 on 2 cores (CPUs 0-1,4-5) while 2 cores stay idle"}},
      {"cores the cgroup does not allow are not idle", host_of({{0, 4}, {1, 5}, {2, 6}, {3, 7}}, {0, 1, 4, 5}),
       {rank_of(0, {{0}, {4}}), rank_of(1, {{1}, {5}})},
       {},
       {}},
      {"a core with one allowed CPU is idle", host_of({{0, 4}, {1, 5}, {2, 6}, {3, 7}}, {0, 4, 6}),
       {rank_of(0, {{0}, {4}})},
       {},
       {"  H: rank 0 stacks threads 0-1 on 1 core (CPUs 0,4) while 1 core stay idle"}},
      {"hybrid: stacked on a two-thread core, single-thread cores idle", hybrid,
       {rank_of(0, {{0}, {1}, {4}}, 6)},
       {},
       {"  H: rank 0 stacks threads 0-1 on 1 core (CPUs 0-1) while 2 cores stay idle"}},
      {"CPUs beyond the topology lie in no core", host_of({{0, 1}, {2, 3}}),
       {rank_of(0, {{4}, {4}}), rank_of(1, {{0}})},
       {},
       {}},
  };
  for (const auto &c : cases) EXPECT_EQ(lines_of(c.topo, c.ranks, c.crowded), c.lines) << c.what;
}

TEST(CoreCheck, FiguresBehindTheLines) {
  const host_topology split = host_of({{0, 4}, {1, 5}, {2, 6}, {3, 7}});
  // Cores {0,4} and {1,5} each hold both ranks on different CPUs, which makes one shared group of
  // two cores and leaves two idle. Rank 5 also has threads 1 and 2 together on CPU 5.
  const std::vector<rank_threads> ranks = {rank_of(3, {{0}, {1}}), rank_of(5, {{4}, {5}, {5}})};
  EXPECT_EQ(idle_cores(split, ranks), 2);
  const auto shared = find_core_shared(split, ranks);
  // An assertion that stops the test, since the next lines index element 0.
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].ranks, (std::vector<int>{3, 5}));
  EXPECT_EQ(shared[0].cores, 2);
  EXPECT_EQ(shared[0].cpus, (std::vector<int>{0, 1, 4, 5}));
  EXPECT_EQ(shared[0].idle_cores, 2);
  // With three threads on CPUs 4 and 5, rank 5 would count as crowded in find_problems; the empty
  // list keeps it in the search here.
  const auto stacked = find_stacked(split, ranks, {});
  ASSERT_EQ(stacked.size(), 1u);
  EXPECT_EQ(stacked[0].rank, 5);
  EXPECT_EQ(stacked[0].thread_numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(stacked[0].cores, 1);
  // CPU 4 is absent because thread 0 is alone on its core, and CPU 1 because no stacked thread may
  // use it.
  EXPECT_EQ(stacked[0].cpus, (std::vector<int>{5}));
  EXPECT_EQ(stacked_line("H", stacked[0]),
            "  H: rank 5 stacks threads 1-2 on 1 core (CPUs 5) while 2 cores stay idle");
}
