/*
 * Searches one host's topology and its ranks' thread sets for two kinds of wasteful placement, and
 * words each finding as a report line. Both searches first count the idle cores and return nothing
 * when there are none, since doubling up on a core matters only while another could take the work.
 * One search then walks the cores and groups them by the ranks found there; the other walks each
 * rank's threads and gathers those confined to a single core. CPU numbers at or past the
 * topology's size are treated as lying in no core, so they never index the per-CPU tables.
 */
#include "check_cores.h"

#include <algorithm>
#include <map>

#include "lists.h"

namespace {

// core_of[c]: the index of the core holding CPU c of the topology, -1 for none.
std::vector<int> core_index(const host_topology &topo) {
  // The clamp keeps a negative size from turning into a huge unsigned length; the table is then
  // empty.
  std::vector<int> core_of(static_cast<std::size_t>(std::max(topo.cpus.size, 0)), -1);
  for (std::size_t k = 0; k < topo.cores.size(); ++k)
    for (int c : cpu_members(topo.cores[k]))
      if (c < topo.cpus.size) core_of[c] = static_cast<int>(k);
  return core_of;
}

// R of a rank over the topology's CPUs: in_r[c] for each CPU c any of its
// threads may use.
std::vector<bool> rank_union(const host_topology &topo, const rank_threads &r) {
  std::vector<bool> in_r(static_cast<std::size_t>(std::max(topo.cpus.size, 0)), false);
  for (const cpuset &t : r.threads)
    for (int c : cpu_members(t))
      if (c < topo.cpus.size) in_r[c] = true;
  return in_r;
}

std::string counted(int n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

int idle_cores(const host_topology &topo, const std::vector<rank_threads> &ranks) {
  std::vector<bool> used(static_cast<std::size_t>(std::max(topo.cpus.size, 0)), false);
  for (const rank_threads &r : ranks) {
    const std::vector<bool> in_r = rank_union(topo, r);
    for (std::size_t c = 0; c < used.size(); ++c) used[c] = used[c] || in_r[c];
  }
  int idle = 0;
  for (const cpuset &core : topo.cores) {
    // Both flags are needed: a core without an allowed CPU is out of reach, not idle. With cores
    // {0,4} {1,5} {2,6} {3,7}, allowed CPUs 0, 4 and 6 and a rank on 0 and 4, only {2,6} counts,
    // through CPU 6 alone.
    bool allowed = false, busy = false;
    for (int c : cpu_members(core)) {
      allowed = allowed || has_cpu(topo.allowed_cpus, c);
      busy = busy || (c < static_cast<int>(used.size()) && used[c]);
    }
    if (allowed && !busy) ++idle;
  }
  return idle;
}

std::vector<core_shared_problem> find_core_shared(const host_topology &topo,
                                                  const std::vector<rank_threads> &ranks) {
  const int idle = idle_cores(topo, ranks);
  if (idle == 0) return {};
  std::vector<std::vector<bool>> unions;
  for (const rank_threads &r : ranks) unions.push_back(rank_union(topo, r));

  std::map<std::vector<int>, std::size_t> group_of;
  std::vector<core_shared_problem> groups;
  for (const cpuset &core : topo.cores) {
    const std::vector<int> cpus = cpu_members(core);
    std::vector<int> on_core;  // the ranks that may run on the core
    std::vector<int> used;     // the core's CPUs those ranks may use
    bool cpu_in_two = false;
    for (int c : cpus) {
      int owners = 0;
      for (std::size_t i = 0; i < ranks.size(); ++i)
        if (c < topo.cpus.size && unions[i][c]) {
          ++owners;
          // A rank that may use both hyperthreads is pushed twice. The sort and unique below leave
          // it once, so that one set of ranks always gives the same map key and a lone rank is not
          // taken for two.
          on_core.push_back(ranks[i].rank);
        }
      if (owners > 0) used.push_back(c);
      cpu_in_two = cpu_in_two || owners > 1;
    }
    std::sort(on_core.begin(), on_core.end());
    on_core.erase(std::unique(on_core.begin(), on_core.end()), on_core.end());
    // One CPU open to two ranks rules out the whole core, even where its other CPUs have a single
    // rank: find_problems reports that overlap as shared CPUs instead.
    if (on_core.size() < 2 || cpu_in_two) continue;
    const auto [at, added] = group_of.try_emplace(on_core, groups.size());
    if (added) {
      core_shared_problem p;
      p.ranks = on_core;
      p.idle_cores = idle;
      groups.push_back(std::move(p));
    }
    // Taken only after push_back, which may move the elements; the map holds indices for the same
    // reason.
    core_shared_problem &p = groups[at->second];
    ++p.cores;
    p.cpus.insert(p.cpus.end(), used.begin(), used.end());
  }
  // Cores {0,4} and {1,5} append 0,4,1,5, so each list is sorted before the groups are compared by
  // front(). No list is empty: a group needs two ranks, and each of them put a CPU in used.
  for (core_shared_problem &p : groups) std::sort(p.cpus.begin(), p.cpus.end());
  std::sort(groups.begin(), groups.end(),
            [](const core_shared_problem &a, const core_shared_problem &b) {
              return a.cpus.front() < b.cpus.front();
            });
  return groups;
}

std::vector<stacked_problem> find_stacked(const host_topology &topo,
                                          const std::vector<rank_threads> &ranks,
                                          const std::vector<int> &crowded) {
  const int idle = idle_cores(topo, ranks);
  if (idle == 0) return {};
  const std::vector<int> core_of = core_index(topo);
  std::vector<stacked_problem> found;
  for (const rank_threads &r : ranks) {
    if (std::find(crowded.begin(), crowded.end(), r.rank) != crowded.end()) continue;
    // on_core[k]: the threads whose set lies within core k.
    std::map<int, std::vector<int>> on_core;
    for (std::size_t i = 0; i < r.threads.size(); ++i) {
      const std::vector<int> cpus = cpu_members(r.threads[i]);
      if (cpus.empty()) continue;
      // Stays -1 unless all the thread's CPUs map to one core: with cores {0,4} {1,5} {2,6}, set
      // {0,4} gives core 0, while {1,2} meets core 1, then core 2, and is reset. Without the reset
      // the first core would stand.
      int core = -1;
      for (int c : cpus) {
        const int k = c < static_cast<int>(core_of.size()) ? core_of[c] : -1;
        if (k < 0 || (core >= 0 && k != core)) {
          core = -1;
          break;
        }
        core = k;
      }
      if (core >= 0) on_core[core].push_back(static_cast<int>(i));
    }
    stacked_problem p;
    p.rank = r.rank;
    p.idle_cores = idle;
    cpuset cpus = make_cpuset(topo.cpus.size);
    for (const auto &[core, threads] : on_core) {
      if (threads.size() < 2) continue;
      ++p.cores;
      // Threads arrive core by core: numbers 0 and 2 on one core and 1 and 3 on the next append as
      // 0,2,1,3, hence the sort below. A thread belongs to at most one core, so none repeats.
      p.thread_numbers.insert(p.thread_numbers.end(), threads.begin(), threads.end());
      for (int t : threads)
        for (int c : cpu_members(r.threads[t])) add_cpu(cpus, c);
    }
    if (p.cores == 0) continue;
    std::sort(p.thread_numbers.begin(), p.thread_numbers.end());
    p.cpus = cpu_members(cpus);
    found.push_back(std::move(p));
  }
  return found;
}

std::string core_shared_line(const std::string &host, const core_shared_problem &p) {
  return "  " + host + ": ranks " + format_list(p.ranks) + " share " + counted(p.cores, "core") +
         " (CPUs " + format_list(p.cpus) + ") while " + counted(p.idle_cores, "core") +
         " stay idle";
}

std::string stacked_line(const std::string &host, const stacked_problem &p,
                         const std::string &named) {
  return "  " + host + ": rank " + std::to_string(p.rank) + " stacks " +
         (named.empty() ? "threads " + format_list(p.thread_numbers) : named) + " on " + counted(p.cores, "core") + " (CPUs " +
         format_list(p.cpus) + ") while " + counted(p.idle_cores, "core") + " stay idle";
}
