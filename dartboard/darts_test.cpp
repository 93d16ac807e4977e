#include "darts.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(straight_darts, leaves_state_after_last_draw) {
  std::int32_t iseed = 1;
  straight_darts(iseed, 1);
  EXPECT_EQ(iseed, 822567122);  // two draws: x then y
}

}  // namespace
