// The options a run asks for: what each output shows (switches.h reads
// them from the command line).
#pragma once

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
  bool help = false;   // "-h", "--help" or "--version": a help text, and the job ends
  bool usage = false;  // "--help": the help text is the usage of every switch
  bool version = false;  // "--version": the text is the version (rank 0 only)
  bool check = false;    // "-check": the binding check block
  bool json = false;     // "-json": one JSON document instead of the text
  bool cpulist = false;  // "-cpulist": masks as CPU lists
  bool compact = false;  // "-compact": folded hosts under "-v"
  bool strict = false;   // "-strict": "-check", and exit status 2 on a problem
  bool topology = false;  // "-topology": each host's topology line
  bool mem = false;       // "-mem": the memory column of the binding table
  bool gpus = false;      // "-gpus": the GPU table
  std::string svg_file;  // "-svg FILE": the picture's file name (rank 0 only)
  bool svg = false;      // a picture is written (on every rank: svg_file is rank 0's)
  // "-sysroot DIR": the folder that stands for "/" for every probe of the
  // node; empty for "/". It reaches the other ranks in a broadcast of its
  // own, sysroot_size characters, only when it is set.
  std::string sysroot;
  int sysroot_size = 0;
  // Switches that cannot be carried out, in argument order, each as the line
  // to write on standard error: a value missing ("pinscope: -svg needs a
  // file name") and, under "-strict", an argument that starts with "-" and
  // is no switch ("pinscope: unknown switch -chek").
  std::vector<std::string> errors;
};
