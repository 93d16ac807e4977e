/*
 * Finds binding problems in the measured CPU sets and turns them into text. find_problems puts a
 * launch problem first, then for each host the ranks with more threads than CPUs and the CPUs that
 * several ranks share. check_lines words them through problem_line under a counting header and
 * shortens long hosts, which relies on a host's problems standing next to each other. print_check
 * writes those lines, from figures already derived or derived on the spot.
 */
#include "check.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "figures.h"
#include "lists.h"

namespace {

// Most problem lines printed for one host.
constexpr int lines_per_host = 10;

// The number of tasks SLURM_STEP_NUM_TASKS gives, or 0 when it is unset or
// not a plain decimal integer.
long long step_tasks(const launch_record &launch) {
  if (!launch.slurm_step_num_tasks) return 0;
  const std::string &text = *launch.slurm_step_num_tasks;
  long long n = 0;
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  // from_chars takes a minus sign but no blank or plus, and stops at the first other character, so
  // ptr must reach the end: "16" gives 16, while "16x", "-2" and a number too large for long long
  // give 0.
  if (text.empty() || text[0] == '-' || ec != std::errc() || ptr != end) return 0;
  return n;
}

// Depends on the order of the elements. The keys are owner lists built in the host's rank order,
// so equal sets of ranks are equal vectors.
struct vector_hash {
  std::size_t operator()(const std::vector<int> &v) const {
    std::size_t h = v.size();
    for (int x : v) h = h * 1000003u ^ static_cast<std::size_t>(x);
    return h;
  }
};

// The problems of host h.
std::vector<problem> host_problems(const report &rep, int h) {
  const host_record &host = rep.hosts[h];
  std::vector<problem> found;
  std::vector<cpuset> unions;  // R(r) for the host's ranks, in their order
  unions.reserve(host.ranks.size());
  // The largest size among the unions; owners gets that many entries so that each CPU number found
  // can index it.
  int width = 0;
  for (int r : host.ranks) {
    cpuset all;
    for (const thread_record &t : rep.ranks[r].threads) all |= t.cpus;
    width = std::max(width, all.size);
    const int m = count_cpus(all);
    const int n = static_cast<int>(rep.ranks[r].threads.size());
    // A rank whose union is empty is not reported. 4 threads on 2 CPUs are crowded, 2 threads on 2
    // are not.
    if (m > 0 && n > m) {
      problem p;
      p.kind = problem::crowded;
      p.host = h;
      p.rank = r;
      p.threads = n;
      p.cpus = cpu_members(all);
      found.push_back(std::move(p));
    }
    // Moved from only here, after the crowded check has read the set.
    unions.push_back(std::move(all));
  }

  // owners[c]: the host's ranks whose R holds CPU c, in rank order.
  std::vector<std::vector<int>> owners(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < unions.size(); ++i)
    for (int c : cpu_members(unions[i])) owners[c].push_back(host.ranks[i]);
  // Maps an owner list to its index in groups.
  std::unordered_map<std::vector<int>, std::size_t, vector_hash> group_of;
  std::vector<problem> groups;  // in order of their smallest CPU
  for (int c = 0; c < width; ++c) {
    if (owners[c].size() < 2) continue;
    // groups.size() is the index a new group is about to get; a known list keeps its old one. If
    // CPUs 0, 1 and 3 belong to ranks {0, 1} and CPU 2 to {1, 2}, the first group collects 0, 1, 3
    // and the second 2. Going through the CPUs upwards keeps each list ascending.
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

std::vector<problem> find_problems(const report &rep) {
  std::vector<problem> found;
  const long long tasks = step_tasks(rep.launch);
  // One MPI rank in a step of several tasks suggests that each process started as a job of its
  // own; a recorded MPI launcher rules the report out.
  if (rep.nprocs == 1 && tasks > 1 && !rep.launch.mpi_launcher) {
    problem p;
    p.kind = problem::launch;
    p.tasks = tasks;
    found.push_back(std::move(p));
  }
  for (int h = 0; h < static_cast<int>(rep.hosts.size()); ++h) {
    std::vector<problem> on_host = host_problems(rep, h);
    found.insert(found.end(), std::make_move_iterator(on_host.begin()),
                 std::make_move_iterator(on_host.end()));
  }
  return found;
}

std::string problem_line(const report &rep, const problem &p) {
  // Must come first: a launch problem has host -1, which cannot index rep.hosts below.
  if (p.kind == problem::launch)
    return "  " + std::to_string(p.tasks) +
           " tasks were started but MPI sees 1 rank: the MPI library is not connected to the "
           "launcher (srun --mpi=list)";
  const std::string host = "  " + rep.hosts[p.host].name + ": ";
  const char *cpu_word = p.cpus.size() == 1 ? "CPU" : "CPUs";
  if (p.kind == problem::crowded)
    return host + "rank " + std::to_string(p.rank) + " runs " + std::to_string(p.threads) +
           " threads on " + std::to_string(p.cpus.size()) + " " + cpu_word + " (" +
           format_list(p.cpus) + ")";
  return host + "ranks " + format_list(p.ranks) + " share " + cpu_word + " " +
         format_list(p.cpus);
}

std::vector<std::string> check_lines(const report &rep, const std::vector<problem> &found) {
  std::vector<std::string> lines;
  if (found.empty())
    lines.push_back("Binding check: no problems found");
  else if (found.size() == 1)
    lines.push_back("Binding check: 1 problem found");
  else
    lines.push_back("Binding check: " + std::to_string(found.size()) + " problems found");
  for (std::size_t i = 0; i < found.size();) {
    // Each round takes one run of problems with the same host; the launch problem forms a run of
    // its own with -1.
    const int host = found[i].host;
    std::size_t end = i;
    while (end < found.size() && found[end].host == host) ++end;
    // The launch run is not limited. A host with 13 problems shows 10 lines and then "3 more
    // problems".
    const std::size_t shown = host < 0 ? end - i : std::min<std::size_t>(end - i, lines_per_host);
    for (std::size_t k = i; k < i + shown; ++k) lines.push_back(problem_line(rep, found[k]));
    // Always 0 for the launch run, so the line below does not index rep.hosts with -1.
    const std::size_t more = end - i - shown;
    if (more > 0)
      lines.push_back("  " + rep.hosts[host].name + ": " + std::to_string(more) +
                      (more == 1 ? " more problem" : " more problems"));
    i = end;
  }
  return lines;
}

void print_check(std::FILE *out, const report &rep, const report_figures &fig, const options &) {
  for (const std::string &line : check_lines(rep, fig.problems.value()))
    std::fprintf(out, "%s\n", line.c_str());
}

// The derived figures are a temporary that lives until the inner call returns, so passing them by
// reference is enough.
void print_check(std::FILE *out, const report &rep, const options &opts) {
  print_check(out, rep, derive_figures(rep, {true, false}), opts);
}
