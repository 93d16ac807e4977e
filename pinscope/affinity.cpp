/*
 * Asks the kernel which CPUs a thread may run on and draws the answer with one character per CPU.
 * getaffinity chains the two halves: query_affinity copies the kernel's words into a bitset, and
 * render_mask turns that bitset into text without any system call.
 */
#include "affinity.h"

#include <sched.h>

#include <climits>
#include <cstdio>

std::string render_mask(const cpubits &set, bool fill, int fill_len, int show_numa,
                        const std::vector<int> &numa_map, int &ncpus) {
  ncpus = static_cast<int>(set.count());
  int last = -1;
  for (int cpu = max_cpus - 1; cpu >= 0; --cpu)
    if (set[cpu]) {
      last = cpu;
      break;
    }
  // last + 1 turns the highest CPU into a length. With CPUs 0 and 5 set, fill_len 8 gives 8
  // characters and fill_len 4 gives 6; an empty set without fill gives none.
  const int length = fill && fill_len > last + 1 ? fill_len : last + 1;
  std::string mask(length, '.');
  for (int cpu = 0; cpu <= last; ++cpu) {
    if (!set[cpu]) continue;
    if (!show_numa)
      mask[cpu] = '1';
    else if (cpu < static_cast<int>(numa_map.size()))
      mask[cpu] = static_cast<char>('0' + numa_map[cpu]);
    else
      mask[cpu] = '/';  // no node known for it, as for a CPU no map file lists
  }
  return mask;
}

cpubits query_affinity(pid_t pid) {
  unsigned long words[max_cpus / (CHAR_BIT * sizeof(unsigned long))] = {};
  cpubits set;
  if (sched_getaffinity(pid, sizeof words, reinterpret_cast<cpu_set_t *>(words)) != 0) {
    std::perror("main sched_getaffinity");
    return set;
  }
  constexpr int word_bits = CHAR_BIT * sizeof(unsigned long);
  // With 64-bit words, CPU 70 is bit 6 of word 1.
  for (int cpu = 0; cpu < max_cpus; ++cpu)
    if ((words[cpu / word_bits] >> (cpu % word_bits)) & 1ul) set[cpu] = true;
  return set;
}

std::string getaffinity(bool fill, int fill_len, int show_numa, const std::vector<int> &numa_map,
                        int &ncpus) {
  return render_mask(query_affinity(0), fill, fill_len, show_numa, numa_map, ncpus);
}
