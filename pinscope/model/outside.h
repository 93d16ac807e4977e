// The last touches rank 0 gives the report model once every rank has been
// heard: one mask width per host, and the CPUs a host's ranks run on that
// its topology does not hold (a node's dump replayed with -sysroot on a
// machine of more CPUs).
#pragma once

#include <string>
#include <vector>

#include "report.h"

// Widens every thread's CPU set of each host (its OpenMP threads and its
// other threads alike) to the widest of that host's sets, so that every
// mask of a host is as wide as the larger of its CPU count and its highest
// allowed CPU + 1 (each rank sized its own sets so). The members stay as
// they were.
void fit_host_masks(report &rep);

// The CPUs rank r's threads may run on that its host's topology does not
// hold, ascending; empty where the topology was not read or holds them all.
std::vector<int> rank_outside_cpus(const report &rep, int r);

// Sets every host's outside_cpus: the union of rank_outside_cpus of its ranks.
void mark_outside_cpus(report &rep);

// One line per rank whose CPUs lie outside its host's topology, in rank
// order, without line end: "pinscope: H: rank R runs on CPUs LIST outside
// the CPUs of -sysroot DIR (LIST)" ("CPU N" for one), the second list the
// topology's CPUs; "... outside the CPUs of its topology (LIST)" where
// sysroot is empty.
std::vector<std::string> outside_messages(const report &rep, const std::string &sysroot);
