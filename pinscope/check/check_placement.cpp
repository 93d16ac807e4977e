// The check's kinds that read more than the CPU sets: each host's
// topology (cores and NUMA nodes), the threads' memory policies and the
// host's GPUs. The rules themselves are in check_cores, check_memory and
// check_gpus; here the model is turned into their inputs and their findings
// into problems.
#include <iterator>

#include "check.h"
#include "lists.h"

namespace {

cpuset rank_union(const rank_record &rank) {
  cpuset all;
  for (const thread_record &t : rank.threads) all |= t.cpus;
  return all;
}

template <class Detail>
problem make_problem(problem::kind_t kind, int h, Detail detail) {
  problem p;
  p.kind = kind;
  p.host = h;
  p.detail = std::move(detail);
  return p;
}

std::vector<problem> core_problems(const report &rep, int h, const std::vector<int> &crowded) {
  const host_record &host = rep.hosts[h];
  std::vector<rank_threads> ranks;
  ranks.reserve(host.ranks.size());
  for (int r : host.ranks) {
    rank_threads rt{r, {}};
    for (const thread_record &t : rep.ranks[r].threads) rt.threads.push_back(t.cpus);
    ranks.push_back(std::move(rt));
  }
  std::vector<problem> found;
  for (core_shared_problem &d : find_core_shared(*host.topology, ranks)) {
    problem p = make_problem(problem::core_shared, h, d);
    p.ranks = d.ranks;
    p.cpus = d.cpus;
    found.push_back(std::move(p));
  }
  for (stacked_problem &d : find_stacked(*host.topology, ranks, crowded)) {
    problem p = make_problem(problem::stacked, h, d);
    p.rank = d.rank;
    p.thread_numbers = d.thread_numbers;
    p.cpus = d.cpus;
    found.push_back(std::move(p));
  }
  return found;
}

std::vector<problem> memory_problems(const report &rep, int h) {
  const host_record &host = rep.hosts[h];
  std::vector<node_locality> nodes;
  for (const numa_node_topology &n : host.topology->numa_nodes) nodes.push_back({n.node, n.local_cpus});
  std::vector<problem> found;
  for (int r : host.ranks) {
    // Where the rank's process ran several teams, its threads go by their
    // positions (their numbers repeat), named by team in the line.
    const rank_record &rank = rep.ranks[r];
    const bool teams = has_teams(rank);
    std::vector<memory_thread> threads;
    for (std::size_t k = 0; k < rank.threads.size(); ++k) {
      const thread_record &t = rank.threads[k];
      if (t.mempolicy) threads.push_back({teams ? static_cast<int>(k) : t.thread, t.cpus, *t.mempolicy});
    }
    if (threads.empty()) continue;
    for (::far_memory &d : find_far_memory(r, threads, nodes)) {
      problem p = make_problem(problem::far_memory, h, d);
      p.rank = r;
      p.thread_numbers = d.thread_numbers;
      cpuset held;
      for (const memory_thread &t : threads)
        for (int n : d.thread_numbers)
          if (t.thread == n) held |= t.cpus;
      p.cpus = cpu_members(held);
      found.push_back(std::move(p));
    }
  }
  return found;
}

std::vector<problem> device_problems(const report &rep, int h) {
  const host_record &host = rep.hosts[h];
  gpu_check_host check_host{host.name, *host.devices, {}};
  if (host.topology) check_host.cpus = host.topology->cpus;
  std::vector<gpu_check_rank> ranks;
  for (int r : host.ranks) ranks.push_back({r, rank_union(rep.ranks[r]), rank_gpus(rep, r)});
  std::vector<problem> found;
  for (gpu_problem &d : find_gpu_problems(check_host, ranks)) {
    problem p = make_problem(problem::gpu, h, d);
    p.rank = d.rank;
    p.ranks = d.ranks;
    p.cpus = d.cpus;
    p.bus = d.bus;
    found.push_back(std::move(p));
  }
  return found;
}

void append_problems(std::vector<problem> &to, std::vector<problem> &&more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<problem> placement_problems(const report &rep, int h, const std::vector<int> &crowded) {
  std::vector<problem> found;
  const host_record &host = rep.hosts[h];
  // A topology that lacks CPUs the ranks run on (another node's dump) can't
  // tell their cores, nodes or GPUs.
  if (!host.outside_cpus.empty()) return found;
  if (host.topology) {
    append_problems(found, core_problems(rep, h, crowded));
    append_problems(found, memory_problems(rep, h));
  }
  if (host.devices) append_problems(found, device_problems(rep, h));
  return found;
}

std::vector<std::string> check_notes(const report &rep) {
  std::vector<std::string> notes;
  for (const host_record &h : rep.hosts)
    if (!h.topology && !h.topology_error.empty())
      notes.push_back("  " + h.name + ": topology not read (" + h.topology_error +
                      "): cores not checked");
    else if (!h.outside_cpus.empty())
      notes.push_back("  " + h.name + ": topology does not hold " +
                      (h.outside_cpus.size() == 1 ? "CPU " : "CPUs ") +
                      format_list(h.outside_cpus) + ": cores, memory and GPUs not checked");
  return notes;
}
