// Test driver: the -svg picture of a job given on the command line, with
// host topologies read from fixture machines, written to standard output.
//
//   svg_driver [-compact] [-numa N] [-topo HOST DIR]... [-gpu VARIABLE VALUE]... HOST:MASK[,MASK...]...
//
// Each further argument is a rank, in rank order: its host and the masks of
// its threads ("." a CPU it may not use, any other character one it may);
// each thread is sampled on the first CPU of its mask. "-topo HOST DIR"
// gives HOST the topology and the devices of the fixture machine DIR.
// "-gpu VARIABLE VALUE" sets a GPU variable (CUDA_VISIBLE_DEVICES,
// ROCR_VISIBLE_DEVICES, HIP_VISIBLE_DEVICES, ZE_AFFINITY_MASK) for the next
// rank; every rank's other GPU variables are unset. "-numa N" gives rank
// 0's host (where it has no topology) the NUMA map of "-numa": nodes of N
// CPUs each, in CPU order.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "devices.h"
#include "gpuenv.h"
#include "hwdevices.h"
#include "hwtopo.h"
#include "svg.h"

int main(int argc, char **argv) {
  options opts;
  std::vector<std::pair<std::string, std::string>> topos;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> masks;
  std::vector<gpu_env> envs;
  gpu_env next;
  int numa_per = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-compact") {
      opts.compact = true;
    } else if (arg == "-numa" && i + 1 < argc) {
      numa_per = std::atoi(argv[++i]);
    } else if (arg == "-topo" && i + 2 < argc) {
      topos.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "-gpu" && i + 2 < argc) {
      const std::string var = argv[i + 1], value = argv[i + 2];
      if (var == "CUDA_VISIBLE_DEVICES") next.cuda_visible_devices = value;
      else if (var == "ROCR_VISIBLE_DEVICES") next.rocr_visible_devices = value;
      else if (var == "HIP_VISIBLE_DEVICES") next.hip_visible_devices = value;
      else if (var == "ZE_AFFINITY_MASK") next.ze_affinity_mask = value;
      else {
        std::fprintf(stderr, "svg_driver: no GPU variable %s\n", var.c_str());
        return 2;
      }
      i += 2;
    } else {
      const std::size_t colon = arg.rfind(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "svg_driver: %s is no HOST:MASK\n", arg.c_str());
        return 2;
      }
      names.push_back(arg.substr(0, colon));
      envs.push_back(next);
      next = gpu_env{};
      masks.emplace_back();
      for (std::size_t at = colon + 1; at <= arg.size();) {
        const std::size_t comma = std::min(arg.find(',', at), arg.size());
        masks.back().push_back(arg.substr(at, comma - at));
        at = comma + 1;
      }
    }
  }
  if (names.empty()) {
    std::fprintf(stderr, "usage: svg_driver [-compact] [-numa N] [-topo HOST DIR]... HOST:MASK[,MASK...]...\n");
    return 2;
  }
  report rep = make_report("", names);
  for (std::size_t r = 0; r < names.size(); ++r) {
    rank_record results;
    for (const std::string &m : masks[r]) {
      const cpuset cpus = cpuset_from_mask(m);
      const std::vector<int> members = cpu_members(cpus);
      results.threads.push_back({static_cast<int>(results.threads.size()), members.empty() ? -1 : members[0],
                                 count_cpus(cpus), cpus});
    }
    results.nthreads = static_cast<int>(results.threads.size());
    results.gpu_variables = envs[r];
    add_rank(rep, static_cast<int>(r), std::move(results));
  }
  if (numa_per > 0) {
    numa_record numa;
    numa.shown = true;
    for (const thread_record &t : rep.ranks[0].threads) numa.numcpus = std::max(numa.numcpus, t.cpus.size);
    for (int c = 0; c < numa.numcpus; ++c) numa.node_of_cpu.push_back(c / numa_per);
    numa.nodes = (numa.numcpus + numa_per - 1) / numa_per;
    rep.numa = numa;
  }
  for (const auto &[host, dir] : topos) {
    const hwloc_load loaded = load_hwloc(dir, true);
    for (host_record &h : rep.hosts)
      if (h.name == host) {
        if (loaded.topology) {
          h.topology = topology_from_hwloc(loaded.topology.get(), dir);
          h.devices = devices_from_hwloc(loaded.topology.get(), dir);
        } else
          h.topology_error = loaded.error;
      }
  }
  print_svg(stdout, rep, opts);
  return 0;
}
