// The CPUs a thread may run on, drawn as a mask text.
#pragma once

#include <sys/types.h>

#include <bitset>
#include <string>
#include <vector>

// CPUs 0 to 4095, bit c for CPU c: what a query of 512 bytes can see.
constexpr int max_cpus = 4096;
using cpubits = std::bitset<max_cpus>;

// The mask of set: position c is "." for a CPU not in it, "1" for one in it,
// or under show_numa the character 48 + numa_map[c] ("/" for a CPU that the
// map doesn't reach). The text runs to the highest CPU in set and, with fill,
// at least to fill_len with "."; it is never cut. Sets ncpus to the number
// of CPUs in set.
std::string render_mask(const cpubits &set, bool fill, int fill_len, int show_numa,
                        const std::vector<int> &numa_map, int &ncpus);

// The CPUs pid may run on (0: the calling thread), by sched_getaffinity with
// 512 bytes; on failure writes "main sched_getaffinity: <error>" to standard
// error and gives the empty set.
cpubits query_affinity(pid_t pid);

// The calling thread's mask and ncpus: render_mask of query_affinity(0).
std::string getaffinity(bool fill, int fill_len, int show_numa, const std::vector<int> &numa_map,
                        int &ncpus);
