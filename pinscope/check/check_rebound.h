// The check's rebound notes, for pinscope-run's programs: the threads of a
// rank that a library other than the OpenMP runtime and the MPI library
// moved to other CPUs after they started. A rebinding may be deliberate
// (programs that pin their own threads well), so a note is never a
// problem: the harm one does shows in the problems' kinds.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report.h"

// One rank's threads rebound by one library.
struct rebound_note {
  int host = -1;                    // index into report::hosts
  int rank = -1;
  std::string library;              // the changes' by: the caller's file name
  std::vector<int> thread_numbers;  // its OpenMP threads rebound (thread_record::thread), in order
  // Where its process ran several teams, each one's team (beside
  // thread_numbers, which are then in order of team, then number); else
  // empty.
  std::vector<int> thread_teams;
  std::vector<int> other_threads;   // its other threads rebound: indices into other_threads
  std::vector<int> cpus_before;     // the union of their sets before the library's first change
  std::vector<int> cpus_after;      // the union of the sets its last change on each left
  bool one_set = true;              // its last changes left every thread the same set
  bool one_cpu_each = false;        // they left each thread one CPU (sets that differ)
};

// Every rebound note of the job: host by host in host-list order, each
// host's ranks increasing, a rank's libraries in the order their changes
// are met (OpenMP threads in order, then the other threads). A change
// counts when its by is a library file that role_of_library calls "other"
// (not "launcher", "system call" or empty), its call is not MPI_Init's
// (MPI_Init, MPI_Init_thread and their PMPI_ names) and it leaves the
// thread another set than it had (the one before: start_cpus for the
// first change; a first change of a thread whose start is unknown counts,
// with no set before). Threads without history have none.
std::vector<rebound_note> find_rebound(const report &rep);

// The note's line without its line end: "  H: rank R threads 0-3 rebound
// by LIB: CPUs 0-3 to 0" ("thread 2" for one; by team where the process
// ran several, "team 0 threads 0-1, team 1 thread 0"; the other threads after the
// OpenMP ones by their table label, "main thread", "2 libfoo.so threads",
// joined with ", " and a last " and "; "CPU 5" for one CPU before). The
// sets after: the list when one_set, "one CPU each of LIST" when
// one_cpu_each, else "sets within LIST". With no set before, "to " and
// the sets after alone ("to CPU 0" for one set).
std::string rebound_line(const report &rep, const rebound_note &n);

// The note as the JSON report lists it: {"kind": "rebound", "host", "rank",
// "library", "thread_numbers", "thread_teams" (beside thread_numbers, only
// where its process ran several teams), "other_threads" (the threads' places in the
// rank's JSON threads array: OpenMP threads first), "cpus_before",
// "cpus_after"}.
nlohmann::ordered_json rebound_json(const report &rep, const rebound_note &n);
