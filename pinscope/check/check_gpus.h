// The check's GPU problems: ranks far from their GPU, ranks sharing one,
// ranks with no GPU binding, and visible-device entries naming no GPU.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cpuset.h"
#include "devices.h"
#include "gpuenv.h"

// A host as the GPU check sees it.
struct gpu_check_host {
  std::string name;
  host_devices devices;
  cpuset cpus;  // every CPU of the host
};

// A rank of that host: its number, R(r) (the union of its threads' allowed
// CPUs) and the GPUs it may use.
struct gpu_check_rank {
  int rank = 0;
  cpuset cpus;
  gpu_view view;
};

// One GPU problem of a host.
struct gpu_problem {
  enum kind_t { gpu_far, gpu_shared, gpu_unbound, gpu_unknown } kind = gpu_far;
  std::string host;
  int rank = -1;                // gpu_far, gpu_unknown: the rank
  std::vector<int> ranks;       // gpu_shared, gpu_unbound: the ranks, ascending
  std::string bus;              // gpu_far, gpu_shared: the GPU
  std::vector<int> cpus;        // gpu_far: R(r)
  std::vector<int> local_cpus;  // gpu_far: the GPU's local CPUs
  int gpus = 0;                 // gpu_unbound: the host's GPU count N
  std::string variable, entry;  // gpu_unknown: the variable and its entry
};

// The GPU problems of one host, in the check's order: gpu_far ranks (a
// rank seeing exactly one GPU whose local CPUs are known, not every CPU of
// the host, and hold none of R(r)) by rank; gpu_shared GPUs (one GPU that
// two or more ranks each see alone) by their smallest rank, then bus; at
// most one gpu_unbound (a host of two or more GPUs where two or more ranks
// each see all of them); gpu_unknown ranks (an entry naming no GPU) by rank.
// ranks may come in any order.
std::vector<gpu_problem> find_gpu_problems(const gpu_check_host &host,
                                           const std::vector<gpu_check_rank> &ranks);

// A problem's line without its line end, e.g. "  n001: ranks 0-1 share GPU
// 0000:c1:00.0".
std::string gpu_problem_line(const gpu_problem &p);

// A problem as the check's JSON gives it, e.g. {"kind": "gpu_shared",
// "host": "n001", "ranks": [0, 1], "bus": "0000:c1:00.0"}.
nlohmann::ordered_json gpu_problem_json(const gpu_problem &p);
