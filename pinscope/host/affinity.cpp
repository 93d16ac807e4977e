/*
 * Reads a thread's affinity words from the kernel into a bitset, then trims or widens that to a
 * cpuset for display. A failed query is reported once and goes on as an empty set.
 */
#include "affinity.h"

#include <sched.h>

#include <climits>
#include <cstdio>

cpuset mask_set(const cpubits &set, bool fill, int fill_len) {
  int last = -1;
  for (int cpu = max_cpus - 1; cpu >= 0; --cpu)
    if (set[cpu]) {
      last = cpu;
      break;
    }
  // CPU 5 alone with fill_len 4 gives width 6; an empty set without fill gives 0, as last stays
  // -1.
  cpuset mask = make_cpuset(fill && fill_len > last + 1 ? fill_len : last + 1);
  for (int cpu = 0; cpu <= last; ++cpu)
    if (set[cpu]) add_cpu(mask, cpu);
  return mask;
}

std::optional<cpubits> read_affinity(pid_t pid) {
  unsigned long words[max_cpus / (CHAR_BIT * sizeof(unsigned long))] = {};
  if (sched_getaffinity(pid, sizeof words, reinterpret_cast<cpu_set_t *>(words)) != 0)
    return std::nullopt;
  cpubits set;
  constexpr int word_bits = CHAR_BIT * sizeof(unsigned long);
  for (int cpu = 0; cpu < max_cpus; ++cpu)
    if ((words[cpu / word_bits] >> (cpu % word_bits)) & 1ul) set[cpu] = true;
  return set;
}

cpubits query_affinity(pid_t pid) {
  const std::optional<cpubits> set = read_affinity(pid);
  if (!set) {
    // perror reads errno, so nothing that may change it can come before this.
    std::perror("main sched_getaffinity");
    return cpubits();
  }
  return *set;
}

cpuset getaffinity(bool fill, int fill_len) { return mask_set(query_affinity(0), fill, fill_len); }
