// pinscope-attach's command line: pinscope-run's switches, its own
// (-for, -pid, -merge) and the target.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

// What the command line asks for.
struct attach_args {
  options opts;                     // pinscope-run's switches, in pinscope's record
  std::string out_file;             // "-o FILE"; empty for standard output
  int every_ms = 100;               // "-every MS": the sampler's period
  int seconds = 5;                  // "-for SECONDS": how long to watch
  pid_t pid = 0;                    // "-pid PID": the launcher's process; 0 when not given
  std::vector<std::string> merge;   // "-merge FILE...": the documents to merge
  std::string job;                  // TARGET's JOBID; empty when not given
  std::string step;                 // TARGET's STEP; empty for the job's MPI steps
  // "-part": this process is the part of one node, started by the front
  // end in its own step; it writes the node's records on standard output.
  bool part = false;
  bool help = false;                // "--help", "-h" or "--version" (opts.version)
  // The first thing that cannot be carried out, as the line to write on
  // standard error; empty when the command line is good.
  std::string error;
};

// Reads argv[1..argc-1]: switches of pinscope-run's table and -for
// SECONDS (1 to 3600), -pid PID, -part in any order, then TARGET
// (JOBID or JOBID.STEP, numbers but for a step's name) unless -pid is
// given; "-merge" takes every argument after it as a file (one at least)
// and no TARGET. Exactly one of TARGET, -pid and -merge. Stops at the
// first error or at a help switch.
attach_args parse_attach_args(int argc, const char *const *argv);

// Every switch pinscope-attach takes: its own (-for, -pid, -merge, -part),
// then pinscope-run's in table order.
std::vector<std::string> attach_switch_names();

// Writes the usage to out: the command's forms, the lines of the switches
// of its own and then one for each of pinscope-run's switches.
void print_attach_usage(std::FILE *out);
