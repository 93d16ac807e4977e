/*
 * Works out one host's GPU problems in four passes over its ranks and renders each problem as a
 * text line or a JSON object. Every pass walks the same list of rank pointers, sorted by rank
 * number, which is what keeps the ranks inside a problem ascending. The passes append to one
 * vector, so their sequence is the order of the report: far, shared, unbound, unknown. A pass
 * fills only the fields its kind needs, and both renderers switch on the kind and read just those,
 * so a new field has to be set and rendered under the same kind.
 */
#include "check_gpus.h"

#include <algorithm>
#include <map>
#include <set>

#include "lists.h"

namespace {

// Matches the bus string exactly and gives null when the host lists no such GPU. The pointer leads
// into devices, so it holds only while that GPU list is neither changed nor destroyed.
const pci_device *gpu_by_bus(const host_devices &devices, const std::string &bus) {
  for (const pci_device &g : devices.gpus)
    if (g.bus == bus) return &g;
  return nullptr;
}

}  // namespace

std::vector<gpu_problem> find_gpu_problems(const gpu_check_host &host,
                                           const std::vector<gpu_check_rank> &ranks) {
  // Sorting pointers leaves the caller's vector as it was and copies no CPU sets or views.
  std::vector<const gpu_check_rank *> sorted;
  for (const gpu_check_rank &r : ranks) sorted.push_back(&r);
  std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->rank < b->rank; });

  std::vector<gpu_problem> problems;
  const std::vector<int> all_cpus = cpu_members(host.cpus);
  for (const gpu_check_rank *r : sorted) {
    // With no GPU, or with several, there is no single device to measure the distance to.
    if (r->view.gpus.size() != 1) continue;
    const pci_device *gpu = gpu_by_bus(host.devices, r->view.gpus[0].bus);
    if (!gpu) continue;
    const std::vector<int> local = cpu_members(gpu->local_cpus);
    // A GPU local to every CPU of the host tells nothing about distance, so it is treated like one
    // whose locality is not known.
    if (local.empty() || local == all_cpus) continue;
    const std::vector<int> mine = cpu_members(r->cpus);
    // One local CPU is enough: a rank on CPUs 1 and 6 is not far from a GPU local to 0-1. A rank
    // with no known CPUs is passed over instead of being called far.
    if (mine.empty() ||
        std::any_of(mine.begin(), mine.end(), [&](int c) { return has_cpu(gpu->local_cpus, c); }))
      continue;
    gpu_problem p;
    p.kind = gpu_problem::gpu_far;
    p.host = host.name;
    p.rank = r->rank;
    p.bus = gpu->bus;
    p.cpus = mine;
    p.local_cpus = local;
    problems.push_back(std::move(p));
  }

  std::map<std::string, std::vector<int>> alone;  // bus -> ranks seeing only it
  // Walking sorted makes each rank list ascending, so its first element is the smallest rank,
  // which the sort below relies on.
  for (const gpu_check_rank *r : sorted)
    if (r->view.gpus.size() == 1) alone[r->view.gpus[0].bus].push_back(r->rank);
  std::vector<gpu_problem> shared;
  for (auto &[bus, who] : alone)
    if (who.size() >= 2) {
      gpu_problem p;
      p.kind = gpu_problem::gpu_shared;
      p.host = host.name;
      p.ranks = who;
      p.bus = bus;
      shared.push_back(std::move(p));
    }
  // The map yields GPUs by bus, but the report wants them by smallest rank: if ranks 2 and 3 share
  // bus 0000:00:00.0 and ranks 0 and 1 share 0000:01:00.0, the second comes first. Stability keeps
  // bus order on a tie.
  std::stable_sort(shared.begin(), shared.end(), [](const gpu_problem &a, const gpu_problem &b) {
    return a.ranks[0] < b.ranks[0];
  });
  for (gpu_problem &p : shared) problems.push_back(std::move(p));

  const std::size_t n = host.devices.gpus.size();
  // On a host with one GPU, seeing all of them is the same as seeing one alone, which the sharing
  // pass already covers.
  if (n >= 2) {
    std::set<std::string> every;
    for (const pci_device &g : host.devices.gpus) every.insert(g.bus);
    std::vector<int> who;
    for (const gpu_check_rank *r : sorted) {
      // Comparing sets ignores the order in which a rank lists its GPUs, so 3,2,1,0 counts as
      // seeing all just as 0,1,2,3 does.
      std::set<std::string> seen;
      for (const rank_gpu &g : r->view.gpus) seen.insert(g.bus);
      if (seen == every) who.push_back(r->rank);
    }
    if (who.size() >= 2) {
      gpu_problem p;
      p.kind = gpu_problem::gpu_unbound;
      p.host = host.name;
      p.ranks = who;
      p.gpus = static_cast<int>(n);
      problems.push_back(std::move(p));
    }
  }

  // This pass doesn't look at which GPUs the rank sees, so a rank already reported as far can be
  // listed again here for a bad entry.
  for (const gpu_check_rank *r : sorted)
    if (r->view.unknown) {
      gpu_problem p;
      p.kind = gpu_problem::gpu_unknown;
      p.host = host.name;
      p.rank = r->rank;
      p.variable = r->view.unknown->variable;
      p.entry = r->view.unknown->entry;
      problems.push_back(std::move(p));
    }
  return problems;
}

std::string gpu_problem_line(const gpu_problem &p) {
  const std::string head = "  " + p.host + ": ";
  switch (p.kind) {
    case gpu_problem::gpu_far:
      return head + "rank " + std::to_string(p.rank) + " uses GPU " + p.bus + " from CPUs " +
             format_list(p.cpus) + "; its local CPUs are " + format_list(p.local_cpus);
    case gpu_problem::gpu_shared:
      return head + "ranks " + format_list(p.ranks) + " share GPU " + p.bus;
    case gpu_problem::gpu_unbound:
      return head + "ranks " + format_list(p.ranks) + " each see all " + std::to_string(p.gpus) +
             " GPUs (no GPU binding: srun --gpu-bind, or set "
             "CUDA_VISIBLE_DEVICES/ROCR_VISIBLE_DEVICES per rank)";
    case gpu_problem::gpu_unknown:
      return head + "rank " + std::to_string(p.rank) + ": " + p.variable + " entry \"" + p.entry +
             "\" names no GPU";
  }
  // Reached only when kind holds none of the four enumerators, as each case above returns.
  return head;
}

// ordered_json keeps keys in insertion order, so the order of the assignments is the order of the
// keys in the output.
nlohmann::ordered_json gpu_problem_json(const gpu_problem &p) {
  nlohmann::ordered_json out;
  switch (p.kind) {
    case gpu_problem::gpu_far:
      out["kind"] = "gpu_far";
      out["host"] = p.host;
      out["rank"] = p.rank;
      out["bus"] = p.bus;
      out["cpus"] = p.cpus;
      out["local_cpus"] = p.local_cpus;
      break;
    case gpu_problem::gpu_shared:
      out["kind"] = "gpu_shared";
      out["host"] = p.host;
      out["ranks"] = p.ranks;
      out["bus"] = p.bus;
      break;
    case gpu_problem::gpu_unbound:
      out["kind"] = "gpu_unbound";
      out["host"] = p.host;
      out["ranks"] = p.ranks;
      out["gpus"] = p.gpus;
      break;
    case gpu_problem::gpu_unknown:
      out["kind"] = "gpu_unknown";
      out["host"] = p.host;
      out["rank"] = p.rank;
      out["variable"] = p.variable;
      out["entry"] = p.entry;
      break;
  }
  return out;
}
