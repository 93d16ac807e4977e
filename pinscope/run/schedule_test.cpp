/*
 * Runs a sampling of the test's own process through the collectors' words and through real passes,
 * then reads the outcome from its fields and the final JSON. Setting next_ns makes a pass due at
 * once, so nothing here waits out a period.
 */
#include "schedule.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

sampling sampling_of_this_process() {
  sampling w;
  w.s = make_sampler(getpid(), 10);
  return w;
}

TEST(RunSchedule, TakesTheCollectorsWordsAndNothingElse) {
  sampling w = sampling_of_this_process();
  // The other pid need not exist: it is only a key in quiet and a number compared with the sampled
  // one.
  const int self = getpid(), other = self + 1;
  const struct {
    std::string text;
    bool taken;
  } words[] = {
      {"quiet " + std::to_string(self) + " 1", true},
      {"quiet " + std::to_string(other) + " 0", true},  // never below none open
      {"walk " + std::to_string(self) + " 77 0 1 5", true},
      {"walk " + std::to_string(other) + " 78 0 1 5", true},  // another process's: passed over
      {"claim " + std::to_string(self) + " init", false},
      {"quiet 1 1 more", false},
      {"walk 1 2 3", false},
      {"", false},
  };
  for (const auto &word : words) EXPECT_EQ(take_collector_word(w, word.text), word.taken) << word.text;
  EXPECT_EQ(w.quiet[self], 1);
  EXPECT_EQ(w.quiet[other], 0);
  EXPECT_EQ(w.s.walks.count(77), 1u);
  EXPECT_EQ(w.s.walks.count(78), 0u);
  close_sampler(w.s);
}

TEST(RunSchedule, PassesInAQuietWindowAreNotCountedAndTheLastPassEndsSampling) {
  sampling w = sampling_of_this_process();
  const std::string self = std::to_string(getpid());
  ASSERT_TRUE(take_collector_word(w, "quiet " + self + " 1"));
  // Due at once, as next_ns starts at 0; the open window keeps the pass out of times, though
  // passes still counts it.
  sample_if_due(w);
  EXPECT_EQ(w.s.passes, 1);
  EXPECT_TRUE(w.s.times.empty());
  EXPECT_GE(poll_wait(w), 0);
  sample_if_due(w);  // not due yet
  EXPECT_EQ(w.s.passes, 1);
  ASSERT_TRUE(take_collector_word(w, "quiet " + self + " 0"));
  w.next_ns = 0;
  sample_if_due(w);
  EXPECT_EQ(w.s.times.size(), 1u);
  const nlohmann::json got = finish_sampling(w, {{static_cast<int>(gettid()), 0}});
  EXPECT_FALSE(w.on);
  EXPECT_EQ(poll_wait(w), -1);
  // Two of the three passes: the one after the window closed and the last one, made by
  // finish_sampling.
  EXPECT_EQ(got["samples"], 2);
  EXPECT_EQ(got["asked_ms"], 10);
  EXPECT_GE(got["every_ms"].get<int>(), 1);
  sample_if_due(w);  // sampling is over
  EXPECT_EQ(w.s.times.size(), 2u);
}

}  // namespace
