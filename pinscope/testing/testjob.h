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

// Host g of CPUs 0-3, NUMA node 0 holding CPUs 0-1 and node 1 CPUs 2-3, a
// core per CPU; GPU 0000:0a:00.0 on node 1 (local CPUs 2-3), GPU
// 0000:0b:00.0 of unknown node and the InfiniBand adapter 0000:0c:00.0 on
// node 0. Rank 0 runs on CPU 0 and sees the first GPU only (far from it),
// rank 1 on CPU 2 the second only, rank 2 on CPU 1 every GPU.
inline report gpu_host_job() {
  report rep = make_job({{"g", {"1..."}}, {"g", {"..1."}}, {"g", {".1.."}}});
  const auto set = [](std::vector<int> cpus) {
    cpuset s = make_cpuset(4);
    for (int c : cpus) add_cpu(s, c);
    return s;
  };
  host_topology t;
  t.cpus = set({0, 1, 2, 3});
  t.allowed_cpus = t.cpus;
  t.packages = {t.cpus};
  t.cores = {set({0}), set({1}), set({2}), set({3})};
  t.numa_nodes = {{0, set({0, 1}), set({0, 1})}, {1, set({2, 3}), set({2, 3})}};
  rep.hosts[0].topology = t;
  host_devices d;
  d.gpus.push_back({"0000:0a:00.0", "nvidia", "gpu", 1, set({2, 3}), std::nullopt, "", -1});
  d.gpus.push_back({"0000:0b:00.0", "nvidia", "gpu", -1, t.cpus, std::nullopt, "", -1});
  d.nics.push_back({"0000:0c:00.0", "0x15b3", "infiniband", 0, set({0, 1}), std::nullopt, "mlx5_0", -1});
  rep.hosts[0].devices = d;
  for (int r = 0; r < 3; ++r) rep.ranks[r].gpu_variables = gpu_env{};
  rep.ranks[0].gpu_variables->cuda_visible_devices = "0";
  rep.ranks[1].gpu_variables->cuda_visible_devices = "1";
  return rep;
}
