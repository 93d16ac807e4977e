// The watch of one node's ranks from outside: each rank's process sampled
// by pinscope-run's sampler for the time asked, then its record made as
// pinscope-run's parent makes one, with an INSIDE of what the outside can
// tell in place of the collector's.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "options.h"

// A rank to watch: its process and its number in the job.
struct rank_to_watch {
  pid_t pid = 0;
  int rank = 0;
};

// What the watch asks for.
struct watch_plan {
  options opts;          // the switches: what the records must hold (host info)
  int every_ms = 100;    // the sampler's period
  int seconds = 5;       // how long to watch
  std::string proc = "/proc";
  // Set (by a signal handler) to end the watch early; null for none.
  const volatile sig_atomic_t *stop = nullptr;
};

// What one node's watch gives.
struct node_watch {
  std::string host;
  std::vector<nlohmann::json> records;  // one a rank, in the order asked; its INSIDE names its rank
  std::vector<std::string> notes;       // what could not be read, and the ranks that ended
  double seconds = 0;                   // the time it watched
};

// The INSIDE of a rank seen from outside, for make_record: {"pid", "rank",
// "mpi" (from its environment: "openmpi" where OMPI_COMM_WORLD_RANK is set,
// "mpich" where PMI_RANK is, else "none"), "attached": true, "threads"}:
// the sampler's threads (sampler_json's) by start, each {"tid", "kind",
// "ended"}: "openmp" for a thread busy over the watch (its demand at least
// busy_demand), which the record's model numbers by start; "main" for the
// process's own thread where it is not busy, "idle" for every other one.
nlohmann::json outside_inside(pid_t pid, int rank, const std::string &mpi, const nlohmann::json &sampling);

// The "env" part of a record from a process's environment (vars, none
// where it could not be read: every variable null), and its memory nodes
// (its status file under proc).
nlohmann::json env_from_vars(const std::map<std::string, std::string> *vars, const std::string &status_path);

// Watches ranks for plan.seconds (less where plan.stop is set, or every
// rank has ended), sampling each, then makes each one's record: the
// sampler's account, its threads read now, its environment; and under the
// switches that need it the host's information in the first record. A
// rank whose environment or memory cannot be read, or that ended while
// watched, is said in notes.
node_watch watch_ranks(const std::vector<rank_to_watch> &ranks, const watch_plan &plan);

// This host's name.
std::string this_host();
