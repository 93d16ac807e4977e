// Hosts folded by layout: which hosts were bound alike, found in one pass.
#pragma once

#include <vector>

#include "report.h"

// One class of hosts with the same layout: over the host's ranks in
// increasing order, each rank's threads' allowed-CPU sets in thread order.
// Sampled CPUs and rank numbers do not count; the number of ranks, each
// rank's number of threads and each set (its size, the host's CPU count, as
// well as its members) do; with by_policy, each thread's memory policy
// (mode, nodes, flags and error, or none when it was not read) does too.
struct layout_class {
  std::vector<int> hosts;  // host indexes into report::hosts, ascending; hosts[0] is the first host of the class
};

// The classes of rep's hosts, every host in exactly one, the classes in order
// of their first host. One pass over the hosts with hashing of layouts: a
// host is compared in full only with the first host of a class whose layout
// hashes alike. A rank number of a host outside 0 .. nprocs - 1 is left out
// of its layout.
std::vector<layout_class> layout_classes(const report &rep, bool by_policy = false);
