// The check's kinds that read pinscope-run's history of the run: busy
// threads beyond the CPUs they may run on (oversubscribed), memory on nodes
// far from where the busy threads ran (far_pages), and busy OpenMP threads
// that wander between CPUs (wandering, a note: an unbound team can be
// meant).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_memory.h"
#include "cpuset.h"
#include "report.h"

// Where a thread lies in the model: its rank, and its index into the
// rank's threads (OpenMP) or other_threads.
struct thread_place {
  int rank = -1;
  bool openmp = true;
  int index = 0;
};

bool operator<(const thread_place &a, const thread_place &b);
bool operator==(const thread_place &a, const thread_place &b);

// A thread as the oversubscription rule reads it: the CPUs it may run on
// and the times (ms on its host's clock) it was busy in, as ascending
// disjoint (from, to] intervals.
struct busy_thread {
  thread_place place;
  cpuset cpus;
  std::vector<std::pair<long long, long long>> busy;
};

// One oversubscribed CPU set.
struct oversubscribed_problem {
  std::vector<int> ranks;            // the ranks whose busy threads it holds, ascending
  int busy = 0;                      // the most busy threads held at once
  std::vector<int> cpus;             // the set, ascending
  std::vector<thread_place> threads; // the busy threads held while it was oversubscribed, in order
  int percent = 0;                   // the share of the run it was oversubscribed in
};

// The oversubscribed sets of threads over a run of run_ms: a set S is
// oversubscribed at a time when more busy threads than S has CPUs may run
// only within S. The sets tried at each time are each busy thread's set
// and the union of each group of busy threads whose sets overlap, so that
// three busy threads on one CPU beside a busy thread free on eight are
// found. A set counts where it was oversubscribed in at least 10% of the
// run; of those, the one of the largest share (then the most busy threads
// beyond its CPUs, then the fewest CPUs) is taken, then the next disjoint
// from every one taken, and so on. With across_ranks only sets that hold
// busy threads of two or more ranks are tried.
std::vector<oversubscribed_problem> find_oversubscribed(const std::vector<busy_thread> &threads,
                                                        long long run_ms, bool across_ranks);

// The busy threads of rank r for the rule: those sampled in at least 10
// samples, with their busy samples as times on the host's clock
// (rank_sampling start_ms + times_ms; a sample's interval begins at the one
// before it, or a period before the first).
std::vector<busy_thread> busy_threads_of(const report &rep, int r);

// The run's length of rank r in ms (from its first sample to its last); 0
// without sampling.
long long run_ms_of(const rank_record &rank);

// One rank's memory on far nodes.
struct far_pages_problem {
  int rank = -1;
  int percent = 0;                  // the share of its anonymous memory on far nodes
  long long bytes = 0;              // that memory
  std::vector<int> nodes;           // the far nodes it lies on, ascending
  std::vector<int> busy_nodes;      // the nodes of the CPUs its busy threads ran on, ascending
};

// The far-pages problem of a rank whose anonymous memory lies on nodes
// memory (bytes by node) and whose busy threads ran on busy_cpus: where
// more than half of it, and at least 64 MiB, lies on nodes none of whose
// CPUs (nodes' local_cpus: the node's own CPUs) is among busy_cpus. None
// where no busy thread was seen running or no busy CPU lies on a node.
std::optional<far_pages_problem> find_far_pages(int rank, const std::vector<node_memory> &memory,
                                                const std::vector<int> &busy_cpus,
                                                const std::vector<node_locality> &nodes);

// A busy OpenMP thread that wandered between CPUs.
struct wandering_note {
  int host = -1;
  int rank = -1;
  int thread = 0;            // its OpenMP number
  std::vector<int> cpus;     // where it was seen running
  int moves = 0;
  int samples = 0;           // the samples that read it
  int team = -1;             // its team where its process ran several (thread_history::omp_team)
};

// Every wandering note of the job, host by host, ranks increasing, threads
// in number order: an OpenMP thread busy over its life (busy_over_life),
// whose set has more than one CPU and that was found on
// another CPU in more than a quarter of its samples.
std::vector<wandering_note> find_wandering(const report &rep);

// The lines without their line ends:
// "  H: rank R runs B busy threads on C CPUs (LIST): threads LIST, in P% of
// the samples" (the OpenMP threads by number, by team where the process
// ran several: "team 0 threads 0-1, team 1 thread 0"; the other threads by label:
// "main thread", "4 libpool.so threads"; "CPU" for one) or "  H: ranks LIST
// run B busy threads on C CPUs (LIST), in P% of the samples".
std::string oversubscribed_line(const report &rep, const std::string &host,
                                const oversubscribed_problem &p);
// "  H: rank R has P% of its memory (SIZE) on node[s] LIST; its busy
// threads ran on node[s] LIST".
std::string far_pages_line(const std::string &host, const far_pages_problem &p);
// "  H: rank R thread T moved between CPUs LIST in N of M samples" ("rank
// R team M thread T" where its process ran several teams).
std::string wandering_line(const report &rep, const wandering_note &n);

// The JSON forms: {"kind": "oversubscribed", "host", "ranks", "busy",
// "cpus", "thread_numbers" (the OpenMP numbers), "thread_teams" (beside
// thread_numbers, only where the process ran several teams),
// "other_threads" (places in the rank's threads array), "percent"}, the
// lists for one rank, and across ranks a list of them for each rank of
// "ranks" in its order; {"kind": "far_pages", "host", "rank", "percent",
// "bytes", "nodes", "busy_nodes"}; {"kind": "wandering", "host", "rank",
// "thread", "team" (only where the process ran several teams), "cpus",
// "moves",
// "samples"}.
nlohmann::ordered_json oversubscribed_json(const report &rep, const std::string &host,
                                           const oversubscribed_problem &p);
nlohmann::ordered_json far_pages_json(const std::string &host, const far_pages_problem &p);
nlohmann::ordered_json wandering_json(const report &rep, const wandering_note &n);
