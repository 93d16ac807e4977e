/*
 * Holds both list forms to their contract from two sides. The round-trip tables write a value,
 * compare it with the expected text and parse that text back, while other tables feed the parsers
 * texts they must accept, refuse or bound. Two tests then repeat the round trip on pseudo-random
 * input from fixed seeds. A parser's result is an optional, so comparing it with a vector also
 * fails when the text was refused.
 */
#include "lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using names_t = std::vector<std::string>;

// a, a+1, ..., b.
std::vector<int> span(int a, int b) {
  std::vector<int> v;
  for (int x = a; x <= b; ++x) v.push_back(x);
  return v;
}

// Appends without sorting, so a caller that wants an ascending list passes the lower part as a.
std::vector<int> join(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// prefix + each number, zero padded to width.
names_t hosts(const std::string &prefix, int first, int last, int width) {
  names_t v;
  for (int x = first; x <= last; ++x) {
    std::string digits = std::to_string(x);
    // The min keeps the count of zeros from going below 0 when the number is longer than width; a
    // negative count would convert to a huge size and the string constructor would throw. With
    // width 3, 1 gets two zeros ("001") and 10 gets one ("010").
    v.push_back(prefix + std::string(width - std::min<int>(width, digits.size()), '0') + digits);
  }
  return v;
}

}  // namespace

TEST(NumberList, RoundTrip) {
  const struct {
    const char *what;
    std::vector<int> numbers;
    std::string text;
  } cases[] = {
      {"none", {}, ""},
      {"one", {5}, "5"},
      {"zero", {0}, "0"},
      {"a pair is a run", {4, 5}, "4-5"},
      {"no two consecutive", {0, 2, 4}, "0,2,4"},
      {"runs and single numbers", {0, 1, 2, 3, 8, 10, 11}, "0-3,8,10-11"},
      {"single, run, single", {1, 3, 4, 5, 7}, "1,3-5,7"},
      {"a run per comma", {0, 1, 3, 4, 6, 7}, "0-1,3-4,6-7"},
      {"256 CPUs", span(0, 255), "0-255"},
      {"256 CPUs but one", join(span(0, 99), span(101, 255)), "0-99,101-255"},
      {"up to the largest int", {0, 2147483646, 2147483647}, "0,2147483646-2147483647"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(format_list(c.numbers), c.text) << c.what;
    // INT_MAX replaces the default bound because the last row holds 2147483647, far above
    // list_max_number.
    EXPECT_EQ(parse_list(c.text, INT_MAX), c.numbers) << c.what;
  }
}

TEST(NumberList, ParseAcceptsAnyOrderAndAFileLineEnd) {
  const struct {
    std::string text;
    std::vector<int> numbers;
  } cases[] = {
      {"0-3,8\n", {0, 1, 2, 3, 8}},  // as a cpulist file holds it
      {"\n", {}},
      {"0-3,2", {0, 1, 2, 3}},
      {"8,0-3", {0, 1, 2, 3, 8}},
      {"4-6,0-4", {0, 1, 2, 3, 4, 5, 6}},
      {"6,5,4", {4, 5, 6}},
      {"5,5", {5}},
      {"3-3", {3}},
      {"0-1,2-3", {0, 1, 2, 3}},
      {"9,0-1,2-3,1", {0, 1, 2, 3, 9}},
      {"007,010", {7, 10}},
  };
  // Only the parser runs here, since format_list writes a set in one way: {0,1,2,3,8} gives
  // "0-3,8", never "8,0-3".
  for (const auto &c : cases) EXPECT_EQ(parse_list(c.text), c.numbers) << '"' << c.text << '"';
}

TEST(NumberList, ParseRejectsMalformedText) {
  // With the bound at INT_MAX the long numbers are refused for not fitting an int: 2147483648 is
  // one too many, and 4294967297 is 2^32 + 1, which would pass as 1 if it wrapped at 32 bits.
  for (const char *text :
       {"3-1", "1,,2", "a", "-1", "1,", ",1", ",", "1-", "-", "-3", "1-2-3", "1--2", " 1", "1 ",
        "1, 2", "1\n\n", "\n1", "1\r\n", "0x1", "+1", "1;2", "1.5", "2147483648",
        "99999999999999999999", "1-99999999999999999999", "4294967297"})
    EXPECT_EQ(parse_list(text, INT_MAX), std::nullopt) << '"' << text << '"';
}

TEST(NumberList, ParseBoundsTheNumbers) {
  // The bound itself is allowed: 5 passes and 6 doesn't, alone or as the end of a run.
  EXPECT_EQ(parse_list("0-5", 5), span(0, 5));
  EXPECT_EQ(parse_list("6", 5), std::nullopt);
  EXPECT_EQ(parse_list("0-6", 5), std::nullopt);
  // One number above the bound refuses the whole text; the 1 is not returned on its own.
  EXPECT_EQ(parse_list("7,1", 5), std::nullopt);
  EXPECT_EQ(parse_list("2147483647", INT_MAX), std::vector<int>{INT_MAX});
  // Unless told otherwise, a whole-int run is refused rather than expanded.
  EXPECT_EQ(parse_list(std::to_string(list_max_number)), std::vector<int>{list_max_number});
  EXPECT_EQ(parse_list(std::to_string(list_max_number + 1)), std::nullopt);
  EXPECT_EQ(parse_list("0-2147483647"), std::nullopt);
}

// Random sets of CPUs of hosts of up to 4096 CPUs, sparse to dense: texts
// longer than the formatter's buffer, runs at both ends.
TEST(NumberList, RandomSetsRoundTrip) {
  std::mt19937 gen(12345);
  for (int round = 0; round < 300; ++round) {
    const int ncpus = 1 + static_cast<int>(gen() % 4096);
    // The chance of membership steps through 0.05, 0.15 and so on to 0.95 with the round, so it is
    // never 0 or 1.
    std::bernoulli_distribution member((round % 10 + 0.5) / 10);
    std::vector<int> set;
    // Going through the CPUs upwards gives format_list the distinct ascending numbers it requires.
    for (int c = 0; c < ncpus; ++c)
      if (member(gen)) set.push_back(c);
    const std::string text = format_list(set);
    // Stops at the first set that fails and prints its text, which is enough to repeat the case by
    // hand.
    ASSERT_EQ(parse_list(text), set) << text;
  }
}

TEST(HostList, RoundTrip) {
  const struct {
    const char *what;
    names_t names;
    std::string text;
    names_t grouped;  // what the text stands for; empty: names as they are
  } cases[] = {
      {"none", {}, "", {}},
      {"one name", {"login"}, "login", {}},
      {"one numbered name", {"node7"}, "node7", {}},
      {"padding", hosts("node", 1, 10, 3), "node[001-010]", {}},
      {"a pair is a run", {"n1", "n2"}, "n[1-2]", {}},
      {"gaps, other names, digit counts",
       {"node002", "node003", "node004", "node007", "node010", "login", "gpu10", "gpu9"},
       "node[002-004,007,010],login,gpu10,gpu9",
       {}},
      {"groups in order of first appearance, numbers ascending",
       {"b2", "a1", "b1", "a3", "a2", "c"},
       "b[1-2],a[1-3],c",
       {"b1", "b2", "a1", "a2", "a3", "c"}},
      {"one prefix, two digit counts",
       {"gpu9", "gpu10", "gpu11", "gpu8"},
       "gpu[8-9],gpu[10-11]",
       {"gpu8", "gpu9", "gpu10", "gpu11"}},
      {"a run stops where the digit count changes",
       {"x8", "x9", "x10"},
       "x[8-9],x10",
       {}},
      {"same number, other padding", {"n07", "n7", "n007"}, "n07,n7,n007", {}},
      {"all digits", {"123"}, "123", {}},
      {"all digits, several", {"200", "124", "123"}, "[123-124,200]", {"123", "124", "200"}},
      {"no trailing digits", {"cn-01.cluster", "cn-02.cluster"}, "cn-01.cluster,cn-02.cluster", {}},
      {"digits inside the prefix",
       {"rack1-n07", "rack1-n08", "rack2-n07"},
       "rack1-n[07-08],rack2-n07",
       {}},
      {"a dash before the digits", {"node-1", "node-2", "node-4"}, "node-[1-2,4]", {}},
      {"a run across a carry", {"n0999", "n1000", "n1001"}, "n[0999-1001]", {}},
      {"nines that don't carry", {"n10", "n19", "n20", "n29", "n31"}, "n[10,19-20,29,31]", {}},
      {"last digits that follow, first ones that don't", {"n12", "n23"}, "n[12,23]", {}},
      {"beyond 64 bits",
       {"x18446744073709551616", "x18446744073709551615", "x18446744073709551618"},
       "x[18446744073709551615-18446744073709551616,18446744073709551618]",
       {"x18446744073709551615", "x18446744073709551616", "x18446744073709551618"}},
      {"a long run across a carry, beyond 64 bits",
       {"big099999999999999999999998", "big099999999999999999999999",
        "big100000000000000000000000"},
       "big[099999999999999999999998-100000000000000000000000]",
       {}},
      {"repeated names once", {"a", "node1", "a", "node1"}, "a,node1", {"a", "node1"}},
  };
  for (const auto &c : cases) {
    // An empty grouped means the names come back just as given; in the "none" row both are empty,
    // so either choice is right.
    const names_t &grouped = c.grouped.empty() ? c.names : c.grouped;
    EXPECT_EQ(format_hostlist(c.names), c.text) << c.what;
    EXPECT_EQ(parse_hostlist(c.text), grouped) << c.what;
    // Names already in the text's order must give the same text again. For "b[1-2],a[1-3],c" the
    // input began with b2 and grouped begins with b1, yet both are written alike.
    EXPECT_EQ(format_hostlist(grouped), c.text) << c.what;
  }
}

TEST(HostList, ParseExpandsInTheTextsOrder) {
  const struct {
    std::string text;
    names_t names;
  } cases[] = {
      {"node[3,1-2]", {"node3", "node1", "node2"}},
      {"b,a[2,1]", {"b", "a2", "a1"}},
      {"a,a", {"a", "a"}},
      {"n[1-2,2]", {"n1", "n2", "n2"}},
      {"n[1-1]", {"n1"}},
      {"node[9,10]", {"node9", "node10"}},
      {"[08-10]", {"08", "09", "10"}},
      {"x-y.z[1]", {"x-y.z1"}},
      {"node1[2-3]", {"node12", "node13"}},
  };
  // The parser keeps the text's order and repeats, so these texts need not be what format_hostlist
  // writes: "node[3,1-2]" would be written back as "node[1-3]".
  for (const auto &c : cases) EXPECT_EQ(parse_hostlist(c.text), c.names) << '"' << c.text << '"';
}

TEST(HostList, ParseRejectsMalformedText) {
  // "node[1-02]" and "node[01-2]" have ends of unequal digit count, which leaves the padding
  // undecided, so both are refused although 1 is below 2.
  for (const char *text :
       {"node[1-", "node[3-1]", "a[]", "x[1,,2]", "a,", ",a", ",", "a,,b", "node[1-2]x", "node[a]",
        "node[1-2", "node[", "node]", "a[1]]", "node[1-02]", "node[01-2]", "[", "]", "[]",
        "node[-1]", "node[1-]", "node[[1]]", "a[1],", "a[1,]", "a[,1]", "a[1]b[2]", "a[1][2]",
        "a[ 1]", "a[1-2-3]", "a[0x1]"})
    EXPECT_EQ(parse_hostlist(text), std::nullopt) << '"' << text << '"';
}

TEST(HostList, ParseBoundsTheNames) {
  // max_names is inclusive: five names pass with a bound of 5, six don't.
  EXPECT_EQ(parse_hostlist("n[1-5]", 5), hosts("n", 1, 5, 1));
  EXPECT_EQ(parse_hostlist("n[1-6]", 5), std::nullopt);
  // The bound counts names over the whole text, plain ones included, not per bracket; in the next
  // case two names and one more from a second group exceed 2.
  EXPECT_EQ(parse_hostlist("a,b,c", 2), std::nullopt);
  EXPECT_EQ(parse_hostlist("n[1-2],a[7]", 2), std::nullopt);
  // Refused once the bound is passed, not after counting to 10^20.
  EXPECT_EQ(parse_hostlist("n[00000000000000000000-99999999999999999999]"), std::nullopt);
}

// Random host names of a few prefixes, paddings and digit counts, some
// without digits and some repeated: the text stands for each distinct name
// once, and writing that again gives the same text.
TEST(HostList, RandomNamesRoundTrip) {
  // The empty prefix yields names that are all digits, and "rack1-n" has digits that must stay in
  // the prefix.
  const char *prefixes[] = {"node", "gpu", "n-", "rack1-n", "", "login", "a.b"};
  std::mt19937 gen(777);
  for (int round = 0; round < 200; ++round) {
    names_t names;
    const int n = 1 + static_cast<int>(gen() % 300);
    for (int i = 0; i < n; ++i) {
      const std::string prefix = prefixes[gen() % std::size(prefixes)];
      // About one name in eight goes without digits, except under the empty prefix, where it would
      // be the empty name, which can't come back from the text.
      if (gen() % 8 == 0 && !prefix.empty()) {
        names.push_back(prefix);
        continue;
      }
      // Every third round draws from 0 to 39, so up to 300 names repeat often and form runs; the
      // other rounds reach 1199, which mixes digit counts from one to four.
      std::string digits = std::to_string(gen() % (round % 3 == 0 ? 40 : 1200));
      const std::size_t width = gen() % 5;
      // Pads only shorter numbers: 7 at width 3 becomes "007", 1150 stays as it is. Without the
      // test the unsigned subtraction would wrap around.
      if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
      names.push_back(prefix + digits);
    }
    const std::string text = format_hostlist(names);
    const auto back = parse_hostlist(text);
    // Must come before the checks below, which dereference back.
    ASSERT_TRUE(back.has_value()) << text;
    // Compared as sets because the text groups and sorts the names and drops repeats, so order and
    // count may differ from the input.
    ASSERT_EQ(std::set<std::string>(back->begin(), back->end()),
              std::set<std::string>(names.begin(), names.end()))
        << text;
    // The set comparison can't see a name listed twice; equal sizes show that there is none.
    ASSERT_EQ(std::set<std::string>(back->begin(), back->end()).size(), back->size()) << text;
    ASSERT_EQ(format_hostlist(*back), text);
  }
}
