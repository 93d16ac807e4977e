// The "-topology" lines: one line per host of its packages, cores, CPUs and
// NUMA nodes.
#pragma once

#include <cstdio>

#include "options.h"
#include "report.h"

// Writes topology_line for each host in host-list order, a host whose
// topology could not be read with the reason after it ("  H: topology not
// read: REASON"). Under "-compact" a
// host whose topology equals that of an earlier host (same CPUs, allowed
// set, packages, cores and NUMA nodes) gets no line of its own: the first
// host of that topology is followed by "  same topology on: HOSTLIST", the
// others in host-list order as format_hostlist writes them. Hosts whose
// topology was not read are never folded.
void print_topology(std::FILE *out, const report &rep, const options &opts);
