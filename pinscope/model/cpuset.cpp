/*
 * Builds CPU sets from a size or a mask text, compares and combines them one 64-bit word at a
 * time, and draws them back as text. The assigning operators do the work, and the plain ones call
 * them on a copy. Sets of different widths meet through word(), which reads absent words as 0, and
 * widen(), which grows the left side first.
 */
#include "cpuset.h"

#include <algorithm>

cpuset make_cpuset(int size) {
  cpuset set;
  if (size > 0) {
    set.size = size;
    // Rounds up to whole words: 64 CPUs take (64 + 63) / 64 = 1 word, 65 take 2.
    set.words.assign((static_cast<std::size_t>(size) + 63) / 64, 0);
  }
  return set;
}

cpuset cpuset_from_mask(std::string_view mask) {
  const std::size_t end = mask.find('\0');
  if (end != std::string_view::npos) mask = mask.substr(0, end);
  cpuset set = make_cpuset(static_cast<int>(mask.size()));
  for (std::size_t c = 0; c < mask.size(); ++c)
    if (mask[c] != '.') set.words[c / 64] |= std::uint64_t{1} << (c % 64);
  return set;
}

// There is no range check here: cpu / 64 indexes words directly, so a number from outside must be
// checked against size first.
void add_cpu(cpuset &set, int cpu) { set.words[cpu / 64] |= std::uint64_t{1} << (cpu % 64); }

bool has_cpu(const cpuset &set, int cpu) {
  if (cpu < 0 || cpu >= set.size) return false;
  return (set.words[cpu / 64] >> (cpu % 64)) & 1u;
}

int count_cpus(const cpuset &set) {
  int n = 0;
  for (std::uint64_t w : set.words) n += __builtin_popcountll(w);
  return n;
}

std::vector<int> cpu_members(const cpuset &set) {
  std::vector<int> cpus;
  for_each_cpu(set, [&](int cpu) { cpus.push_back(cpu); });
  return cpus;
}

bool operator==(const cpuset &a, const cpuset &b) { return a.size == b.size && a.words == b.words; }

namespace {

// Word i of the set, 0 beyond its words.
std::uint64_t word(const cpuset &set, std::size_t i) {
  return i < set.words.size() ? set.words[i] : 0;
}

// a made as wide as b when b is wider.
void widen(cpuset &a, const cpuset &b) {
  if (b.size <= a.size) return;
  a.size = b.size;
  a.words.resize(b.words.size(), 0);
}

}  // namespace

bool same_cpus(const cpuset &a, const cpuset &b) {
  const std::size_t n = std::max(a.words.size(), b.words.size());
  for (std::size_t i = 0; i < n; ++i)
    if (word(a, i) != word(b, i)) return false;
  return true;
}

bool is_subset(const cpuset &a, const cpuset &b) {
  for (std::size_t i = 0; i < a.words.size(); ++i)
    if ((a.words[i] & ~word(b, i)) != 0) return false;
  return true;
}

cpuset &operator|=(cpuset &a, const cpuset &b) {
  // Widening comes first, so that a has a word for every index of b the loop uses.
  widen(a, b);
  for (std::size_t i = 0; i < b.words.size(); ++i) a.words[i] |= b.words[i];
  return a;
}

cpuset &operator&=(cpuset &a, const cpuset &b) {
  widen(a, b);
  // Runs over a's words, not b's: a CPU 64 in a is cleared when b has one word, since word() then
  // gives 0.
  for (std::size_t i = 0; i < a.words.size(); ++i) a.words[i] &= word(b, i);
  return a;
}

cpuset &operator-=(cpuset &a, const cpuset &b) {
  widen(a, b);
  for (std::size_t i = 0; i < b.words.size(); ++i) a.words[i] &= ~b.words[i];
  return a;
}

cpuset operator|(cpuset a, const cpuset &b) { return a |= b; }
cpuset operator&(cpuset a, const cpuset &b) { return a &= b; }
cpuset operator-(cpuset a, const cpuset &b) { return a -= b; }

std::string draw_mask(const cpuset &set, const std::vector<int> *node_of_cpu) {
  std::string mask(static_cast<std::size_t>(set.size), '.');
  // With a map, node 10 is drawn as 48 + 10 = 58, ":", and -1 as 47, "/".
  for_each_cpu(set, [&](int cpu) {
    if (node_of_cpu == nullptr)
      mask[cpu] = '1';
    else if (cpu < static_cast<int>(node_of_cpu->size()))
      mask[cpu] = static_cast<char>('0' + (*node_of_cpu)[cpu]);
    else
      mask[cpu] = '/';  // no node known for it, as for a CPU no map file lists
  });
  return mask;
}
