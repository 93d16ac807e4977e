/*
 * Checks the functions of sampling.h against real OpenMP teams on whichever machine runs them.
 * Which CPUs the threads land on can't be known beforehand, so the assertions on them compare the
 * fields of a record with each other. Two guard types change settings that outlive a test, the
 * team size and OMP_NUM_THREADS, and put them back on leaving scope, so one case doesn't affect
 * the next.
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
  // Member initializers run before the constructor body, so this holds the size in force before
  // omp_set_num_threads changes it.
  int saved = omp_get_max_threads();
  explicit teamsize(int n) { omp_set_num_threads(n); }
  ~teamsize() { omp_set_num_threads(saved); }
};

// Sets or unsets OMP_NUM_THREADS for one test.
struct ompenv {
  std::optional<std::string> saved;
  explicit ompenv(const char *value) {
    // Copied into a string at once, because a later setenv or unsetenv may invalidate the pointer
    // from getenv. If the variable was unset, saved stays without a value and the destructor
    // unsets it again, which differs from restoring "".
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
  std::vector<threadinfo> threads(6);
  int maxmasklen = 0;
  sample_team(threads, 3, 0, {}, maxmasklen);
  std::size_t longest = 0;
  for (int t = 0; t < 6; ++t) {
    const threadinfo &r = threads[t];
    EXPECT_EQ(r.thread, t);
    EXPECT_GE(r.oncpu, 0);
    ASSERT_GE(r.mask.size(), 3u);
    // The cast turns an oncpu of -1 into a huge value, so this ASSERT ends the test before
    // r.mask[r.oncpu] could read out of range.
    ASSERT_LT(static_cast<std::size_t>(r.oncpu), r.mask.size());
    EXPECT_EQ(r.mask[r.oncpu], '1') << "thread " << t << " ran on a CPU outside its mask";
    EXPECT_EQ(static_cast<int>(std::count(r.mask.begin(), r.mask.end(), '1')), r.ncpus);
    longest = std::max(longest, r.mask.size());
  }
  EXPECT_EQ(maxmasklen, static_cast<int>(longest));

  // maxmasklen is only ever raised.
  maxmasklen = 5000;
  sample_team(threads, 3, 0, {}, maxmasklen);
  EXPECT_EQ(maxmasklen, 5000);
}

TEST(SampleTeam, NumaDisplayDrawsTheMapsNodes) {
  teamsize team(2);
  std::vector<threadinfo> threads(2);
  const std::vector<int> map(4096, 17);
  int maxmasklen = 0;
  sample_team(threads, 4096, 1, map, maxmasklen);
  for (const threadinfo &r : threads) {
    EXPECT_EQ(r.mask.size(), 4096u);
    // With the next line this leaves room for no third character: a thread allowed 2 CPUs must
    // show 2 "A" and 4094 ".".
    EXPECT_EQ(std::count(r.mask.begin(), r.mask.end(), 'A'), r.ncpus);
    EXPECT_EQ(std::count(r.mask.begin(), r.mask.end(), '.'), 4096 - r.ncpus);
  }
  EXPECT_EQ(maxmasklen, 4096);
}

TEST(SampleTeam, SecondTeamOfAnotherSize) {
  {
    // Larger: threads 2 and 3 have no record and write none.
    teamsize team(4);
    std::vector<threadinfo> threads(2);
    int maxmasklen = 0;
    sample_team(threads, 8, 0, {}, maxmasklen);
    ASSERT_EQ(threads.size(), 2u);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(threads[t].thread, t);
      EXPECT_GE(threads[t].oncpu, 0);
      EXPECT_GE(threads[t].ncpus, 1);
    }
  }
  {
    // Smaller: records 2 to 4 are left as made, numcpus "." each.
    teamsize team(2);
    // Starting from junk shows that sample_team resets even the records no thread reaches.
    std::vector<threadinfo> threads(5, threadinfo{9, 9, 9, "junk"});
    int maxmasklen = 0;
    sample_team(threads, 8, 0, {}, maxmasklen);
    for (int t = 0; t < 2; ++t) EXPECT_GE(threads[t].ncpus, 1) << t;
    for (int t = 2; t < 5; ++t) {
      EXPECT_EQ(threads[t].thread, t);
      EXPECT_EQ(threads[t].oncpu, -1);
      EXPECT_EQ(threads[t].ncpus, 0);
      EXPECT_EQ(threads[t].mask, "........");
    }
    EXPECT_GE(maxmasklen, 8);
  }
}
