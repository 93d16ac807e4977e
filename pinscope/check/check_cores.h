// The check's two core problems of one host, found from its topology and
// its ranks' threads: ranks whose threads share cores, and a rank's threads
// stacked on cores, both only while some of the host's cores stay idle.
#pragma once

#include <string>
#include <vector>

#include "cpuset.h"
#include "topology.h"

// One rank of the host: its threads' allowed CPU sets, thread number i at i.
struct rank_threads {
  int rank = -1;
  std::vector<cpuset> threads;
};

// Cores on which two or more ranks' threads may run while no CPU of them
// lies in the R of two of those ranks (R: the union of a rank's threads'
// sets).
struct core_shared_problem {
  std::vector<int> ranks;  // ascending
  int cores = 0;           // how many cores these ranks share
  std::vector<int> cpus;   // the CPUs of those cores the ranks may use
  int idle_cores = 0;
};

// Two or more threads of one rank whose sets each lie within one and the
// same core.
struct stacked_problem {
  int rank = -1;
  std::vector<int> thread_numbers;  // every such thread of the rank, ascending
  int cores = 0;                    // the cores they stack on
  std::vector<int> cpus;            // the CPUs those threads may use
  int idle_cores = 0;
};

// The host's idle cores: cores holding a CPU of the topology's allowed set
// and no CPU any thread of ranks may use.
int idle_cores(const host_topology &topo, const std::vector<rank_threads> &ranks);

// The core_shared problems of the host, grouped by the set of ranks and
// ordered by their smallest CPU; none when no core is idle. A CPU outside
// the topology is in no core.
std::vector<core_shared_problem> find_core_shared(const host_topology &topo,
                                                  const std::vector<rank_threads> &ranks);

// The stacked problems of the host, one per rank in the order of ranks,
// leaving out the ranks listed in crowded (ranks with a crowded problem);
// none when no core is idle. A thread with an empty set stacks nowhere.
std::vector<stacked_problem> find_stacked(const host_topology &topo,
                                          const std::vector<rank_threads> &ranks,
                                          const std::vector<int> &crowded);

// "  H: ranks LIST share N core[s] (CPUs LIST) while M core[s] stay idle"
std::string core_shared_line(const std::string &host, const core_shared_problem &p);

// "  H: rank r stacks threads LIST on N core[s] (CPUs LIST) while M core[s]
// stay idle"; named, where given, names the threads in place of "threads
// LIST" (by team: "team 0 threads 0-1 and team 1 thread 0").
std::string stacked_line(const std::string &host, const stacked_problem &p,
                         const std::string &named = std::string());
