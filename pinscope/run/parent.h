// The parent's side: pinscope-run runs PROGRAM as its child with the
// collector preloaded, answers the collectors' claims, gives the claiming
// collector its record, and on rank 0 prints the job's report.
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
