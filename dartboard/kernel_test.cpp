/*
 * Checks how a job's darts are divided over ranks, threads and chunks, and that the hits match
 * fixed counts. The table cases call thread_hits serially for each thread number of a team, once
 * per kernel, so they need no OpenMP team. The count_hits tests run real teams, after setting the
 * default team size that the team_size fixture saves and puts back.
 */
#include "kernel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <tuple>
#include <vector>

#include "qrandom.h"
#include "test_kernels.h"

namespace {

TEST(rank_share, rank_0_takes_the_remainder) {
  EXPECT_EQ(rank_share(0, 1), 2000000);
  EXPECT_EQ(rank_share(0, 3), 666668);
  EXPECT_EQ(rank_share(2, 3), 666666);
  EXPECT_EQ(rank_share(0, 7), 285716);
  EXPECT_EQ(rank_share(6, 7), 285714);
  EXPECT_EQ(rank_share(99, 100), 20000);
  for (int nprocs : {1, 3, 7, 11, 64, 99, 100}) {
    int sum = 0;
    for (int r = 0; r < nprocs; ++r) sum += rank_share(r, nprocs);
    EXPECT_EQ(sum, 2000000) << nprocs << " ranks";
  }
}

TEST(first_seed, thread_plus_rank_stride_plus_one) {
  EXPECT_EQ(first_seed(0, 0), 1);
  EXPECT_EQ(first_seed(2, 3), 300003);
  EXPECT_EQ(first_seed(2, 1), 100003);
  EXPECT_EQ(first_seed(0, 99), 9900001);
}

struct team_case {
  const char* name;
  int rank;
  int nsamples;
  std::vector<int> hits;  // per thread; the team size is the length
};

void PrintTo(const team_case& c, std::ostream* os) { *os << c.name; }

// With 1000000 darts on three threads, thread 0 gets four of the ten chunks (0, 3, 6, 9) and the
// others three, hence its larger count.
const team_case teams[] = {
    {"one_thread", 0, 2000000, {1569776}},
    {"four_threads", 0, 2000000, {392518, 392725, 392866, 392425}},
    {"three_threads_rank_0", 0, 1000000, {314168, 235643, 235854}},
    {"three_threads_rank_1", 1, 1000000, {314310, 235545, 235769}},
    // Seven chunks, the last of 66668 darts.
    {"short_last_chunk", 0, 666668, {523174}},
    {"rank_1_of_3", 1, 666666, {524036}},
    {"rank_2_of_3", 2, 666666, {523387}},
};

class team_counts : public testing::TestWithParam<std::tuple<test_kernel, team_case>> {};

TEST_P(team_counts, each_thread_counts_its_chunks) {
  const test_kernel& k = std::get<0>(GetParam());
  const team_case& c = std::get<1>(GetParam());
  SKIP_UNLESS_RUNS_HERE(k);
  const int nthreads = static_cast<int>(c.hits.size());
  for (int t = 0; t < nthreads; ++t)
    EXPECT_EQ(thread_hits(t, nthreads, c.rank, c.nsamples, k.darts), c.hits[t])
        << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(
    known, team_counts, testing::Combine(testing::ValuesIn(all_kernels), testing::ValuesIn(teams)),
    [](const testing::TestParamInfo<std::tuple<test_kernel, team_case>>& info) {
      // GoogleTest needs unique names of letters, digits and underscores here.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// 300000 darts make chunks 0 to 2, so thread 3 starts past the end; zero darts make no chunk at
// all.
TEST(thread_hits, thread_without_chunk_throws_nothing) {
  EXPECT_EQ(thread_hits(3, 8, 0, 300000, straight_darts), 0);
  EXPECT_EQ(thread_hits(0, 1, 0, 0, straight_darts), 0);
}

// Restores the default team size after a test that changes it.
class team_size : public testing::Test {
 protected:
  void SetUp() override { saved_ = omp_get_max_threads(); }
  void TearDown() override { omp_set_num_threads(saved_); }
  int saved_ = 1;
};

TEST_F(team_size, count_hits_adds_the_team_sum_to_total) {
  omp_set_num_threads(4);
  int total = 1000;
  // 1570534 is the sum of the four_threads row; the initial 1000 shows that the reduction adds to
  // total instead of overwriting it.
  count_hits(0, 2000000, total);
  EXPECT_EQ(total, 1000 + 1570534);
}

TEST_F(team_size, count_hits_with_more_threads_than_chunks) {
  omp_set_num_threads(8);
  int total = 0;
  count_hits(2, 250000, total);  // three chunks: threads 3 to 7 throw nothing
  int expected = 0;
  // The serial kernel gives the expected sum, so this also compares best_darts with it.
  for (int t = 0; t < 3; ++t) expected += thread_hits(t, 8, 2, 250000, straight_darts);
  EXPECT_GT(expected, 0);
  EXPECT_EQ(total, expected);
}

}  // namespace
