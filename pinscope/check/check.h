// The binding check: problems found in the measured CPU sets.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "check_cores.h"
#include "check_gpus.h"
#include "check_memory.h"
#include "check_rebound.h"
#include "check_run.h"
#include "report.h"

// One problem. Per host H and rank r on it, R(r) is the union of the allowed
// CPUs of r's threads and n(r) its number of threads.
struct problem {
  // core_shared, stacked, far_memory and gpu are found from the host's
  // topology, memory policies and devices, oversubscribed and far_pages
  // from pinscope-run's history of the run; their own record is in detail.
  enum kind_t { crowded, shared, launch, core_shared, stacked, far_memory, gpu, oversubscribed, far_pages } kind = crowded;
  int host = -1;            // index into report::hosts; -1 for launch
  int rank = -1;            // crowded: the rank
  int threads = 0;          // crowded: n(r)
  std::vector<int> thread_numbers;  // crowded: the threads named (every one of
                                    // r's threads when n(r) > |R(r)|)
  std::vector<int> ranks;   // shared: the ranks whose R holds every CPU of cpus
  std::vector<int> cpus;    // crowded: the named threads' CPUs; shared: the
                            // CPUs these ranks share
  long long tasks = 0;      // launch: the tasks the launcher started
  std::string variable;     // launch: the variable tasks was read from
  // The kind's own record for the kinds that have one. Of it, ranks or
  // rank and cpus above are filled too (the CPUs the problem is about), and
  // bus for a GPU problem, so that a drawing needs no detail.
  std::variant<std::monostate, core_shared_problem, stacked_problem, ::far_memory, gpu_problem,
               oversubscribed_problem, far_pages_problem>
      detail;
  std::string bus;  // gpu: the GPU the problem names, if one
};

// The problems of host h that its topology, memory policies and devices
// show, in the check's order: core_shared, stacked (ranks in crowded left
// out), far_memory by rank, then the GPU kinds. The core and memory kinds
// only where the host's topology was read, the GPU kinds only where its
// devices were; none where the topology lacks CPUs of its ranks
// (outside_cpus).
std::vector<problem> placement_problems(const report &rep, int h, const std::vector<int> &crowded);

// The problems of host h that pinscope-run's history of the run shows, in
// this order: oversubscribed by rank (its sets, from find_oversubscribed
// over busy_threads_of), oversubscribed across the host's ranks whose busy
// threads share CPUs, then far_pages by rank (where the rank's memory by
// node was read, over the CPUs its busy threads ran on and the nodes' CPUs
// of the host's topology; none where the topology was not read or lacks
// its ranks' CPUs). Of each, rank (one rank), ranks and cpus are filled.
std::vector<problem> run_problems(const report &rep, int h);

// The notes of the check block, in host order: "  H: topology not read
// (REASON): cores not checked" for a host whose topology could not be read,
// "  H: topology does not hold CPUs LIST: cores, memory and GPUs not
// checked" ("CPU N" for one) for one whose outside_cpus are not empty.
std::vector<std::string> check_notes(const report &rep);

// The threads (indices into sets, ascending) that at least one maximum
// matching of threads to distinct CPUs of their own sets leaves without a
// CPU; empty when every thread can have a CPU of its own. A thread whose set
// is empty takes no part and is never named. Hopcroft-Karp: O(E sqrt(V)) for
// E the sum of the set sizes.
std::vector<int> unmatched_threads(const std::vector<cpuset> &sets);

// Every problem of the job, in the order the check prints them: the launch
// problem first, then host by host in host-list order, for each host its
// crowded ranks in rank order, then its shared CPUs (CPUs of two or more
// ranks' R, grouped by the set of those ranks) ordered by their smallest CPU,
// then its placement_problems, then its run_problems but the oversubscribed
// ones whose set (cpus) a crowded problem of each of their ranks names.
// A rank is crowded when n(r) > |R(r)| > 0, else when its threads cannot
// each have a CPU of their own (the threads of unmatched_threads); at most
// one problem per rank. The launch problem: a job of one rank whose
// SLURM_STEP_NUM_TASKS is an integer above 1 while no MPI launcher variable
// is set, or whose OMPI_COMM_WORLD_SIZE or else PMI_SIZE is (the first of
// them that is a plain decimal integer above 1 gives the tasks). Linear in
// ranks and CPUs, with a matching per rank.
std::vector<problem> find_problems(const report &rep);

// The kind's name as the JSON document gives it: "crowded", "shared",
// "launch", "core_shared", "stacked", "far_memory", "oversubscribed",
// "far_pages", "gpu_far", "gpu_shared", "gpu_unbound" or "gpu_unknown".
std::string problem_kind_name(const problem &p);

// A problem's line without its line end, e.g. "  vm: ranks 0-3 share CPUs
// 0-14".
std::string problem_line(const report &rep, const problem &p);

// The check block's lines, without their line ends: the header counting
// every problem of found, then the problem lines, each followed by its
// fix_line where fixes_of gives it a hint, at most 10 problems per host with
// the rest counted on one line, then the lines of notes (rebound_line), at
// most 10 per host with the rest counted on one line ("  H: 3 more
// notes"). found is find_problems(rep), notes find_rebound(rep): notes
// are never counted among the problems. A host's wandering notes follow its
// rebound notes, within the same 10.
std::vector<std::string> check_lines(const report &rep, const std::vector<problem> &found,
                                     const std::vector<rebound_note> &notes,
                                     const std::vector<wandering_note> &wandering = {});

// The same without rebound notes.
std::vector<std::string> check_lines(const report &rep, const std::vector<problem> &found);
