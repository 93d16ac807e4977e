// Test helper: reports of pinscope-run's program built by hand, every
// thread with its history.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cpuset.h"
#include "report.h"

// One change of a thread's set: the mask after it, its by and its call.
struct change_spec {
  std::string mask;
  std::string by;
  std::string call = "pthread_setaffinity_np";
};

// One thread: its kind ("openmp", "main", "mpi", "other"), the library that
// started it (for "other"), its mask at the end, the mask it started with
// ("" where unknown), its changes, whether it ended, the CPU it last ran
// on (-1 for an ended thread).
struct run_thread_spec {
  std::string kind;
  std::string library;
  std::string mask;
  std::string start;
  std::vector<change_spec> changes;
  bool ended = false;
  int oncpu = 0;
};

// One rank: its host and its threads, OpenMP threads in number order and
// the others in start order, in any mix.
struct run_rank_shape {
  std::string host;
  std::vector<run_thread_spec> threads;
};

inline thread_record run_thread(const run_thread_spec &s, int number) {
  const cpuset cpus = cpuset_from_mask(s.mask);
  thread_record t(number, s.ended ? -1 : s.oncpu, count_cpus(cpus), cpus);
  thread_history h;
  h.kind = s.kind;
  h.name = s.kind == "openmp" ? "app" : s.kind;
  h.library = s.library;
  h.number_from = s.kind == "openmp" ? "gomp" : "none";
  if (!s.start.empty()) h.start_cpus = cpuset_from_mask(s.start);
  h.ended = s.ended;
  h.started_by = {s.kind == "other" ? s.library : "app"};
  for (const change_spec &c : s.changes)
    h.changes.push_back({cpuset_from_mask(c.mask), c.by, {c.by, "app"}, c.call});
  t.history = std::move(h);
  return t;
}

// The report of pinscope-run running path with args as ranks 0..n-1.
inline report make_run(const std::vector<run_rank_shape> &ranks, std::string path = "./app",
                       std::vector<std::string> args = {"in.dat"}) {
  std::vector<std::string> names;
  for (const run_rank_shape &r : ranks) names.push_back(r.host);
  report rep = make_report("GCC 12.2.0", names);
  rep.mpi_library = "Open MPI v4.1.4";
  rep.mpi = mpi_kind::openmpi;
  rep.program = program_record{std::move(path), std::move(args)};
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    rank_record results;
    for (const run_thread_spec &s : ranks[i].threads) {
      if (s.kind == "openmp")
        results.threads.push_back(run_thread(s, static_cast<int>(results.threads.size())));
      else
        results.other_threads.push_back(run_thread(s, static_cast<int>(results.other_threads.size())));
    }
    results.nthreads = static_cast<int>(results.threads.size());
    results.proc_threads = static_cast<int>(results.threads.size() + results.other_threads.size());
    results.omp_num_threads = "4";
    add_rank(rep, static_cast<int>(i), std::move(results));
  }
  return rep;
}

// Makes rank r's OpenMP threads, in their order, those of several teams
// at once, as pinscope-run's records give them: ids[i] is thread i's
// (team, number in the team).
inline void set_teams(report &rep, int r, const std::vector<std::pair<int, int>> &ids) {
  std::vector<thread_record> &threads = rep.ranks[r].threads;
  for (std::size_t i = 0; i < ids.size() && i < threads.size(); ++i) {
    threads[i].thread = ids[i].second;
    threads[i].history->omp_team = ids[i].first;
  }
}
