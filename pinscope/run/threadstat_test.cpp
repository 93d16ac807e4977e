#include "threadstat.h"

#include <gtest/gtest.h>

namespace {

TEST(RunThreadStat, FieldsAreCountedAfterTheName) {
  std::string fields;
  for (int n = 3; n <= 52; ++n) fields += " " + (n == 3 ? std::string("R") : std::to_string(n == 39 ? 7 : n));
  const struct {
    std::string text;
    int cpu;  // -1: none read
  } cases[] = {
      {"123 (app)" + fields, 7},
      {"123 (a) b (c) d)" + fields, 7},  // a name with blanks and parentheses of its own
      {"123 (app) S 1 2", -1},           // cut short
      {"123 (app) SS" + fields.substr(2), -1},  // a state of two characters
      {"no name at all", -1},
      {"", -1},
  };
  for (const auto &c : cases) {
    const std::optional<thread_stat> got = parse_thread_stat(c.text);
    EXPECT_EQ(got ? got->cpu : -1, c.cpu) << c.text;
    if (got) {
      EXPECT_EQ(got->state, 'R');
      EXPECT_EQ(got->start, 22u);
    }
  }
  // A CPU beyond 2^20, or not a number.
  std::string far = "1 (app)", word = "1 (app)";
  for (int n = 3; n <= 39; ++n) {
    far += n == 39 ? " 1048576" : " 1";
    word += n == 39 ? " 7x" : " 1";
  }
  EXPECT_FALSE(parse_thread_stat(far));
  EXPECT_FALSE(parse_thread_stat(word));
}

}  // namespace
