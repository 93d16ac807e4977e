// The binding check's far-memory kind: threads whose memory policy binds
// or prefers nodes that none of the threads' CPUs is local to, so that
// every page they touch is remote.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpuset.h"
#include "mempolicy.h"

// One thread of a rank: its number, the CPUs it may use and its policy.
struct memory_thread {
  int thread = 0;
  cpuset cpus;
  mempolicy_record policy;
};

// One NUMA node of the host and the CPUs it is local to as hwloc places it:
// its own CPUs, or for a node without CPUs (HBM, GPU memory) the CPUs it
// lies beside.
struct node_locality {
  int node = 0;
  cpuset local_cpus;
};

// One far-memory problem: the threads of a rank that share a policy.
struct far_memory {
  int rank = -1;
  std::vector<int> thread_numbers;  // ascending
  std::string mode;                 // "bind", "preferred" or "preferred_many"
  std::vector<int> nodes;           // the policy's nodes
  std::vector<int> cpu_nodes;       // the nodes local to those threads' CPUs, ascending
};

// The far-memory problems of rank: its threads whose policy is bind,
// preferred or preferred_many to nodes none of which is local to any CPU
// the thread may use, grouped by equal mode and nodes (the mode flags
// don't part them), one problem per group, in the order of their smallest
// thread number. Not problems: other modes (interleave, default, local), a
// failed read, and a thread none of whose CPUs any node of nodes is local
// to (the host's nodes don't tell where it runs). A policy node the host
// doesn't list is local to no CPU.
std::vector<far_memory> find_far_memory(int rank, const std::vector<memory_thread> &threads,
                                        const std::vector<node_locality> &nodes);

// The problem's line without its line end, on host:
// "  H: rank r threads LIST bind memory to node[s] LIST, their CPUs are on
// node[s] LIST", "prefer" for bind under the preferred modes; named,
// where given, names the threads in place of "threads LIST" (by team:
// "team 0 threads 0-1 and team 1 thread 0").
std::string far_memory_line(const std::string &host, const far_memory &p,
                            const std::string &named = std::string());

// The problem as the JSON report lists it: {"kind": "far_memory", "host",
// "rank", "thread_numbers", "mode", "nodes", "cpu_nodes"}.
nlohmann::ordered_json far_memory_json(const std::string &host, const far_memory &p);
