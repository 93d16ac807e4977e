// The binding check: problems found in the measured CPU sets.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"

// One problem. Per host H and rank r on it, R(r) is the union of the allowed
// CPUs of r's threads and n(r) its number of threads.
struct problem {
  enum kind_t { crowded, shared, launch } kind = crowded;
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
};

// The threads (indices into sets, ascending) that at least one maximum
// matching of threads to distinct CPUs of their own sets leaves without a
// CPU; empty when every thread can have a CPU of its own. A thread whose set
// is empty takes no part and is never named. Hopcroft-Karp: O(E sqrt(V)) for
// E the sum of the set sizes.
std::vector<int> unmatched_threads(const std::vector<cpuset> &sets);

// Every problem of the job, in the order the check prints them: the launch
// problem first, then host by host in host-list order, for each host its
// crowded ranks in rank order, then its shared CPUs (CPUs of two or more
// ranks' R, grouped by the set of those ranks) ordered by their smallest CPU.
// A rank is crowded when n(r) > |R(r)| > 0, else when its threads cannot
// each have a CPU of their own (the threads of unmatched_threads); at most
// one problem per rank. The launch problem: a job of one rank whose
// SLURM_STEP_NUM_TASKS is an integer above 1 while no MPI launcher variable
// is set, or whose OMPI_COMM_WORLD_SIZE or else PMI_SIZE is (the first of
// them that is a plain decimal integer above 1 gives the tasks). Linear in
// ranks and CPUs, with a matching per rank.
std::vector<problem> find_problems(const report &rep);

// A problem's line without its line end, e.g. "  vm: ranks 0-3 share CPUs
// 0-14".
std::string problem_line(const report &rep, const problem &p);

// The check block's lines, without their line ends: the header counting
// every problem of found, then the problem lines, at most 10 per host with
// the rest counted on one line. found is find_problems(rep).
std::vector<std::string> check_lines(const report &rep, const std::vector<problem> &found);

struct report_figures;

// Writes the check block, each line of check_lines with its line end, from
// the problems of fig (derived with them).
void print_check(std::FILE *out, const report &rep, const report_figures &fig, const options &opts);

// The same for a report whose figures were not derived: finds its problems.
void print_check(std::FILE *out, const report &rep, const options &opts);
