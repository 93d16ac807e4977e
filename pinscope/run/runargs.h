// pinscope-run's command line: its switches, then PROGRAM and its
// arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

// What the command line asks for.
struct run_args {
  options opts;                      // the switches, in pinscope's record
  std::string out_file;              // "-o FILE": the report's file; empty for standard error
  int every_ms = 100;                // "-every MS": the sampler's period
  std::vector<std::string> program;  // PROGRAM and its arguments; empty when not given
  bool help = false;                 // "--help", "-h" or "--version" (opts.version): exit 0
  // The first switch that cannot be carried out, as the line to write on
  // standard error ("pinscope-run: unknown switch -x", "pinscope-run: -o
  // needs a file name"); empty when every switch is good.
  std::string error;
};

// Reads argv[1..argc-1]: switches up to the first argument that does not
// start with "-" or up to "--" (which is dropped); everything after is
// PROGRAM and its arguments, untouched. Every argument before PROGRAM must
// be a switch of the table, byte for byte; a switch that takes a value
// takes the next argument, which must be there, not be empty and not
// start with "-". Reading stops at the first error or at "--help"/"-h"
// or "--version".
run_args parse_run_args(int argc, const char *const *argv);

// Writes the usage to out: the command's form, then one line for each
// switch of the table, in table order, with its value's name and what it
// does.
void print_run_usage(std::FILE *out);
