// A host's topology as the report keeps it: its CPUs, the cgroup's allowed
// ones, packages, cores and NUMA nodes, as plain CPU sets (read once from a
// loaded hwloc topology, hwtopo.h), with its "-topology" line and its JSON
// form (which is also how it travels between ranks).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cpuset.h"

// One NUMA node, by its OS number.
struct numa_node_topology {
  int node = -1;
  cpuset cpus;        // the CPUs the kernel lists for the node; empty when it has none
  cpuset local_cpus;  // the CPUs hwloc places the node beside (its parent's)
};

// Every set is sized to the highest CPU of the topology + 1.
struct host_topology {
  cpuset cpus;                 // every online CPU, allowed or not
  cpuset allowed_cpus;         // the ones the cgroup allows
  std::vector<cpuset> packages;  // ordered by smallest CPU
  std::vector<cpuset> cores;     // ordered by smallest CPU; a CPU no core holds is one
  std::vector<numa_node_topology> numa_nodes;  // by OS number, CPU-less ones too
};

bool operator==(const numa_node_topology &a, const numa_node_topology &b);
bool operator==(const host_topology &a, const host_topology &b);
inline bool operator!=(const host_topology &a, const host_topology &b) { return !(a == b); }

// The "-topology" line of host, without its line end: "  H: P package[s],
// C core[s], N CPU[s] (T per core), NUMA nodes 0 (0-3), 250 ()", T the
// least and most threads of a core ("1-2" when they differ), "NUMA node 0
// (0-7)" for a single node; "  H: topology not read" without a topology.
// Where the cgroup allows only some of the CPUs, "A core[s] and B CPU[s]
// allowed (LIST)" follows the per-core count, A the cores that hold an
// allowed CPU.
std::string topology_line(const std::string &host, const std::optional<host_topology> &t);

// The topology as JSON: {"cpus", "allowed_cpus", "packages", "cores",
// "numa_nodes": [{"node", "cpus", "local_cpus"}, ...]}, each CPU set an
// ascending array of CPU numbers.
nlohmann::ordered_json topology_json(const host_topology &t);

// The topology topology_json gave, or nothing when j is not of that form:
// keys missing or of other types, CPU numbers negative, above
// list_max_number or not ascending, a set holding a CPU that "cpus" lacks,
// node numbers negative or not ascending. The sets are sized to the highest
// CPU of "cpus" + 1, so topology_from_json(topology_json(t)) == t. Either
// JSON type is read in place, without a copy.
std::optional<host_topology> topology_from_json(const nlohmann::ordered_json &j);
std::optional<host_topology> topology_from_json(const nlohmann::json &j);
