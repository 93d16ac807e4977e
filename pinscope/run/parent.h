// The parent's side: pinscope-run runs PROGRAM as its child with the
// collector preloaded, answers the collectors' claims, gives the claiming
// collector its record, and on rank 0 prints the job's report.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "runargs.h"
#include "runstatus.h"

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

// Where the program runs, for the passing on of signals.
enum class signal_route {
  // In a process group of its own (pinscope-run's child, made its leader
  // before its exec): a signal to pinscope-run or to its group (the
  // launchers end and signal a rank through its group) reaches nothing of
  // the program's, and one to the program's group (its own children's
  // kill(0, ...)) nothing of pinscope-run's.
  own_group,
  // In pinscope-run's, where pinscope-run is in its terminal's foreground
  // group: the program keeps the terminal, its keys and its job control.
  shared_group,
};

// A signal's sender, as far as pinscope-run can tell.
struct signal_origin {
  int si_code = SI_USER;          // as siginfo gives it
  pid_t sender = 0;               // si_pid; 0 for none (the kernel, another pid namespace)
  bool from_step_daemon = false;  // Slurm's step daemon, which signals every process of its step
  bool from_below_child = false;  // a descendant of the child (the program's own children)
};

// The processes a signal is judged by.
struct signal_peers {
  pid_t self = 0;                // pinscope-run
  pid_t parent = 0;              // its parent (the launcher, the shell)
  pid_t child = 0;               // the program
  bool child_in_group = true;    // the program is in pinscope-run's process group now
};

// Whether a signal caught by pinscope-run is passed on to its child, so
// that the program has it exactly once: never one the program or
// pinscope-run itself sent, nor one of Slurm's step daemon (the program had
// it too). With the program in its own group, every other one. In a shared
// group, every other one once the program has left the group; while it is
// in it, not one sent to the whole group: by the kernel (a terminal's keys,
// no sender), by pinscope-run's parent (a shell's job control) or by the
// program's own children (kill(0, ...)); another sender's is taken as sent
// to pinscope-run alone, and passed on.
bool forwards_signal(signal_route route, const signal_origin &origin, const signal_peers &peers);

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
