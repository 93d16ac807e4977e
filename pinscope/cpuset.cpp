/*
 * Makes, queries and draws sets of CPUs, each a width and a row of 64-bit words with CPU c at bit
 * c % 64 of word c / 64. make_cpuset fixes the width and the number of words, on which the
 * indexing elsewhere relies.
 */
#include "cpuset.h"

cpuset make_cpuset(int size) {
  cpuset set;
  if (size > 0) {
    set.size = size;
    // Rounds up to whole words: 64 CPUs take one, 65 take two.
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

// The caller keeps cpu within 0 to size - 1; unlike has_cpu, this indexes the words unchecked.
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

// w &= w - 1 clears the lowest bit set, so the CPUs come out in ascending order: the word 0b1010
// gives 1, then 3.
std::vector<int> cpu_members(const cpuset &set) {
  std::vector<int> cpus;
  for (std::size_t i = 0; i < set.words.size(); ++i)
    for (std::uint64_t w = set.words[i]; w != 0; w &= w - 1)
      cpus.push_back(static_cast<int>(64 * i) + __builtin_ctzll(w));
  return cpus;
}

bool operator==(const cpuset &a, const cpuset &b) { return a.size == b.size && a.words == b.words; }

std::string draw_mask(const cpuset &set, const std::vector<int> *node_of_cpu) {
  std::string mask(static_cast<std::size_t>(set.size), '.');
  for (std::size_t i = 0; i < set.words.size(); ++i)
    for (std::uint64_t w = set.words[i]; w != 0; w &= w - 1) {
      // With a map, the character is '0' plus the node: node 10 gives ':', and -1 gives '/', the
      // same as a CPU beyond the map's end.
      const int cpu = static_cast<int>(64 * i) + __builtin_ctzll(w);
      if (node_of_cpu == nullptr)
        mask[cpu] = '1';
      else if (cpu < static_cast<int>(node_of_cpu->size()))
        mask[cpu] = static_cast<char>('0' + (*node_of_cpu)[cpu]);
      else
        mask[cpu] = '/';  // no node known for it, as for a CPU no map file lists
    }
  return mask;
}
