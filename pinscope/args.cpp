/*
 * Turns the command line into settings through one table of switches. get_switch_num gives a
 * text's place in the table, counted from 1, and get_args uses that place to look up the effect.
 * verbose is process-wide, while the other settings go to the caller's variables, which need a
 * value beforehand because a switch that isn't given leaves them alone.
 */
#include "args.h"

#include <cstdio>
#include <cstring>

int verbose = 0;

const char help_text[] =
    "pinscope2 [-v] [-byrank]\n\nSwitches accepted\n"
    " -h            produce help informationand exit\n"
    " -v            be verbose about rank mappings, show binding\n"
    " -byrank       oreder binding info by rank rather than host\n"
    " -numa         encode NUMA mapping in binding mapt\n"
    " -split_mask   Split the mask into two - useful for systems\n"
    "               with hyperthreads (experimental)\n"
    " -oncpu        Toggle display of 'oncpu' column to enable/disable\n\n"
    "This program prints out useful information on the distribution\n"
    "of processes in an MPI application.\n"
    "It also provides information on OpenMP threading and detailed\n"
    "on how threads are bound to cpus on each host\n\n\n";

namespace {

enum effect { set_verbose, set_byrank, set_numa, set_split, toggle_oncpu, show_help };

struct switch_entry {
  const char *text;
  effect what;
};

// The switches in the order that numbers them; the empty text ends the table.
const switch_entry switches[] = {
    {"-v", set_verbose},      {"-byrank", set_byrank}, {"-numa", set_numa},
    {"-split_mask", set_split}, {"-oncpu", toggle_oncpu}, {"-h", show_help},
    {"", show_help},
};

}  // namespace

int get_switch_num(const char *text) {
  // The end entry stops the loop before it is compared, so an empty argument gives 0 and not 7.
  for (int i = 0; switches[i].text[0] != '\0'; ++i)
    if (std::strcmp(switches[i].text, text) == 0) return i + 1;
  return 0;
}

void do_help() { std::fputs(help_text, stderr); }

int get_args(int argc, char **argv, int &byrank, int &show_numa, int &split_mask, int &show_oncpu) {
  for (int i = 1; i < argc; ++i) {
    int n = get_switch_num(argv[i]);
    if (n == 0) continue;
    switch (switches[n - 1].what) {
      // Only a level of 0 or below is raised, so a higher one stays.
      case set_verbose: if (verbose <= 0) verbose = 1; break;
      case set_byrank: byrank = 1; break;
      case set_numa: show_numa = 1; break;
      case set_split: split_mask = 2; break;
      // Given twice, the switch restores a start value of 0 or 1.
      case toggle_oncpu: show_oncpu = show_oncpu == 0 ? 1 : 0; break;
      // Switches before -h have already taken effect here.
      case show_help: do_help(); return 1;
    }
  }
  return 0;
}
