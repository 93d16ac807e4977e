/*
 * Checks affinity sets from three sides: mask_set on hand-made sets with known pictures,
 * query_affinity on a process id that can't exist, and getaffinity on live threads. The live tests
 * take their expectations from allowed_cpus, which asks the C library separately, so they adapt to
 * whatever CPUs the test run is given.
 */
#include "affinity.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "probes.h"

namespace {

cpubits set_of(const std::vector<int> &cpus) {
  cpubits set;
  for (int c : cpus) set[c] = true;
  return set;
}

// The CPUs the calling thread may run on, by the C library's own set.
std::vector<int> allowed_cpus() {
  // A plain cpu_set_t has a fixed size; the allocated one, with the _S macros, covers all
  // max_cpus, so both readers see the same range.
  cpu_set_t *set = CPU_ALLOC(max_cpus);
  const std::size_t size = CPU_ALLOC_SIZE(max_cpus);
  CPU_ZERO_S(size, set);
  sched_getaffinity(0, size, set);
  std::vector<int> cpus;
  for (int c = 0; c < max_cpus; ++c)
    if (CPU_ISSET_S(c, size, set)) cpus.push_back(c);
  CPU_FREE(set);
  return cpus;
}

}  // namespace

TEST(MaskSet, Cases) {
  // Fill as the sampling step asks for it: on exactly when numcpus is not 0.
  const std::vector<int> node0(8, 0);
  // A node is drawn as the character '0' + node: 10 gives ':', 17 'A', 63 'o', 11 ';', and -1 the
  // '/' just below '0'. The entries left at -1 give CPUs 2 and 9 their '/' in the node characters
  // case.
  std::vector<int> map20(20, -1);
  map20[3] = 10;
  map20[4] = 17;
  map20[5] = 63;
  map20[6] = 1;
  map20[7] = 11;
  const struct {
    const char *what;
    std::vector<int> cpus;
    int numcpus, show_numa;
    std::vector<int> map;
    std::string mask;
    int ncpus;
  } cases[] = {
      {"CPU 2", {2}, 8, 0, {}, "..1.....", 1},
      {"CPUs 0 to 3", {0, 1, 2, 3}, 8, 0, {}, "1111....", 4},
      {"CPUs 0 to 3 on node 0", {0, 1, 2, 3}, 8, 1, node0, "0000....", 4},
      {"all 3 CPUs", {0, 1, 2}, 3, 0, {}, "111", 3},
      {"CPUs 0 and 2, no fill", {0, 2}, 0, 0, {}, "1.1", 2},
      {"CPU 5 beyond the fill", {5}, 4, 0, {}, ".....1", 1},
      {"empty set, fill", {}, 8, 0, {}, "........", 0},
      {"empty set, no fill", {}, 0, 0, {}, "", 0},
      {"all of 8", {0, 1, 2, 3, 4, 5, 6, 7}, 8, 0, {}, "11111111", 8},
      {"node characters", {2, 3, 4, 5, 6, 7, 9}, 20, 1, map20, "../:Ao1;./..........", 7},
      {"NUMA display off ignores the map", {3, 4}, 20, 0, map20, "...11...............", 2},
      // A CPU beyond the map (numcpus 0 while node maps exist) has no node.
      {"no entry in the map", {0, 2}, 0, 1, {}, "/./", 2},
      {"beyond a short map", {1, 9}, 8, 1, node0, ".0......./", 2},
  };
  for (const auto &c : cases) {
    // The fill length is numcpus itself, so numcpus 0 means a mask that ends at the highest CPU of
    // the set.
    const cpuset set = mask_set(set_of(c.cpus), c.numcpus != 0, c.numcpus);
    EXPECT_EQ(draw_mask(set, c.show_numa ? &c.map : nullptr), c.mask) << c.what;
    EXPECT_EQ(count_cpus(set), c.ncpus) << c.what;
  }
}

// The top bit must survive both ways: unfilled, and with a fill of 128 that is shorter than the
// set and so changes nothing.
TEST(MaskSet, HighestCpu4095) {
  EXPECT_EQ(draw_mask(mask_set(set_of({4095}), false, 0)), std::string(4095, '.') + "1");
  EXPECT_EQ(draw_mask(mask_set(set_of({0, 4095}), true, 128)), "1" + std::string(4094, '.') + "1");
  cpubits all;
  all.set();
  const cpuset set = mask_set(all, true, 8);
  EXPECT_EQ(draw_mask(set), std::string(4096, '1'));
  EXPECT_EQ(count_cpus(set), 4096);
}

TEST(QueryAffinity, FailureIsReportedAndGivesTheEmptySet) {
  testing::internal::CaptureStderr();
  const cpubits set = query_affinity(-1);  // no such process
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(set.none());
  EXPECT_EQ(err, std::string("main sched_getaffinity: ") + std::strerror(ESRCH) + "\n");
}

TEST(GetAffinity, ThreadPinnedToOneCpu) {
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  // Each allowed CPU in turn (at most a few), on a thread of its own.
  for (std::size_t i = 0; i < cpus.size() && i < 4; ++i) {
    // Counts down from the highest allowed CPU, so that long masks are tried first.
    const int cpu = cpus[cpus.size() - 1 - i];
    std::string mask;
    // Neither start value can pass the checks below, so a thread that fails to pin itself and
    // returns early fails the test.
    int ncpus = -1, oncpu = -2;
    std::thread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) return;
      oncpu = getlastcpu();
      const cpuset set = getaffinity(true, 2);
      mask = draw_mask(set);
      ncpus = count_cpus(set);
    }).join();
    // The fill of 2 matters for CPU 0 only, which gives "1."; CPU 5 gives ".....1", already wider.
    std::string want(std::max(cpu + 1, 2), '.');
    want[cpu] = '1';
    EXPECT_EQ(mask, want) << "CPU " << cpu;
    EXPECT_EQ(ncpus, 1);
    EXPECT_EQ(oncpu, cpu);
  }
}

TEST(GetAffinity, WholeSetOfTheCallingThread) {
  const std::vector<int> cpus = allowed_cpus();
  const cpuset set = getaffinity(false, 0);
  const std::string mask = draw_mask(set);
  EXPECT_EQ(count_cpus(set), static_cast<int>(cpus.size()));
  // allowed_cpus lists CPUs in ascending order, so the last one sets the width of an unfilled
  // mask.
  ASSERT_EQ(mask.size(), static_cast<std::size_t>(cpus.back() + 1));
  std::vector<int> shown;
  for (std::size_t c = 0; c < mask.size(); ++c)
    if (mask[c] == '1') shown.push_back(static_cast<int>(c));
  EXPECT_EQ(shown, cpus);
}
