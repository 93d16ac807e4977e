// The CPUs a thread may run on.
#pragma once

#include <sys/types.h>

#include <bitset>
#include <optional>

#include "cpuset.h"

// CPUs 0 to 4095, bit c for CPU c: what a query of 512 bytes can see.
constexpr int max_cpus = 4096;
using cpubits = std::bitset<max_cpus>;

// set as its mask shows it: CPUs 0 to the highest CPU in set and, with
// fill, at least fill_len of them (a set is never cut to fill_len).
cpuset mask_set(const cpubits &set, bool fill, int fill_len);

// The CPUs pid (a process or a thread id; 0: the calling thread) may run
// on, by sched_getaffinity with 512 bytes; none when that fails (a thread
// gone), with nothing written. Every reader of a set uses it, so that each
// sees as many CPUs as every other.
std::optional<cpubits> read_affinity(pid_t pid);

// read_affinity(pid), writing on failure "main sched_getaffinity: <error>" to standard
// error and gives the empty set.
cpubits query_affinity(pid_t pid);

// The calling thread's allowed CPUs: mask_set of query_affinity(0).
cpuset getaffinity(bool fill, int fill_len);
