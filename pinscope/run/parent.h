// pinscope-run's side of a run: PROGRAM runs with the collector preloaded,
// in pinscope-run's own process watched by a watcher of its own
// (run_watched), or as its child under -strict (run_observed); either
// answers the collectors' claims, gives the claiming collector its record,
// and on rank 0 makes the job's report.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "runargs.h"
#include "runstatus.h"
#include "signals.h"

// What a run needs besides the command line.
struct run_plan {
  run_args args;             // the switches, PROGRAM and its arguments
  std::string program_path;  // the file PROGRAM names (find_program)
  std::string collector;     // the collector library's path
  std::string compiler;      // the front end's build's compiler, for the header
  // false: PROGRAM cannot be observed (a static executable, a collector
  // LD_PRELOAD cannot name) and runs as it is: no collector, no sampling,
  // no report, and under -strict an exit status 0 becomes 2.
  bool observed = true;
};

// LD_PRELOAD for the child: what it held, then the collector (the
// collector alone where it held nothing).
std::string preload_value(const char *old, const std::string &collector);

// The file a report of this process goes to under "-o FILE": FILE itself,
// or FILE.R for a process that reports by itself (no MPI) as rank R of a
// launcher's job of several.
std::string report_file(const std::string &file, bool own_report, int rank, int size);

// Runs PROGRAM to its end and returns how pinscope-run ends. The report
// (rank 0's, or the process's own without MPI) goes to standard error or
// the -o file; a rank that ended before its report says so on standard
// error. A plan not observed runs PROGRAM alone, passing the signals on
// as for one observed.
ending run_observed(const run_plan &plan);

// Runs PROGRAM in this very process (pinscope-run execs it: the launcher
// sees the program itself start, end and take its signals), watched by a
// process of pinscope-run's own that is not the program's child, lives in
// a session of its own and holds none of the launcher's descriptors: it
// answers the collectors, samples the program, writes -o's files and
// hands what it has to say (rank 0's report) to the program's collector,
// which writes it on its standard error while it waits in MPI_Finalize
// (or at its exit). Returns only where the exec failed (the status a
// shell would give, the error said), the program then run without a
// report where the watcher could not be started.
ending run_watched(const run_plan &plan);
