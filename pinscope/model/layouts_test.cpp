#include "layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One thread: the CPU it was sampled on and its allowed CPUs as a mask.
struct thread_row {
  int oncpu;
  const char *mask;
};

// A report of ranks on named hosts: names[r] is rank r's host, threads[r]
// its threads.
report job(const std::vector<std::string> &names, const std::vector<std::vector<thread_row>> &threads) {
  report rep = make_report("", names);
  for (std::size_t r = 0; r < threads.size(); ++r) {
    rank_record results;
    for (std::size_t k = 0; k < threads[r].size(); ++k) {
      const cpuset cpus = cpuset_from_mask(threads[r][k].mask);
      results.threads.push_back({static_cast<int>(k), threads[r][k].oncpu, count_cpus(cpus), cpus});
    }
    results.nthreads = static_cast<int>(threads[r].size());
    add_rank(rep, static_cast<int>(r), std::move(results));
  }
  return rep;
}

// The classes as lists of host indexes.
std::vector<std::vector<int>> classes_of(const report &rep) {
  std::vector<std::vector<int>> out;
  for (const layout_class &c : layout_classes(rep)) out.push_back(c.hosts);
  return out;
}

using rows = std::vector<std::vector<thread_row>>;

// Two threads pinned to CPU 0 and CPU 1, or to CPUs 2 and 3, of 4.
const std::vector<thread_row> low = {{0, "1..."}, {1, ".1.."}};
const std::vector<thread_row> high = {{2, "..1."}, {3, "...1"}};

}  // namespace

TEST(LayoutClasses, FoldsHostsOfTheSameLayout) {
  const struct {
    const char *what;
    std::vector<std::string> names;
    rows threads;
    std::vector<std::vector<int>> want;
  } cases[] = {
      {"one host", {"a", "a"}, {low, high}, {{0}}},
      {"all hosts equal", {"a", "a", "b", "b", "c", "c"}, {low, high, low, high, low, high},
       {{0, 1, 2}}},
      {"all hosts different", {"a", "a", "b", "b", "c", "c"}, {low, high, high, low, low, low},
       {{0}, {1}, {2}}},
      {"two classes interleaved", {"a", "b", "c", "d", "e"}, {low, high, low, high, low},
       {{0, 2, 4}, {1, 3}}},
      {"ranks interleaved over hosts: the host's own ranks in order",
       {"a", "b", "a", "b"}, {low, low, high, high}, {{0, 1}}},
      {"same sets, other thread order", {"a", "b"},
       {{{0, "1..."}, {1, ".1.."}}, {{1, ".1.."}, {0, "1..."}}}, {{0}, {1}}},
      {"only the sampled CPUs differ", {"a", "a", "b", "b"},
       {{{0, "11.."}, {0, "11.."}}, {{2, "..11"}}, {{1, "11.."}, {1, "11.."}}, {{3, "..11"}}},
       {{0, 1}}},
      {"differing rank counts", {"a", "b", "b"}, {low, low, low}, {{0}, {1}}},
      {"the same threads split otherwise over the ranks", {"a", "a", "b", "b"},
       {low, {}, {{0, "1..."}}, {{1, ".1.."}}}, {{0}, {1}}},
      {"differing thread counts", {"a", "b"}, {low, {{0, "1..."}}}, {{0}, {1}}},
      {"same CPUs, hosts of other CPU counts", {"a", "b"}, {{{0, "1..."}}, {{0, "1......."}}},
       {{0}, {1}}},
      {"same CPU count, one CPU differs", {"a", "b", "c"},
       {{{0, "1.1."}}, {{0, "1..1"}}, {{0, "1.1."}}}, {{0, 2}, {1}}},
  };
  for (const auto &c : cases) EXPECT_EQ(classes_of(job(c.names, c.threads)), c.want) << c.what;
}

// Many hosts of few layouts, the sets reaching past one word: each host goes
// to the class of the first host that holds its layout.
TEST(LayoutClasses, ManyHostsOfWideSets) {
  const int nhosts = 600, nlayouts = 7;
  std::vector<std::string> names;
  std::vector<std::string> masks;
  for (int h = 0; h < nhosts; ++h) {
    names.push_back("n" + std::to_string(h));
    std::string mask(200, '.');
    mask[64 + h % nlayouts] = '1';
    mask[199] = '1';
    masks.push_back(mask);
  }
  rows threads;
  for (const std::string &m : masks) threads.push_back({{0, m.c_str()}});
  std::vector<std::vector<int>> want(nlayouts);
  for (int h = 0; h < nhosts; ++h) want[h % nlayouts].push_back(h);
  EXPECT_EQ(classes_of(job(names, threads)), want);
}
