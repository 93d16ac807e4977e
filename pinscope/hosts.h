// The host registry (rank 0) and the host summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "records.h"

// Process-wide: number of hostinfo records made (rank 0); 0 elsewhere.
extern int nhosts;

// Figures of the host list, worked out with it.
struct hostfigures {
  int hostwidth = 1;  // larger of 1 and the longest host name
  int minranks = 0;   // fewest ranks on any host
  int maxranks = 0;   // most ranks on any host
};

// The record of name in the list starting at list: the one it holds, or a
// new one appended at its end (for list == nullptr, a new first record).
// Adds 1 to nhosts for each new record.
hostinfo *create_hostinfo(hostinfo *list, const std::string &name);

// Builds the host list from every rank's host name (names[i] is rank i's),
// sets ranks[i].host, each host's ranks in increasing order, and the figures.
// Returns the first record: rank 0's host.
hostinfo *register_hosts(const std::vector<std::string> &names, std::vector<rankinfo> &ranks,
                         hostfigures &fig);

// Writes the host summary: the one-rank line, the short form, or under
// verbose the long form with the host map.
void print_host_summary(std::FILE *out, int nprocs, int nhosts, int verbose, const hostinfo *list,
                        int rankwidth, int hostwidth, int minranks, int maxranks);

// Writes the host map: a title line, then each host's name and its ranks,
// wrapped to continuation lines, and an empty line.
void print_hostmap(std::FILE *out, const hostinfo *list, int rankwidth, int hostwidth);
