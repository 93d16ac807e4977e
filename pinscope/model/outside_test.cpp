#include "outside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table.h"
#include "testio.h"
#include "testjob.h"
#include "testtopo.h"

namespace {

std::vector<int> sizes_of(const report &rep, int r) {
  std::vector<int> sizes;
  for (const thread_record &t : rep.ranks[r].threads) sizes.push_back(t.cpus.size);
  return sizes;
}

}  // namespace

// Ranks of one host sized their sets by what each saw (a CPU count of 4,
// and CPUs beyond it allowed): every set of the host takes the widest, the
// other host keeps its own.
TEST(OutsideCpus, EveryMaskOfAHostIsOneWidth) {
  report rep = make_job({{"a", {"1...", "..1."}},
                         {"b", {"1."}},
                         {"a", {".....1"}},
                         {"a", {"......11"}}});
  fit_host_masks(rep);
  EXPECT_EQ(sizes_of(rep, 0), (std::vector<int>{8, 8}));
  EXPECT_EQ(sizes_of(rep, 1), (std::vector<int>{2}));
  EXPECT_EQ(sizes_of(rep, 2), (std::vector<int>{8}));
  EXPECT_EQ(sizes_of(rep, 3), (std::vector<int>{8}));
  EXPECT_EQ(cpu_members(rep.ranks[0].threads[1].cpus), (std::vector<int>{2}));
  EXPECT_EQ(cpu_members(rep.ranks[3].threads[0].cpus), (std::vector<int>{6, 7}));
  options opts;
  opts.verbose = 1;
  const std::string table = printed([&](std::FILE *out) { print_binding_table(out, rep, opts); });
  for (const char *row : {"1.......\n", "..1.....\n", "1.\n", ".....1..\n", "......11\n"})
    EXPECT_NE(table.find(row), std::string::npos) << row << " in\n" << table;
}

// A dump of 4 CPUs replayed where ranks also run on CPUs 4-6; a host whose
// topology was not read tells nothing.
TEST(OutsideCpus, RanksBeyondTheTopologyAreTold) {
  report rep = make_job({{"a", {"1..."}},
                         {"a", {"....11"}},
                         {"b", {"......1"}},
                         {"a", {"1.....", "...1..1"}},
                         {"c", {"1.1"}}});
  rep.hosts[0].topology = host_of({{0, 1}, {2, 3}});
  rep.hosts[1].topology_error = "hwloc found no Linux topology";
  rep.hosts[2].topology = host_of({{0, 1}, {2, 3}});
  const std::vector<std::vector<int>> want = {{}, {4, 5}, {}, {6}, {}};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(rank_outside_cpus(rep, r), want[r]) << "rank " << r;
  mark_outside_cpus(rep);
  EXPECT_EQ(rep.hosts[0].outside_cpus, (std::vector<int>{4, 5, 6}));
  EXPECT_TRUE(rep.hosts[1].outside_cpus.empty());
  EXPECT_TRUE(rep.hosts[2].outside_cpus.empty());
  EXPECT_EQ(outside_messages(rep, "/dumps/n7"),
            (std::vector<std::string>{
                "pinscope: a: rank 1 runs on CPUs 4-5 outside the CPUs of -sysroot /dumps/n7 (0-3)",
                "pinscope: a: rank 3 runs on CPU 6 outside the CPUs of -sysroot /dumps/n7 (0-3)"}));
  EXPECT_EQ(outside_messages(rep, "").front(),
            "pinscope: a: rank 1 runs on CPUs 4-5 outside the CPUs of its topology (0-3)");
}

// pinscope-run's other threads take part both ways: a wider set of one
// widens the host's OpenMP threads, and they are widened to the host's width.
TEST(OutsideCpus, OtherThreadsAreOfTheHostsWidth) {
  report rep = make_job({{"a", {"1..."}}, {"a", {"1..."}}, {"b", {"1."}}});
  rep.ranks[0].other_threads.push_back({0, 0, 1, cpuset_from_mask("......1")});
  rep.ranks[2].other_threads.push_back({0, 0, 1, cpuset_from_mask("1")});
  fit_host_masks(rep);
  EXPECT_EQ(sizes_of(rep, 0), std::vector<int>{7});
  EXPECT_EQ(sizes_of(rep, 1), std::vector<int>{7});
  EXPECT_EQ(rep.ranks[0].other_threads[0].cpus.size, 7);
  EXPECT_EQ(rep.ranks[2].other_threads[0].cpus.size, 2);
  EXPECT_EQ(cpu_members(rep.ranks[2].other_threads[0].cpus), std::vector<int>{0});
}
