// The command-line switches and the options they set.
#pragma once

#include <array>
#include <string>
#include <vector>

// What the switches ask for. Rank 0 reads them; every rank learns them by
// one broadcast (pack_options / unpack_options), values that only rank 0
// uses (file names) excepted.
struct options {
  int verbose = 0;     // "-v": the host map and the binding table
  int byrank = 0;      // "-byrank": the binding table in rank order
  int show_numa = 0;   // "-numa": rank 0's NUMA map and node characters
  int split_mask = 0;  // "-split_mask" (2): masks in two halves
  int show_oncpu = 0;  // "-oncpu", toggled: the on-cpu column
  bool help = false;   // "-h": the help text, and the job ends
  bool check = false;    // "-check": the binding check block
  bool json = false;     // "-json": one JSON document instead of the text
  bool cpulist = false;  // "-cpulist": masks as CPU lists
  bool compact = false;  // "-compact": folded hosts under "-v"
  std::string svg_file;  // "-svg FILE": the picture's file name (rank 0 only)
  // Switches whose value is missing, each as the line to write on standard
  // error ("pinscope: -svg needs a file name").
  std::vector<std::string> errors;
};

// The help text of "-h", written unchanged.
extern const char help_text[];

// Number of the switch equal to text (whole string, byte for byte), counting
// from 1 in table order; 0 when it is no switch.
int get_switch_num(const char *text);

// Writes the help text to standard error.
void do_help();

// Applies argv[1..argc-1] in order; any argument that is no switch is
// ignored. A switch that takes a value takes the next argument, whatever it
// is; at the end of the list it records an error instead. Reading stops at
// "-h" (help set), leaving later arguments unread.
options parse_args(int argc, char **argv);

// The options every rank needs, as the integers of one broadcast.
using packed_options = std::array<int, 10>;
packed_options pack_options(const options &opts);
options unpack_options(const packed_options &packed);
