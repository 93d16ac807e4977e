/*
 * Checks the round planner on small cases worked by hand and on sizes around the int limit. Only
 * the sizes are passed in, so gigabytes of traffic are planned without allocating such strings.
 * The helper moved checks every round's shape and returns the bytes taken from each member, which
 * must equal the sizes asked for.
 */
#include "pieces.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// What the rounds move of each member, added up, after checking that no
// count, offset or total passes limit and that offsets are the counts'
// running sum.
std::vector<std::uint64_t> moved(const std::vector<gather_round> &rounds, std::size_t members,
                                 std::uint64_t limit) {
  std::vector<std::uint64_t> sums(members, 0);
  for (const gather_round &r : rounds) {
    EXPECT_EQ(r.counts.size(), members);
    EXPECT_EQ(r.displs.size(), members);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < members; ++i) {
      EXPECT_GE(r.counts[i], 0);
      EXPECT_EQ(static_cast<std::uint64_t>(r.displs[i]), offset);
      offset += static_cast<std::uint64_t>(r.counts[i]);
      sums[i] += static_cast<std::uint64_t>(r.counts[i]);
    }
    EXPECT_EQ(static_cast<std::uint64_t>(r.total), offset);
    EXPECT_LE(offset, limit);
    // A round that moves nothing would be a wasted gather, so each must carry at least one byte.
    EXPECT_GT(offset, 0u);
  }
  return sums;
}

}  // namespace

TEST(PlanRounds, SmallLimitCutsStringsInOrder) {
  const std::vector<gather_round> rounds = plan_rounds({5, 0, 7}, 4);
  ASSERT_EQ(rounds.size(), 3u);
  EXPECT_EQ(rounds[0].counts, (std::vector<int>{4, 0, 0}));
  EXPECT_EQ(rounds[1].counts, (std::vector<int>{1, 0, 3}));
  // Member 1 sends nothing but still gets an offset, the same 1 as member 2, since its count adds
  // 0.
  EXPECT_EQ(rounds[1].displs, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(rounds[2].counts, (std::vector<int>{0, 0, 4}));
}

TEST(PlanRounds, EverySizeMovedWithinTheLimit) {
  const std::uint64_t gib = 1ull << 30;
  const struct {
    std::vector<std::uint64_t> sizes;
    std::uint64_t limit;
    std::size_t rounds;
  } cases[] = {
      {{}, round_limit, 0},
      {{0, 0}, round_limit, 0},
      {{1}, round_limit, 1},
      {{3, 3, 3}, 3, 3},
      // Near the int limit: the total passes 2 GiB by one byte, two strings
      // of exactly INT_MAX, and 100,000 ranks' records of 21 KB each.
      {{gib, gib}, round_limit, 2},
      {{round_limit, round_limit}, round_limit, 2},
      {{round_limit - 1, 2, round_limit}, round_limit, 3},
      {{5 * gib}, round_limit, 3},
      {std::vector<std::uint64_t>(100000, 20 * 1024), round_limit, 1},
      {std::vector<std::uint64_t>(100000, 21 * 1024), round_limit, 2},
  };
  for (const auto &c : cases) {
    const std::vector<gather_round> rounds = plan_rounds(c.sizes, c.limit);
    EXPECT_EQ(rounds.size(), c.rounds);
    EXPECT_EQ(moved(rounds, c.sizes.size(), c.limit), c.sizes);
    const std::uint64_t total = std::accumulate(c.sizes.begin(), c.sizes.end(), std::uint64_t{0});
    // The total divided by the limit, rounded up: 100,000 strings of 21 KB are 2,150,400,000
    // bytes, just over INT_MAX, hence 2 rounds.
    EXPECT_EQ(rounds.size(), (total + c.limit - 1) / c.limit);
  }
}

TEST(PlanRounds, LimitOutOfRangeIsClamped) {
  // Limit 0 is raised to 1, so 3 bytes need 3 rounds.
  EXPECT_EQ(plan_rounds({3}, 0).size(), 3u);
  // The limit drops to round_limit, leaving one byte for a second round.
  const std::vector<gather_round> rounds = plan_rounds({round_limit + 1}, round_limit * 4);
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[0].counts[0], INT_MAX);
}
