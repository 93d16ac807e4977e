/*
 * Plans a gather greedily: each round fills its byte budget from the first unfinished member
 * onwards, then the offsets follow from the counts.
 */
#include "pieces.h"

#include <algorithm>

std::vector<gather_round> plan_rounds(const std::vector<std::uint64_t> &sizes, std::uint64_t limit) {
  // A limit of 0 would take nothing and loop forever.
  limit = std::clamp<std::uint64_t>(limit, 1, round_limit);
  std::vector<std::uint64_t> left = sizes;
  std::vector<gather_round> rounds;
  std::size_t first = 0;  // members before it have sent all they have
  while (first < left.size()) {
    if (left[first] == 0) {
      ++first;
      continue;
    }
    gather_round round;
    round.counts.assign(left.size(), 0);
    round.displs.assign(left.size(), 0);
    std::uint64_t budget = limit;
    // Sizes {5, 0, 7} under limit 4 give counts {4, 0, 0}, {1, 0, 3}, {0, 0, 4}.
    for (std::size_t i = first; i < left.size() && budget > 0; ++i) {
      const std::uint64_t take = std::min(left[i], budget);
      round.counts[i] = static_cast<int>(take);
      left[i] -= take;
      budget -= take;
    }
    int offset = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
      round.displs[i] = offset;
      offset += round.counts[i];
    }
    round.total = offset;
    rounds.push_back(std::move(round));
  }
  return rounds;
}
