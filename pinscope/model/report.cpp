/*
 * Builds the report model from host names and rank records, then answers the questions printers
 * ask of it: figures, roles, labels and phrases. make_report comes first, since it sizes ranks and
 * ties each one to a host; add_rank then fills in the records without losing that tie. What
 * follows only reads the model. The thread figures and same_ompenv skip ranks through reported, so
 * unobserved has to be set before they are called. Thread names are built in layers: omp_ids makes
 * (team, number) pairs, omp_threads_named groups them, and threads_named joins the groups with the
 * other threads' labels.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "lists.h"

report make_report(std::string compiler, const std::vector<std::string> &names) {
  report rep;
  rep.compiler = std::move(compiler);
  rep.nprocs = static_cast<int>(names.size());
  rep.ranks.resize(names.size());
  std::unordered_map<std::string, int> index;
  for (int r = 0; r < rep.nprocs; ++r) {
    // try_emplace leaves a known name's entry alone, so the size offered here counts only for a
    // new name, where it is the index emplace_back is about to fill. Names b, a, b give 0, 1 and 0
    // again.
    const auto [at, added] = index.try_emplace(names[r], static_cast<int>(rep.hosts.size()));
    if (added) {
      rep.hosts.emplace_back();
      rep.hosts.back().name = names[r];
    }
    rep.ranks[r].host = at->second;
    rep.hosts[at->second].ranks.push_back(r);
  }
  return rep;
}

// The mpi field starts as none in every report, so the kind alone proves nothing without a
// program.
bool without_mpi(const report &rep) { return rep.program && rep.mpi == mpi_kind::none; }

std::optional<std::string> omp_text_from_wire(const std::string &text) {
  if (text == unset_text) return std::nullopt;
  return text;
}

void add_rank(report &rep, int r, rank_record results) {
  // The move below replaces the whole record, so the host index from make_report has to be copied
  // over first.
  results.host = rep.ranks[r].host;
  rep.ranks[r] = std::move(results);
}

host_figures get_host_figures(const report &rep) {
  host_figures fig;
  // No host can hold more ranks than the job, and each host made by make_report has at least one,
  // so these are the neutral starting values.
  fig.minranks = rep.nprocs;
  fig.maxranks = 1;
  for (const host_record &h : rep.hosts) {
    fig.hostwidth = std::max(fig.hostwidth, static_cast<int>(h.name.size()));
    const int n = static_cast<int>(h.ranks.size());
    fig.minranks = std::min(fig.minranks, n);
    fig.maxranks = std::max(fig.maxranks, n);
  }
  return fig;
}

thread_figures get_thread_figures(const report &rep) {
  thread_figures fig;
  if (rep.ranks.empty()) return fig;
  // Rank 0 seeds the minima and maxima before any reported check, so the result relies on rank 0
  // being a reported rank.
  fig.minthreads = fig.maxthreads = rep.ranks[0].nthreads;
  fig.min_other = fig.max_other = static_cast<int>(rep.ranks[0].other_threads.size());
  for (int i = 0; i < static_cast<int>(rep.ranks.size()); ++i) {
    if (!reported(rep, i)) continue;
    const rank_record &r = rep.ranks[static_cast<std::size_t>(i)];
    fig.minthreads = std::min(fig.minthreads, r.nthreads);
    fig.maxthreads = std::max(fig.maxthreads, r.nthreads);
    if (r.proc_threads > r.nthreads) ++fig.excess_ranks;
    fig.min_other = std::min(fig.min_other, static_cast<int>(r.other_threads.size()));
    fig.max_other = std::max(fig.max_other, static_cast<int>(r.other_threads.size()));
  }
  return fig;
}

int get_maxmasklen(const report &rep) {
  int longest = 0;
  for (const rank_record &r : rep.ranks) {
    // The size is the width of the set, not its highest member: a mask of ".." counts as 2.
    for (const thread_record &t : r.threads) longest = std::max(longest, t.cpus.size);
    for (const thread_record &t : r.other_threads) longest = std::max(longest, t.cpus.size);
  }
  return longest;
}

bool same_ompenv(const report &rep) {
  // The optionals are compared as they stand: two unset values are equal, while unset differs from
  // an empty text.
  for (int i = 0; i < static_cast<int>(rep.ranks.size()); ++i)
    if (reported(rep, i) && rep.ranks[static_cast<std::size_t>(i)].omp_num_threads != rep.ranks[0].omp_num_threads)
      return false;
  return true;
}

bool reported(const report &rep, int r) {
  return std::find(rep.unobserved.begin(), rep.unobserved.end(), r) == rep.unobserved.end();
}

bool excess_warning(int nhosts, int excess_ranks) {
  // With 4 hosts, 4 ranks in excess stay quiet and 5 warn; with one host a single rank is enough.
  return nhosts == 1 ? excess_ranks > 0 : nhosts >= 2 && excess_ranks > nhosts;
}

gpu_view rank_gpus(const report &rep, int r) {
  const rank_record &rank = rep.ranks[static_cast<std::size_t>(r)];
  // A record that was never tied to a host has index -1, which the cast below would turn into a
  // huge one.
  if (rank.host < 0) return {};
  const host_record &host = rep.hosts[static_cast<std::size_t>(rank.host)];
  if (!host.devices) return {};
  return resolve_gpus(*host.devices, rank.gpu_variables.value_or(gpu_env{}));
}

library_role role_of_library(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // substr stops at the end of a short name, so an empty or shorter file name just compares
  // unequal.
  const auto starts = [&](std::string_view prefix) { return file.substr(0, prefix.size()) == prefix; };
  for (std::string_view p : {"libgomp", "libomp", "libiomp"})
    if (starts(p)) return library_role::openmp;
  for (std::string_view p : {"libmpi", "libopen-pal", "libopen-rte", "libpmix", "libmpich", "libucp",
                             "libuct", "libucs", "libfabric", "libpsm"})
    if (starts(p)) return library_role::mpi;
  return library_role::other;
}

launcher_kind launcher_of(const launch_record &launch) {
  if (launch.ompi_launcher) return launcher_kind::openmpi;
  // PMI_RANK and PMI_FD inside a Slurm step fall through to slurm below; with HYDI_CONTROL_FD set
  // as well they mean hydra.
  if (launch.pmi_rank && (launch.hydi_control_fd || (launch.pmi_fd && !launch.slurm_step)))
    return launcher_kind::hydra;
  if (launch.slurm_step) return launcher_kind::slurm;
  return launcher_kind::unknown;
}

const char *launcher_name(launcher_kind kind) {
  switch (kind) {
    case launcher_kind::openmpi: return "openmpi";
    case launcher_kind::hydra: return "hydra";
    case launcher_kind::slurm: return "slurm";
    case launcher_kind::unknown: break;
  }
  return "unknown";
}

std::string openmp_runtime_of_file(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const auto starts = [&](std::string_view prefix) { return file.substr(0, prefix.size()) == prefix; };
  if (starts("libgomp")) return "libgomp";
  if (starts("libomp") || starts("libiomp")) return "libomp";
  return "unknown";
}

int omp_team_of(const thread_record &t) { return t.history ? t.history->omp_team : -1; }

std::vector<std::string> omp_threads_named(std::vector<std::pair<int, int>> ids) {
  // Sorting puts each team's pairs side by side, which the grouping below depends on, and its
  // numbers in ascending order. Team -1 sorts first.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> named;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t end = i;
    std::vector<int> numbers;
    while (end < ids.size() && ids[end].first == ids[i].first) numbers.push_back(ids[end++].second);
    const std::string team = ids[i].first >= 0 ? "team " + std::to_string(ids[i].first) + " " : "";
    named.push_back(team + (numbers.size() == 1 ? "thread " : "threads ") + format_list(numbers));
    i = end;
  }
  return named;
}

std::string other_label(const thread_record &t) {
  if (!t.history) return "?";
  if (t.history->kind != "other") return t.history->kind.empty() ? "?" : t.history->kind;
  return t.history->library.empty() ? "?" : t.history->library;
}

// KiB and MiB drop the remainder, so 1536 gives "1 KiB"; only GiB keeps one decimal.
std::string size_text(long long bytes) {
  char text[32];
  if (bytes >= 1LL << 30)
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1LL << 30));
  else if (bytes >= 1LL << 20)
    std::snprintf(text, sizeof text, "%lld MiB", bytes >> 20);
  else if (bytes >= 1LL << 10)
    std::snprintf(text, sizeof text, "%lld KiB", bytes >> 10);
  else
    std::snprintf(text, sizeof text, "%lld B", bytes);
  return text;
}

std::string threads_named(std::vector<std::pair<int, int>> omp_ids,
                          const std::vector<std::string> &other_labels) {
  std::vector<std::string> parts = omp_threads_named(std::move(omp_ids));
  // A searched list instead of a map keeps the labels in the order first met.
  std::vector<std::pair<std::string, int>> labels;
  for (const std::string &label : other_labels) {
    auto at = std::find_if(labels.begin(), labels.end(), [&](const auto &l) { return l.first == label; });
    if (at == labels.end())
      labels.push_back({label, 1});
    else
      ++at->second;
  }
  for (const auto &[label, count] : labels)
    parts.push_back(count == 1 ? label + " thread" : std::to_string(count) + " " + label + " threads");
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Two parts get only " and "; of three, the second gets ", " and the third " and ".
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

// The demand is already a fraction of the thread's life, hence a length of 1.
bool busy_over_life(const thread_record &t) { return t.usage && is_busy(t.usage->demand, 1); }

bool has_teams(const rank_record &rank) {
  return std::any_of(rank.threads.begin(), rank.threads.end(),
                     [](const thread_record &t) { return omp_team_of(t) >= 0; });
}

// The pairs follow the order of positions and carry each thread's own number, not its position.
std::vector<std::pair<int, int>> omp_ids(const rank_record &rank, const std::vector<int> &positions) {
  std::vector<std::pair<int, int>> ids;
  for (int i : positions)
    if (i >= 0 && i < static_cast<int>(rank.threads.size()))
      ids.emplace_back(omp_team_of(rank.threads[i]), rank.threads[i].thread);
  return ids;
}

std::string omp_thread_name(const thread_record &t) {
  const int team = omp_team_of(t);
  return (team >= 0 ? "team " + std::to_string(team) + " " : std::string()) + "thread " +
         std::to_string(t.thread);
}

std::string bound_by(const thread_history &h) {
  if (h.changes.empty()) return "launcher";
  // Changes are in time order, so the last one made the set the thread has now.
  const std::string &by = h.changes.back().by;
  return by.empty() ? "?" : by;
}
