// Test helper: host topologies built by hand.
#pragma once

#include <algorithm>
#include <vector>

#include "cpuset.h"
#include "topology.h"

// The set of cpus among size CPUs.
inline cpuset set_of(int size, const std::vector<int> &cpus) {
  cpuset set = make_cpuset(size);
  for (int c : cpus) add_cpu(set, c);
  return set;
}

// A host of one package and one NUMA node holding cores given as CPU lists,
// every CPU allowed unless allowed is given.
inline host_topology host_of(const std::vector<std::vector<int>> &cores,
                             const std::vector<int> &allowed = {}) {
  int size = 0;
  for (const auto &core : cores)
    for (int c : core) size = std::max(size, c + 1);
  host_topology t;
  t.cpus = make_cpuset(size);
  for (int c = 0; c < size; ++c) add_cpu(t.cpus, c);
  t.allowed_cpus = allowed.empty() ? t.cpus : set_of(size, allowed);
  for (const auto &core : cores) t.cores.push_back(set_of(size, core));
  t.packages = {t.cpus};
  t.numa_nodes = {{0, t.cpus, t.cpus}};
  return t;
}
