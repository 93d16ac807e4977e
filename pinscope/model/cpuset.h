// CPU sets: which CPUs of a host a thread may run on, kept as bits until
// they are printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// CPUs 0 to size - 1, each in the set or not. size is the width of the mask
// the set is drawn as: the host's CPU count, or more where an allowed CPU
// lies beyond it. words holds (size + 63) / 64 words and no bit at or above
// size; every function here keeps it so.
struct cpuset {
  int size = 0;
  std::vector<std::uint64_t> words;  // bit c of words[c / 64] for CPU c
};

// An empty set of size CPUs (none when size is 0 or less).
cpuset make_cpuset(int size);

// The set a mask text stands for: as many CPUs as the text has characters
// (up to its first NUL), CPU c in the set where character c is anything but
// ".".
cpuset cpuset_from_mask(std::string_view mask);

// Puts cpu (0 <= cpu < set.size) into the set.
void add_cpu(cpuset &set, int cpu);

// Whether cpu is in the set; false for a cpu outside 0 .. size - 1.
bool has_cpu(const cpuset &set, int cpu);

// The number of CPUs in the set.
int count_cpus(const cpuset &set);

// The CPUs in the set, ascending.
std::vector<int> cpu_members(const cpuset &set);

// Calls f(cpu) for each CPU in the set, ascending, without building a list.
template <class F>
void for_each_cpu(const cpuset &set, F f) {
  for (std::size_t i = 0; i < set.words.size(); ++i)
    for (std::uint64_t w = set.words[i]; w != 0; w &= w - 1)
      f(static_cast<int>(64 * i) + __builtin_ctzll(w));
}

// Equal sizes and equal members: the same set drawn as the same mask.
bool operator==(const cpuset &a, const cpuset &b);
inline bool operator!=(const cpuset &a, const cpuset &b) { return !(a == b); }

// Equal members, whatever the sizes.
bool same_cpus(const cpuset &a, const cpuset &b);

// Whether every CPU of a is in b (true for an empty a), whatever the sizes.
bool is_subset(const cpuset &a, const cpuset &b);

// The set operations. Each result is as wide as the wider of a and b: the
// union holds the CPUs of either, the intersection those of both, the
// difference a - b those of a that are not in b. The assigning forms change
// a in place, widening it when b is wider.
cpuset &operator|=(cpuset &a, const cpuset &b);
cpuset &operator&=(cpuset &a, const cpuset &b);
cpuset &operator-=(cpuset &a, const cpuset &b);
cpuset operator|(cpuset a, const cpuset &b);
cpuset operator&(cpuset a, const cpuset &b);
cpuset operator-(cpuset a, const cpuset &b);

// The mask text: size characters, "." for a CPU not in the set, "1" for one
// in it; with node_of_cpu (not null) the character 48 + node_of_cpu[c]
// instead of "1", and "/" for a CPU the map has no entry for or lists as -1.
std::string draw_mask(const cpuset &set, const std::vector<int> *node_of_cpu = nullptr);
