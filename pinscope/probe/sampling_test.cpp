/*
 * Runs the thread sampling on real OpenMP teams and checks the records against each other, since
 * the CPUs a thread gets depend on the machine. Two scope guards, teamsize and ompenv, change the
 * team size or the environment variable and put the old state back when they leave scope.
 */
#include "sampling.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets the team size of the following regions for one test.
struct teamsize {
  // This initializer runs before the constructor body, so it holds the size in force before the
  // change.
  int saved = omp_get_max_threads();
  explicit teamsize(int n) { omp_set_num_threads(n); }
  ~teamsize() { omp_set_num_threads(saved); }
};

// Sets or unsets OMP_NUM_THREADS for one test.
struct ompenv {
  std::optional<std::string> saved;
  explicit ompenv(const char *value) {
    // The text is copied because the pointer from getenv may not survive the setenv or unsetenv
    // that follows.
    if (const char *v = getenv("OMP_NUM_THREADS")) saved = v;
    if (value)
      setenv("OMP_NUM_THREADS", value, 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }
  ~ompenv() {
    if (saved)
      setenv("OMP_NUM_THREADS", saved->c_str(), 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }
};

}  // namespace

TEST(OmpNumThreads, TheTextAsTheProcessSeesIt) {
  const struct {
    const char *value, *want;
  } cases[] = {
      {nullptr, "undefined"}, {"", ""}, {"4", "4"}, {"4,2", "4,2"}, {" 3 ", " 3 "}, {"undefined", "undefined"},
  };
  for (const auto &c : cases) {
    // The guard lives for one pass, so the next case starts from the original environment. An
    // empty value must stay distinct from an unset one.
    ompenv env(c.value);
    EXPECT_EQ(omp_num_threads_text(), c.want) << (c.value ? c.value : "unset");
  }
}

TEST(CountTeam, CountsTheDefaultTeam) {
  for (int n : {1, 3, 7}) {
    teamsize team(n);
    EXPECT_EQ(count_team(), n);
  }
}

TEST(SampleTeam, EveryThreadFillsItsOwnRecord) {
  teamsize team(6);
  const std::vector<thread_record> threads = sample_team(6, 3);
  ASSERT_EQ(threads.size(), 6u);
  for (int t = 0; t < 6; ++t) {
    const thread_record &r = threads[t];
    EXPECT_EQ(r.thread, t);
    EXPECT_GE(r.oncpu, 0);
    EXPECT_GE(r.cpus.size, 3);
    EXPECT_TRUE(has_cpu(r.cpus, r.oncpu)) << "thread " << t << " ran on a CPU outside its set";
    EXPECT_EQ(count_cpus(r.cpus), r.ncpus);
  }
}

TEST(SampleTeam, SetsAreSizedByTheHostsCpuCount) {
  teamsize team(2);
  for (const thread_record &r : sample_team(2, 4096)) {
    EXPECT_EQ(r.cpus.size, 4096);
    EXPECT_EQ(count_cpus(r.cpus), r.ncpus);
  }
  // Without a CPU count a set ends at its highest CPU.
  for (const thread_record &r : sample_team(2, 0)) {
    // The set must hold a CPU before back() is called below, which is undefined on an empty
    // vector.
    ASSERT_GT(r.ncpus, 0);
    EXPECT_EQ(r.cpus.size, cpu_members(r.cpus).back() + 1);
  }
}

TEST(SampleTeam, SecondTeamOfAnotherSize) {
  {
    // Larger: threads 2 and 3 have no record and write none.
    teamsize team(4);
    // Four threads run for two records, so this also checks that the result keeps the requested
    // size.
    const std::vector<thread_record> threads = sample_team(2, 8);
    ASSERT_EQ(threads.size(), 2u);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(threads[t].thread, t);
      EXPECT_GE(threads[t].oncpu, 0);
      EXPECT_GE(threads[t].ncpus, 1);
    }
  }
  {
    // Smaller: records 2 to 4 are left as made, 8 CPUs none allowed.
    teamsize team(2);
    const std::vector<thread_record> threads = sample_team(5, 8);
    ASSERT_EQ(threads.size(), 5u);
    for (int t = 0; t < 2; ++t) EXPECT_GE(threads[t].ncpus, 1) << t;
    for (int t = 2; t < 5; ++t) {
      EXPECT_EQ(threads[t].thread, t);
      EXPECT_EQ(threads[t].oncpu, -1);
      EXPECT_EQ(threads[t].ncpus, 0);
      EXPECT_EQ(draw_mask(threads[t].cpus), "........");
    }
  }
}
