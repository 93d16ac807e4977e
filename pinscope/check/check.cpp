#include "check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <unordered_map>

#include "fix.h"
#include "lists.h"

namespace {

// The OpenMP threads at positions of rank r's threads as a problem names
// them: "threads LIST" of the positions; by team where the rank's process
// ran several, "team 0 threads 0-1 and team 1 thread 0".
std::string positions_named(const report &rep, int r, const std::vector<int> &positions) {
  if (r < 0 || r >= static_cast<int>(rep.ranks.size()) || !has_teams(rep.ranks[r]))
    return "threads " + format_list(positions);
  return threads_named(omp_ids(rep.ranks[r], positions), {});
}

// Most problem lines printed for one host.
constexpr int lines_per_host = 10;

// The number a launcher variable gives when it is set to a plain decimal
// integer, else 0.
long long plain_count(const std::optional<std::string> &value) {
  if (!value) return 0;
  const std::string &text = *value;
  long long n = 0;
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || text[0] == '-' || ec != std::errc() || ptr != end) return 0;
  return n;
}

// The launch problem of a job of one rank, if it has one. A process that
// never called MPI_Init has none: the launcher started it, but it never
// came to the MPI library.
std::optional<problem> launch_problem(const report &rep) {
  if (rep.nprocs != 1 || without_mpi(rep)) return std::nullopt;
  problem p;
  p.kind = problem::launch;
  const launch_record &launch = rep.launch;
  const long long step = plain_count(launch.slurm_step_num_tasks);
  if (step > 1 && !launch.mpi_launcher) {
    p.tasks = step;
    p.variable = "SLURM_STEP_NUM_TASKS";
    return p;
  }
  const std::pair<const char *, const std::optional<std::string> *> mpi[] = {
      {"OMPI_COMM_WORLD_SIZE", &launch.ompi_comm_world_size}, {"PMI_SIZE", &launch.pmi_size}};
  for (const auto &[name, value] : mpi) {
    const long long n = plain_count(*value);
    if (n > 1) {
      p.tasks = n;
      p.variable = name;
      return p;
    }
  }
  return std::nullopt;
}

struct vector_hash {
  std::size_t operator()(const std::vector<int> &v) const {
    std::size_t h = v.size();
    for (int x : v) h = h * 1000003u ^ static_cast<std::size_t>(x);
    return h;
  }
};

// Whether giving each thread in turn its lowest allowed CPU not yet given
// finds a CPU for every thread of a non-empty set: true for the usual
// bindings (a CPU or a few of each thread's own, unbound threads), which
// then need no matching.
bool first_fit_covers(const std::vector<thread_record> &threads, std::size_t words) {
  std::vector<std::uint64_t> taken(words, 0);
  for (const thread_record &t : threads) {
    bool empty = true, placed = false;
    for (std::size_t i = 0; i < t.cpus.words.size() && !placed; ++i) {
      const std::uint64_t w = t.cpus.words[i];
      if (w != 0) empty = false;
      const std::uint64_t free = w & ~taken[i];
      if (free != 0) {
        taken[i] |= free & (~free + 1);
        placed = true;
      }
    }
    if (!empty && !placed) return false;
  }
  return true;
}

// The problems of host h.
std::vector<problem> host_problems(const report &rep, int h) {
  const host_record &host = rep.hosts[h];
  std::vector<problem> found;
  std::vector<cpuset> unions;  // R(r) for the host's ranks, in their order
  unions.reserve(host.ranks.size());
  int width = 0;
  for (int r : host.ranks) {
    cpuset all;
    for (const thread_record &t : rep.ranks[r].threads) all |= t.cpus;
    width = std::max(width, all.size);
    const int m = count_cpus(all);
    const int n = static_cast<int>(rep.ranks[r].threads.size());
    if (m > 0 && n > m) {
      problem p;
      p.kind = problem::crowded;
      p.host = h;
      p.rank = r;
      p.threads = n;
      p.thread_numbers.resize(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) p.thread_numbers[i] = i;
      p.cpus = cpu_members(all);
      found.push_back(std::move(p));
    } else if (m > 1 && !first_fit_covers(rep.ranks[r].threads, all.words.size())) {
      std::vector<cpuset> sets;
      sets.reserve(static_cast<std::size_t>(n));
      for (const thread_record &t : rep.ranks[r].threads) sets.push_back(t.cpus);
      std::vector<int> named = unmatched_threads(sets);
      if (!named.empty()) {
        problem p;
        p.kind = problem::crowded;
        p.host = h;
        p.rank = r;
        p.threads = n;
        cpuset held = make_cpuset(all.size);
        for (int i : named)
          for (int c : cpu_members(sets[i])) add_cpu(held, c);
        p.thread_numbers = std::move(named);
        p.cpus = cpu_members(held);
        found.push_back(std::move(p));
      }
    }
    unions.push_back(std::move(all));
  }

  // owners[c]: the host's ranks whose R holds CPU c, in rank order.
  std::vector<std::vector<int>> owners(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < unions.size(); ++i)
    for (int c : cpu_members(unions[i])) owners[c].push_back(host.ranks[i]);
  std::unordered_map<std::vector<int>, std::size_t, vector_hash> group_of;
  std::vector<problem> groups;  // in order of their smallest CPU
  for (int c = 0; c < width; ++c) {
    if (owners[c].size() < 2) continue;
    const auto [at, added] = group_of.try_emplace(owners[c], groups.size());
    if (added) {
      problem p;
      p.kind = problem::shared;
      p.host = h;
      p.ranks = owners[c];
      groups.push_back(std::move(p));
    }
    groups[at->second].cpus.push_back(c);
  }
  for (problem &p : groups) found.push_back(std::move(p));
  return found;
}

}  // namespace

std::vector<int> unmatched_threads(const std::vector<cpuset> &sets) {
  const int n = static_cast<int>(sets.size());
  std::vector<std::vector<int>> allowed(static_cast<std::size_t>(n));
  int width = 0;
  for (int t = 0; t < n; ++t) {
    allowed[t] = cpu_members(sets[t]);
    if (!allowed[t].empty()) width = std::max(width, allowed[t].back() + 1);
  }
  std::vector<int> owner(static_cast<std::size_t>(width), -1);  // thread holding CPU c
  std::vector<int> held(static_cast<std::size_t>(n), -1);       // CPU thread t holds
  // A greedy start settles the usual jobs, a CPU or a few of its own per
  // thread, before any search.
  for (int t = 0; t < n; ++t)
    for (int c : allowed[t])
      if (owner[c] < 0) {
        owner[c] = t;
        held[t] = c;
        break;
      }
  const auto unmatched = [&](int t) { return held[t] < 0 && !allowed[t].empty(); };

  // Hopcroft-Karp: each phase finds a greatest set of shortest augmenting
  // paths, layered by a search from every unmatched thread.
  constexpr int far = std::numeric_limits<int>::max();
  std::vector<int> layer(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
  std::vector<int> queue;
  queue.reserve(static_cast<std::size_t>(n));
  // Extends an augmenting path from thread t down the layers.
  const auto augment = [&](auto &self, int t) -> bool {
    for (int &k = next[t]; k < static_cast<int>(allowed[t].size()); ++k) {
      const int c = allowed[t][k];
      const int u = owner[c];
      if (u < 0 || (layer[u] == layer[t] + 1 && self(self, u))) {
        owner[c] = t;
        held[t] = c;
        return true;
      }
    }
    layer[t] = far;
    return false;
  };
  for (;;) {
    queue.clear();
    for (int t = 0; t < n; ++t) {
      layer[t] = unmatched(t) ? 0 : far;
      if (layer[t] == 0) queue.push_back(t);
    }
    if (queue.empty()) return {};
    bool free_cpu = false;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const int t = queue[i];
      for (int c : allowed[t]) {
        const int u = owner[c];
        if (u < 0)
          free_cpu = true;
        else if (layer[u] == far) {
          layer[u] = layer[t] + 1;
          queue.push_back(u);
        }
      }
    }
    if (!free_cpu) break;
    std::fill(next.begin(), next.end(), 0);
    for (int t = 0; t < n; ++t)
      if (layer[t] == 0) augment(augment, t);
  }

  // The matching is greatest: the threads some greatest matching leaves out
  // are those an alternating path reaches from an unmatched thread (they
  // can pass their CPU down the path). The last search reached just them.
  std::vector<int> named;
  for (int t = 0; t < n; ++t)
    if (layer[t] != far) named.push_back(t);
  return named;
}

std::vector<problem> find_problems(const report &rep) {
  std::vector<problem> found;
  if (std::optional<problem> p = launch_problem(rep)) found.push_back(std::move(*p));
  for (int h = 0; h < static_cast<int>(rep.hosts.size()); ++h) {
    std::vector<problem> on_host = host_problems(rep, h);
    std::vector<int> crowded;
    for (const problem &p : on_host)
      if (p.kind == problem::crowded) crowded.push_back(p.rank);
    std::vector<problem> placement = placement_problems(rep, h, crowded);
    on_host.insert(on_host.end(), std::make_move_iterator(placement.begin()),
                   std::make_move_iterator(placement.end()));
    // One problem per set: an oversubscribed set that crowded problems
    // already name, for each of its ranks, is not told again.
    const auto named_crowded = [&](int rank, const std::vector<int> &cpus) {
      return std::any_of(on_host.begin(), on_host.end(), [&](const problem &c) {
        return c.kind == problem::crowded && c.rank == rank && c.cpus == cpus;
      });
    };
    // Nor is one rank's set that the same set over several ranks names.
    std::vector<problem> run = run_problems(rep, h);
    const auto named_across = [&](const problem &p) {
      return p.ranks.size() == 1 && std::any_of(run.begin(), run.end(), [&](const problem &q) {
               return q.kind == problem::oversubscribed && q.ranks.size() > 1 && q.cpus == p.cpus &&
                      std::find(q.ranks.begin(), q.ranks.end(), p.ranks[0]) != q.ranks.end();
             });
    };
    for (problem &p : run) {
      if (p.kind == problem::oversubscribed && !p.ranks.empty() &&
          (std::all_of(p.ranks.begin(), p.ranks.end(), [&](int r) { return named_crowded(r, p.cpus); }) ||
           named_across(p)))
        continue;
      on_host.push_back(std::move(p));
    }
    found.insert(found.end(), std::make_move_iterator(on_host.begin()),
                 std::make_move_iterator(on_host.end()));
  }
  return found;
}

std::string problem_kind_name(const problem &p) {
  switch (p.kind) {
    case problem::crowded: return "crowded";
    case problem::shared: return "shared";
    case problem::launch: return "launch";
    case problem::core_shared: return "core_shared";
    case problem::stacked: return "stacked";
    case problem::far_memory: return "far_memory";
    case problem::oversubscribed: return "oversubscribed";
    case problem::far_pages: return "far_pages";
    case problem::gpu:
      switch (std::get<gpu_problem>(p.detail).kind) {
        case gpu_problem::gpu_far: return "gpu_far";
        case gpu_problem::gpu_shared: return "gpu_shared";
        case gpu_problem::gpu_unbound: return "gpu_unbound";
        case gpu_problem::gpu_unknown: return "gpu_unknown";
      }
  }
  return "";
}

std::string problem_line(const report &rep, const problem &p) {
  if (p.kind == problem::launch && p.variable == "SLURM_STEP_NUM_TASKS")
    return "  " + std::to_string(p.tasks) +
           " tasks were started but MPI sees 1 rank: the MPI library is not connected to the "
           "launcher (srun --mpi=list)";
  if (p.kind == problem::launch)
    return "  " + std::to_string(p.tasks) +
           " tasks were started but MPI sees 1 rank: the launcher and pinscope's MPI library do "
           "not connect (use the mpiexec of the MPI pinscope was built with, or srun "
           "--mpi=list)";
  if (const auto *d = std::get_if<core_shared_problem>(&p.detail))
    return core_shared_line(rep.hosts[p.host].name, *d);
  if (const auto *d = std::get_if<stacked_problem>(&p.detail))
    return stacked_line(rep.hosts[p.host].name, *d, positions_named(rep, p.rank, d->thread_numbers));
  if (const auto *d = std::get_if<::far_memory>(&p.detail))
    return far_memory_line(rep.hosts[p.host].name, *d,
                           has_teams(rep.ranks[p.rank]) ? positions_named(rep, p.rank, d->thread_numbers)
                                                        : std::string());
  if (const auto *d = std::get_if<gpu_problem>(&p.detail)) return gpu_problem_line(*d);
  if (const auto *d = std::get_if<oversubscribed_problem>(&p.detail))
    return oversubscribed_line(rep, rep.hosts[p.host].name, *d);
  if (const auto *d = std::get_if<far_pages_problem>(&p.detail))
    return far_pages_line(rep.hosts[p.host].name, *d);
  const std::string host = "  " + rep.hosts[p.host].name + ": ";
  const char *cpu_word = p.cpus.size() == 1 ? "CPU" : "CPUs";
  // The matching never names every thread (they would hold R(r), which has
  // room for them all): naming all of them is the whole-rank rule.
  const bool whole_rank = static_cast<int>(p.thread_numbers.size()) == p.threads;
  if (p.kind == problem::crowded && !whole_rank)
    return host + "rank " + std::to_string(p.rank) + " runs " +
           positions_named(rep, p.rank, p.thread_numbers) + " on " + std::to_string(p.cpus.size()) + " " +
           cpu_word + " (" + format_list(p.cpus) + ")";
  if (p.kind == problem::crowded)
    return host + "rank " + std::to_string(p.rank) + " runs " + std::to_string(p.threads) +
           " threads on " + std::to_string(p.cpus.size()) + " " + cpu_word + " (" +
           format_list(p.cpus) + ")";
  return host + "ranks " + format_list(p.ranks) + " share " + cpu_word + " " +
         format_list(p.cpus);
}

std::vector<std::string> check_lines(const report &rep, const std::vector<problem> &found) {
  return check_lines(rep, found, {});
}

std::vector<std::string> check_lines(const report &rep, const std::vector<problem> &found,
                                     const std::vector<rebound_note> &notes,
                                     const std::vector<wandering_note> &wandering) {
  std::vector<std::string> lines;
  if (found.empty())
    lines.push_back("Binding check: no problems found");
  else if (found.size() == 1)
    lines.push_back("Binding check: 1 problem found");
  else
    lines.push_back("Binding check: " + std::to_string(found.size()) + " problems found");
  for (std::string &note : check_notes(rep)) lines.push_back(std::move(note));
  const std::vector<std::optional<fix_hint>> fixes = fixes_of(rep, found);
  for (std::size_t i = 0; i < found.size();) {
    const int host = found[i].host;
    std::size_t end = i;
    while (end < found.size() && found[end].host == host) ++end;
    const std::size_t shown = host < 0 ? end - i : std::min<std::size_t>(end - i, lines_per_host);
    for (std::size_t k = i; k < i + shown; ++k) {
      lines.push_back(problem_line(rep, found[k]));
      if (fixes[k]) lines.push_back(fix_line(*fixes[k]));
    }
    const std::size_t more = end - i - shown;
    if (more > 0)
      lines.push_back("  " + rep.hosts[host].name + ": " + std::to_string(more) +
                      (more == 1 ? " more problem" : " more problems"));
    i = end;
  }
  // The notes by host: its rebound notes, then its wandering ones.
  std::vector<std::pair<int, std::string>> noted;
  for (const rebound_note &n : notes) noted.emplace_back(n.host, rebound_line(rep, n));
  for (const wandering_note &n : wandering) noted.emplace_back(n.host, wandering_line(rep, n));
  std::stable_sort(noted.begin(), noted.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (std::size_t i = 0; i < noted.size();) {
    const int host = noted[i].first;
    std::size_t end = i;
    while (end < noted.size() && noted[end].first == host) ++end;
    const std::size_t shown = std::min<std::size_t>(end - i, lines_per_host);
    for (std::size_t k = i; k < i + shown; ++k) lines.push_back(noted[k].second);
    const std::size_t more = end - i - shown;
    if (more > 0)
      lines.push_back("  " + rep.hosts[host].name + ": " + std::to_string(more) +
                      (more == 1 ? " more note" : " more notes"));
    i = end;
  }
  return lines;
}
