// Test helper: a report built by hand from each rank's host and the masks
// of its threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cpuset.h"
#include "report.h"

// A rank of the job: its host and the masks of its threads ("." a CPU it
// may not use, any other character one it may).
struct rank_spec {
  std::string host;
  std::vector<std::string> masks;
};

// The report of ranks 0..n-1 as given, each thread sampled on CPU 0 and as
// many threads as masks; the launch facts as given.
inline report make_job(const std::vector<rank_spec> &ranks, launch_record launch = {}) {
  std::vector<std::string> names;
  for (const rank_spec &r : ranks) names.push_back(r.host);
  report rep = make_report("", names);
  rep.launch = std::move(launch);
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    rank_record results;
    for (const std::string &m : ranks[i].masks) {
      const cpuset cpus = cpuset_from_mask(m);
      results.threads.push_back({static_cast<int>(results.threads.size()), 0, count_cpus(cpus), cpus});
    }
    results.nthreads = static_cast<int>(results.threads.size());
    add_rank(rep, static_cast<int>(i), std::move(results));
  }
  return rep;
}
