#include "qrandom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

struct step_case {
  std::int32_t before;
  std::int32_t after;
  double value;
};

void PrintTo(const step_case& c, std::ostream* os) { *os << c.before; }

// Known steps; the values are compared bit for bit.
const step_case steps[] = {
    {1, 1203330336, 0.5636511392846001},
    {1203330336, 822567122, 0.3852981027591701},
    {0, 328592863, 0.1539159581120529},
    // A product formed in 32 bits gets the largest state wrong.
    {2134884952, 1588740343, 0.7441807769395057},
    // Reaches the largest state, and so the largest value.
    {733962822, 2134884952, 0.9999999995315907},
    {1295665445, 0, 0.0},
    // Here dividing by the modulus would give 0.7525066635288613.
    {717410213, 1606515153, 0.7525066635288614},
};

class qrandom_steps : public testing::TestWithParam<step_case> {};

TEST_P(qrandom_steps, sets_state_and_returns_scaled_state) {
  const step_case& c = GetParam();
  std::int32_t iseed = c.before;
  EXPECT_EQ(qrandom(iseed), c.value);
  EXPECT_EQ(iseed, c.after);
}

INSTANTIATE_TEST_SUITE_P(vectors, qrandom_steps, testing::ValuesIn(steps),
                         [](const testing::TestParamInfo<step_case>& info) {
                           return "from_" + std::to_string(info.param.before);
                         });

TEST(qrandom, scale_is_nearest_double_to_reciprocal_of_modulus) {
  EXPECT_EQ(qrandom_scale(), 1.0 / static_cast<double>(qrandom_modulus));
  EXPECT_EQ(qrandom_scale(), 4.684093157314037e-10);
}

TEST(qrandom, negative_state_writes_one_line_and_exits_with_status_0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);  // the message goes to stdout; let the death test see it
        std::int32_t iseed = -1;
        qrandom(iseed);
        std::fputs("returned\n", stderr);
      },
      testing::ExitedWithCode(0), "^dart1: qrandom:  iseed is negative!!!!\n$");
}

std::int32_t steps_of(std::int32_t s, int k) {
  for (int i = 0; i < k; ++i) s = qrandom_next(s);
  return s;
}

TEST(jump_of, zero_and_one_step) {
  EXPECT_EQ(jump_of(0).a, 1u);
  EXPECT_EQ(jump_of(0).c, 0u);
  EXPECT_EQ(jump_of(1).a, static_cast<std::uint32_t>(qrandom_multiplier));
  EXPECT_EQ(jump_of(1).c, static_cast<std::uint32_t>(qrandom_increment));
}

TEST(jump_of, equals_that_many_steps) {
  for (int k : {2, 3, 16, 31, 32, 64, 1000, 200001})
    for (std::int32_t s : {0, 1, 300003, qrandom_max_state - 1, qrandom_max_state})
      EXPECT_EQ(jump_state(s, jump_of(k)), steps_of(s, k)) << k << " steps from " << s;
}

}  // namespace
