#include "lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <unistd.h>

#include "lane_blocks.h"
#include "qrandom.h"
#include "test_kernels.h"

namespace {

// Near d = 1 the plain sum and the fused one can fall on different sides.
TEST(hit_test, agrees_with_fma_next_to_one) {
  int differ = 0;
  for (double y = 0.001; y < 1.0; y += 0.0137) {
    const double rest = 1.0 - y * y;
    double xx = rest;
    for (int k = 0; k < 12; ++k) xx = std::nextafter(xx, 0.0);
    for (int k = 0; k < 24; ++k, xx = std::nextafter(xx, 2.0)) {
      const bool fused = std::fma(y, y, xx) < 1.0;
      EXPECT_EQ(hit_test(y, xx), fused) << "y " << y << " xx " << xx;
      differ += ((y * y + xx) < 1.0) != fused;
    }
  }
  EXPECT_GT(differ, 0);  // the cases above do reach the fallback
}

// Seeds that start the generator at its edges: 0, the largest states, the
// state before the largest and the state before 0.
const std::int32_t edge_seeds[] = {0,         1,          2,          300003,    2134884951,
                                   qrandom_max_state, 733962822, 1295665445};

// Short runs: empty, below one block, block edges of every variant
// (4, 16 and 32 darts), a chunk and a chunk with a tail.
const int run_lengths[] = {0,  1,  2,  3,  4,  5,   7,    8,    9,    15,   16,    17,
                           31, 32, 33, 63, 64, 65, 100, 1000, 4095, 4096, 4097, 100000, 100013};

class kernel_vs_straight
    : public testing::TestWithParam<std::tuple<test_kernel, std::int32_t>> {};

TEST_P(kernel_vs_straight, same_hits_and_final_state) {
  const test_kernel& k = std::get<0>(GetParam());
  SKIP_UNLESS_RUNS_HERE(k);
  const std::int32_t seed = std::get<1>(GetParam());
  for (int n : run_lengths) {
    std::int32_t ref = seed, got = seed;
    const int ref_hits = straight_darts(ref, n);
    EXPECT_EQ(k.darts(got, n), ref_hits) << n << " darts from " << seed;
    EXPECT_EQ(got, ref) << "state after " << n << " darts from " << seed;
  }
}

// Runs that follow one another carry the state on, as a thread's chunks do.
TEST_P(kernel_vs_straight, consecutive_runs_continue_the_stream) {
  const test_kernel& k = std::get<0>(GetParam());
  SKIP_UNLESS_RUNS_HERE(k);
  std::int32_t ref = std::get<1>(GetParam()), got = ref;
  int ref_hits = 0, hits = 0;
  for (int n : {37, 100000, 5, 66668}) {
    ref_hits += straight_darts(ref, n);
    hits += k.darts(got, n);
  }
  EXPECT_EQ(hits, ref_hits);
  EXPECT_EQ(got, ref);
}

INSTANTIATE_TEST_SUITE_P(
    seeds, kernel_vs_straight,
    testing::Combine(testing::ValuesIn(all_kernels), testing::ValuesIn(edge_seeds)),
    [](const testing::TestParamInfo<std::tuple<test_kernel, std::int32_t>>& info) {
      return std::string(std::get<0>(info.param).name) + "_from_" +
             std::to_string(std::get<1>(info.param));
    });

class kernel_stop : public testing::TestWithParam<test_kernel> {};

// A negative state stops every kernel as it stops qrandom.
TEST_P(kernel_stop, negative_state_writes_one_line_and_exits_with_status_0) {
  SKIP_UNLESS_RUNS_HERE(GetParam());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        std::int32_t iseed = -5;
        GetParam().darts(iseed, 1000);
        std::fputs("returned\n", stderr);
      },
      testing::ExitedWithCode(0), "^dart1: qrandom:  iseed is negative!!!!\n$");
}

INSTANTIATE_TEST_SUITE_P(all, kernel_stop, testing::ValuesIn(all_kernels),
                         [](const testing::TestParamInfo<test_kernel>& info) {
                           return std::string(info.param.name);
                         });

// Darts right at the circle, where x * x + y * y rounded twice is not below
// 1 but the exact sum of y * y and the rounded x * x is: only the fused
// hit test counts them. Each is followed by the dart with y one greater,
// just outside; then darts clearly inside and outside.
struct dart_states {
  std::uint32_t x, y;
};

const dart_states circle_darts[] = {
    {1022265518, 1874221698}, {1022265518, 1874221699}, {1075147048, 1844394911},
    {1075147048, 1844394912}, {1115349801, 1820364959}, {1115349801, 1820364960},
    {1147887737, 1800024307}, {1147887737, 1800024308}, {1157052176, 1794147158},
    {1157052176, 1794147159}, {1163769372, 1789797366}, {1163769372, 1789797367},
    {1252438764, 1728910323}, {1252438764, 1728910324}, {1324052854, 1674699317},
    {1324052854, 1674699318}, {1403999618, 1608265785}, {1403999618, 1608265786},
    {1419994804, 1594160757}, {1419994804, 1594160758}, {1420440476, 1593763664},
    {1420440476, 1593763665}, {1483635780, 1535108672}, {1483635780, 1535108673},
    {0, 0},                   {qrandom_max_state, 0}, {0, qrandom_max_state},
    {qrandom_max_state, 1},   {qrandom_max_state, qrandom_max_state},
    {1000000000, 1000000000}, {1500000000, 1600000000}, {2000000000, 2000000000},
};
constexpr int ncircle = sizeof circle_darts / sizeof circle_darts[0];
static_assert(ncircle % avx512_lanes == 0, "whole blocks of every lane kernel");

class lane_block : public testing::TestWithParam<test_lane_kernel> {};

// Every dart through every lane: the darts rotate through the blocks.
TEST_P(lane_block, counts_darts_at_the_circle_as_the_fused_hit_test) {
  const test_lane_kernel& k = GetParam();
  SKIP_UNLESS_RUNS_HERE(k);
  const double scale = qrandom_scale();
  int fused = 0, plain = 0;
  for (const dart_states& d : circle_darts) {
    const double x = d.x * scale, y = d.y * scale, xx = x * x;
    fused += std::fma(y, y, xx) < 1.0;
    plain += y * y + xx < 1.0;  // -ffp-contract=off
  }
  ASSERT_NE(fused, plain);  // the darts do tell the two apart
  for (int shift = 0; shift < ncircle; ++shift) {
    std::uint32_t x[ncircle], y[ncircle];
    for (int i = 0; i < ncircle; ++i) {
      x[i] = circle_darts[(i + shift) % ncircle].x;
      y[i] = circle_darts[(i + shift) % ncircle].y;
    }
    int hits = 0;
    for (int b = 0; b < ncircle; b += k.lanes) hits += k.block_hits(x + b, y + b);
    EXPECT_EQ(hits, fused) << "darts shifted by " << shift;
  }
}

INSTANTIATE_TEST_SUITE_P(all, lane_block, testing::ValuesIn(lane_kernels),
                         [](const testing::TestParamInfo<test_lane_kernel>& info) {
                           return std::string(info.param.name);
                         });

TEST(best_darts, picks_the_widest_variant_this_cpu_runs) {
  const dart_kernel best = best_darts();
  if (cpu_has_avx512())
    EXPECT_STREQ(kernel_name(best), "avx512");
  else if (cpu_has_avx2())
    EXPECT_STREQ(kernel_name(best), "avx2");
  else
    EXPECT_STREQ(kernel_name(best), "portable");
}

}  // namespace
