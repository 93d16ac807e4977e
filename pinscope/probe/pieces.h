// Cutting a gather of byte strings into rounds whose counts and offsets
// fit an int, as MPI_Gatherv takes them, however large the strings are.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

// The most bytes one round of a gather moves: what an int count can say.
constexpr std::uint64_t round_limit = INT_MAX;

// One round: counts[i] bytes from member i, the next of its string, and
// their offsets in the round's buffer (displs[i], the sum of the counts
// before it); total is their sum.
struct gather_round {
  std::vector<int> counts;
  std::vector<int> displs;
  int total = 0;
};

// The rounds that move strings of sizes[i] bytes from each member i, in
// member order and each string front to back: every round but the last
// moves exactly limit bytes (1 <= limit <= round_limit), so no count,
// offset or total passes limit, and the rounds' counts of member i add up
// to sizes[i]. No round when every size is 0. Every member that knows the
// sizes computes the same rounds.
std::vector<gather_round> plan_rounds(const std::vector<std::uint64_t> &sizes,
                                      std::uint64_t limit = round_limit);
