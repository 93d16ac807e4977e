/*
 * Checks the CPU sets through their text form and their members, with the cases placed where a
 * 64-bit word ends, where the set's width ends and where a node has no digit.
 */
#include "cpuset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Cpuset, FromMaskAndBack) {
  // The NUL case gives its length, 5, as the string would otherwise end at the NUL; its literal is
  // in two pieces so that "\0" does not swallow the digits after it.
  const struct {
    const char *what;
    std::string mask;
    std::vector<int> cpus;
    std::string drawn;  // as draw_mask gives it back
  } cases[] = {
      {"empty", "", {}, ""},
      {"none allowed", "....", {}, "...."},
      {"plain", "1.11", {0, 2, 3}, "1.11"},
      {"node characters count as allowed", "0:/A.", {0, 1, 2, 3}, "1111."},
      {"a word boundary", std::string(63, '.') + "11", {63, 64}, std::string(63, '.') + "11"},
      {"a NUL ends the text", std::string("1.\0" "11", 5), {0}, "1."},
  };
  for (const auto &c : cases) {
    const cpuset set = cpuset_from_mask(c.mask);
    EXPECT_EQ(cpu_members(set), c.cpus) << c.what;
    EXPECT_EQ(count_cpus(set), static_cast<int>(c.cpus.size())) << c.what;
    EXPECT_EQ(draw_mask(set), c.drawn) << c.what;
  }
}

TEST(Cpuset, MembersAndEquality) {
  // A width of 130 takes three words, and CPUs 0, 64 and 129 put one member in each.
  cpuset set = make_cpuset(130);
  for (int c : {0, 64, 129}) add_cpu(set, c);
  EXPECT_TRUE(has_cpu(set, 129));
  EXPECT_FALSE(has_cpu(set, 128));
  EXPECT_FALSE(has_cpu(set, 130));
  EXPECT_FALSE(has_cpu(set, -1));
  EXPECT_EQ(set, cpuset_from_mask(draw_mask(set)));
  // Sets of other sizes differ even with the same members.
  cpuset wider = make_cpuset(131);
  for (int c : {0, 64, 129}) add_cpu(wider, c);
  EXPECT_NE(set, wider);
  EXPECT_EQ(make_cpuset(-3).size, 0);
}

TEST(Cpuset, DrawsNodeCharacters) {
  // '0' + 17 is 'A' and '0' + 63 is 'o'. CPU 4 has node -1 and CPU 5 lies past the map, so both
  // draw '/'.
  const std::vector<int> map = {0, 10, 17, 63, -1};
  EXPECT_EQ(draw_mask(cpuset_from_mask("111111."), &map), "0:Ao//.");
}
