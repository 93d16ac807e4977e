#include "liveread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

TEST(RunLiveRead, LastCpuIsField39AfterTheName) {
  std::string fields;
  for (int n = 3; n <= 52; ++n) fields += " " + std::to_string(n == 39 ? 7 : n);
  EXPECT_EQ(stat_last_cpu("123 (app)" + fields), 7);
  // A name with blanks and parentheses of its own.
  EXPECT_EQ(stat_last_cpu("123 (a) b (c) d)" + fields), 7);
  EXPECT_EQ(stat_last_cpu("123 (app) S 1 2"), -1);
  EXPECT_EQ(stat_last_cpu("no name at all"), -1);
  EXPECT_EQ(stat_last_cpu(""), -1);
}

TEST(RunLiveRead, ReadsAThreadOfALiveProcess) {
  const int tid = static_cast<int>(gettid());
  const std::vector<outside_thread> got = read_threads(getpid(), {tid, 0x3fffffff});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].cpus);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(static_cast<int>(got[0].cpus->size()), CPU_COUNT(&set));
  for (int c : *got[0].cpus) EXPECT_TRUE(CPU_ISSET(c, &set)) << c;
  EXPECT_GE(got[0].last_cpu, 0);
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(got[0].name, name);
  // A thread that is not there.
  EXPECT_FALSE(got[1].cpus);
  EXPECT_EQ(got[1].last_cpu, -1);
  EXPECT_EQ(got[1].name, "");
  EXPECT_EQ(own_cpus(), *got[0].cpus);
}

}  // namespace
