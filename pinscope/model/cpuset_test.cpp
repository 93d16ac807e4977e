/*
 * Checks CPU sets mostly through their mask texts: a case is written as a mask, turned into a set,
 * and the result is drawn and compared as text, so a wrong width fails as well as a wrong member.
 * The cases lean on the places where word arithmetic can slip, such as CPUs 63 and 64, sets of
 * different word counts, and empty sets.
 */
#include "cpuset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Cpuset, FromMaskAndBack) {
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
  // The drawn text can differ from the input: node characters come back as "1", and what follows a
  // NUL is gone.
  for (const auto &c : cases) {
    const cpuset set = cpuset_from_mask(c.mask);
    EXPECT_EQ(cpu_members(set), c.cpus) << c.what;
    EXPECT_EQ(count_cpus(set), static_cast<int>(c.cpus.size())) << c.what;
    EXPECT_EQ(draw_mask(set), c.drawn) << c.what;
  }
}

TEST(Cpuset, MembersAndEquality) {
  cpuset set = make_cpuset(130);
  // One CPU in each of the three words: 129 is bit 1 of word 2 and the last CPU that fits, 130 the
  // first that doesn't.
  for (int c : {0, 64, 129}) add_cpu(set, c);
  EXPECT_TRUE(has_cpu(set, 129));
  EXPECT_FALSE(has_cpu(set, 128));
  EXPECT_FALSE(has_cpu(set, 130));
  EXPECT_FALSE(has_cpu(set, -1));
  EXPECT_EQ(set, cpuset_from_mask(draw_mask(set)));
  // Sets of other sizes differ even with the same members.
  cpuset wider = make_cpuset(131);
  // Sizes 130 and 131 both need 3 words and the words here are equal, so only the size comparison
  // can tell the sets apart.
  for (int c : {0, 64, 129}) add_cpu(wider, c);
  EXPECT_NE(set, wider);
  EXPECT_EQ(make_cpuset(-3).size, 0);
}

TEST(Cpuset, DrawsNodeCharacters) {
  // The nodes draw as 48 + 0 = "0", 48 + 10 = ":", 48 + 17 = "A", 48 + 63 = "o" and 48 - 1 = "/".
  // CPU 5 lies past the map and also gives "/", while CPU 6 isn't in the set and stays ".".
  const std::vector<int> map = {0, 10, 17, 63, -1};
  EXPECT_EQ(draw_mask(cpuset_from_mask("111111."), &map), "0:Ao//.");
}

// Each operation on pairs of sets as masks, the results drawn (so their
// widths count too).
TEST(Cpuset, SetOperations) {
  // 64 blanks fill word 0, so a character appended to this is CPU 64, the first of word 1.
  const std::string wide(64, '.');
  const struct {
    const char *what;
    std::string a, b;
    std::string both, common, a_only;  // a | b, a & b, a - b
    bool same, subset;                 // same_cpus(a, b), is_subset(a, b)
  } cases[] = {
      {"empty sets", "", "", "", "", "", true, true},
      {"disjoint", "11..", "..11", "1111", "....", "11..", false, false},
      {"overlapping", "111.", ".111", "1111", ".11.", "1...", false, false},
      {"a within b", ".1..", "111.", "111.", ".1..", "....", false, true},
      {"equal", "1.1", "1.1", "1.1", "1.1", "...", true, true},
      {"b wider, same members", "1.", "1...", "1...", "1...", "....", true, true},
      {"a wider, its CPUs beyond b", "1..1", "1.", "1..1", "1...", "...1", false, false},
      {"empty a", "", "11", "11", "..", "..", false, true},
      {"empty b", "11", "", "11", "..", "11", false, false},
      {"across words", wide + "11", "1" + wide + "1", "1" + std::string(63, '.') + "11",
       std::string(65, '.') + "1", wide + "1.", false, false},
      {"a beyond b's words", wide + "1", "1", "1" + std::string(63, '.') + "1", wide + ".",
       wide + "1", false, false},
  };
  for (const auto &c : cases) {
    const cpuset a = cpuset_from_mask(c.a), b = cpuset_from_mask(c.b);
    EXPECT_EQ(draw_mask(a | b), c.both) << c.what;
    EXPECT_EQ(draw_mask(a & b), c.common) << c.what;
    EXPECT_EQ(draw_mask(a - b), c.a_only) << c.what;
    EXPECT_EQ(same_cpus(a, b), c.same) << c.what;
    // Asked both ways round, as either side may be the one with fewer words; is_subset has a
    // direction and is asked once.
    EXPECT_EQ(same_cpus(b, a), c.same) << c.what;
    EXPECT_EQ(is_subset(a, b), c.subset) << c.what;
    // The results are well formed: equal to the set their mask stands for.
    EXPECT_EQ(a | b, cpuset_from_mask(c.both)) << c.what;
    EXPECT_EQ(a & b, cpuset_from_mask(c.common)) << c.what;
    EXPECT_EQ(a - b, cpuset_from_mask(c.a_only)) << c.what;
    cpuset grown = a;
    grown |= b;
    EXPECT_EQ(grown, a | b) << c.what;
  }
}

TEST(Cpuset, ForEachCpuVisitsMembersInOrder) {
  // CPUs 64 and 66 are bits 0 and 2 of word 1, so the visit must add the word's offset and skip
  // the gap at 65.
  const cpuset set = cpuset_from_mask("1" + std::string(63, '.') + "1.1");
  std::vector<int> seen;
  for_each_cpu(set, [&](int cpu) { seen.push_back(cpu); });
  EXPECT_EQ(seen, (std::vector<int>{0, 64, 66}));
  EXPECT_EQ(seen, cpu_members(set));
}
