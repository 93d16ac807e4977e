#include "summary.h"

#include <algorithm>

#include "lists.h"
#include "text.h"

namespace {

// The busy threads of each sampled rank: "Busy threads (demand of 50% or
// more): 4" for one rank, else their total and each count with its ranks
// in rank order, "11: 4 on each of ranks 0-1, 3 on rank 2". None where no
// rank was sampled.
void print_busy_line(std::FILE *out, const report &rep) {
  std::vector<std::pair<int, std::vector<int>>> counts;
  int total = 0;
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) {
    const rank_record &rank = rep.ranks[r];
    if (!rank.sampling) continue;
    int busy = 0;
    for (const thread_record &t : rank.threads) busy += busy_over_life(t);
    for (const thread_record &t : rank.other_threads) busy += busy_over_life(t);
    total += busy;
    if (!counts.empty() && counts.back().first == busy)
      counts.back().second.push_back(r);
    else
      counts.push_back({busy, {r}});
  }
  if (counts.empty()) return;
  std::fputs("Busy threads (demand of 50% or more): ", out);
  if (rep.nprocs == 1) {
    std::fprintf(out, "%d\n", counts[0].first);
    return;
  }
  std::fprintf(out, "%d: ", total);
  for (std::size_t i = 0; i < counts.size(); ++i)
    std::fprintf(out, "%s%d on %s %s", i > 0 ? ", " : "", counts[i].first,
                 counts[i].second.size() == 1 ? "rank" : "each of ranks",
                 format_list(counts[i].second).c_str());
  std::fputs("\n", out);
}

// The line of the longest period each rank's sampler used, where any
// differs from the one asked (verbose) or is more than half as long again
// (always); none otherwise.
void print_period_line(std::FILE *out, const report &rep, bool verbose) {
  int least = 0, most = 0, asked = 0;
  bool any = false;
  for (const rank_record &rank : rep.ranks) {
    if (!rank.sampling || rank.sampling->asked_ms <= 0) continue;
    const rank_sampling &s = *rank.sampling;
    const int longest = s.most_ms > 0 ? s.most_ms : s.every_ms;
    least = any ? std::min(least, longest) : longest;
    most = any ? std::max(most, longest) : longest;
    asked = any ? std::min(asked, s.asked_ms) : s.asked_ms;
    any = true;
  }
  if (!any || most == asked || (!verbose && 2 * most <= 3 * asked)) return;
  std::fputs("Sampled every ", out);
  if (least != most) std::fprintf(out, "%d to ", least);
  std::fprintf(out, "%d ms (asked %d ms: stretched to keep the sampler within 0.5%% of a CPU)\n", most,
               asked);
}

// The lines of the ranks whose threads could not all be sampled, for want
// of descriptors.
void print_unsampled_lines(std::FILE *out, const report &rep) {
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) {
    const std::optional<rank_sampling> &s = rep.ranks[r].sampling;
    if (!s || s->unsampled_threads <= 0) continue;
    std::fprintf(out, "Rank %d: %d of %d threads were not sampled (no descriptors left)\n", r,
                 s->unsampled_threads, std::max(s->all_threads, s->unsampled_threads));
  }
}

// The threads of a process that never called MPI_Init: its main thread
// counted as such where it is in no OpenMP team (a program without OpenMP
// regions): "There are no OpenMP threads: the main thread and 3 other
// threads", "the main thread alone"; else as a rank's.
void print_process_threads(std::FILE *out, const rank_record &rank) {
  int main = 0;
  for (const thread_record &t : rank.other_threads) main += t.history && t.history->kind == "main";
  const int others = static_cast<int>(rank.other_threads.size()) - main;
  const char *plural = others == 1 ? "" : "s";
  if (main == 0)
    std::fprintf(out, "There are %d OpenMP threads and %d other thread%s", rank.nthreads, others, plural);
  else if (rank.nthreads == 0 && others == 0)
    std::fputs("There are no OpenMP threads: the main thread alone", out);
  else if (rank.nthreads == 0)
    std::fprintf(out, "There are no OpenMP threads: the main thread and %d other thread%s", others, plural);
  else
    std::fprintf(out, "There are %d OpenMP threads, the main thread and %d other thread%s", rank.nthreads,
                 others, plural);
}

// The threads counted, not listed: "rank 2: 95904 threads are counted, not
// listed (at most 4096 of a process are kept)" for each rank whose
// collector left threads out ("95904 threads ..." for a process without
// MPI); nothing where none was.
void print_not_kept_lines(std::FILE *out, const report &rep) {
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) {
    const int n = rep.ranks[r].threads_not_kept;
    if (n <= 0) continue;
    if (!without_mpi(rep)) std::fprintf(out, "rank %d: ", r);
    std::fprintf(out, "%d thread%s counted, not listed (at most 4096 of a process are kept)\n", n,
                 n == 1 ? " is" : "s are");
  }
}

}  // namespace

void print_thread_summary(std::FILE *out, const report &rep, const report_figures &fig,
                          const options &opts) {
  const thread_figures &threads = fig.threads;
  // pinscope-attach knows a team only as the threads busy over its watch.
  const char *other = rep.attached ? "idle" : "other";
  if (rep.attached) {
    if (threads.minthreads != threads.maxthreads)
      std::fprintf(out, "Each MPI process has from %d to %d busy threads", threads.minthreads, threads.maxthreads);
    else
      std::fprintf(out, "%s %d busy thread%s", rep.nprocs >= 2 ? "Each MPI process has" : "The process has",
                   threads.maxthreads, threads.maxthreads == 1 ? "" : "s");
  } else if (without_mpi(rep)) {
    print_process_threads(out, rep.ranks[0]);
  } else {
    if (threads.minthreads != threads.maxthreads)
      std::fprintf(out, "Each MPI process has a number of OpenMP threads varying from %d to %d",
                   threads.minthreads, threads.maxthreads);
    else if (rep.nprocs >= 2)
      std::fprintf(out, "Each MPI process has %d OpenMP threads", threads.maxthreads);
    else
      std::fprintf(out, "There are %d OpenMP threads", rep.ranks[0].nthreads);
  }
  if (!without_mpi(rep) || rep.attached) {
    if (rep.program && threads.min_other != threads.max_other)
      std::fprintf(out, " and from %d to %d %s threads", threads.min_other, threads.max_other, other);
    else if (rep.program)
      std::fprintf(out, " and %d %s thread%s", threads.max_other, other, threads.max_other == 1 ? "" : "s");
  }
  std::fputs("\n", out);
  if (rep.program) print_not_kept_lines(out, rep);
  if (rep.program) print_busy_line(out, rep);
  if (rep.program) print_period_line(out, rep, opts.verbose);
  if (rep.program) print_unsampled_lines(out, rep);

  const std::string rank0 = rep.ranks[0].omp_num_threads.value_or(unset_text);
  const char *rank0_text = rank0.c_str();
  if (same_ompenv(rep))
    std::fprintf(out, "OMP_NUM_THREADS was set to %s\n", rank0_text);
  else
    std::fprintf(out, "OMP_NUM_THREADS varied per process (set to %s on rank 0)\n", rank0_text);

  const std::string warning = warning_text(rep, threads);
  if (!warning.empty()) std::fprintf(out, "%s\n", warning.c_str());
}

void print_thread_summary(std::FILE *out, const report &rep, const options &opts) {
  print_thread_summary(out, rep, derive_figures(rep, {}), opts);
}

void print_rank_memory(std::FILE *out, const report &rep) {
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) {
    if (!reported(rep, r)) continue;
    const rank_record &rank = rep.ranks[r];
    const std::string host = rank.host >= 0 ? rep.hosts[rank.host].name : "unknown";
    std::string nodes;
    if (rank.memory_by_node)
      for (const node_memory &m : *rank.memory_by_node)
        nodes += (nodes.empty() ? "node " : ", node ") + std::to_string(m.node) + " " + size_text(m.bytes);
    if (!rank.memory_by_node) nodes = "not read";
    if (nodes.empty()) nodes = "none";
    std::fprintf(out, "  %s: rank %d memory: %s\n", host.c_str(), r, nodes.c_str());
  }
}
