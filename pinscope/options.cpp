/*
 * Turns the command line into an options value and packs the part every rank needs into ten
 * integers. The switch table drives the parsing: get_switch_num finds an argument's place,
 * parse_args fetches that entry, and apply sets the field it stands for. pack_options and
 * unpack_options agree by position alone, so a change to the order in one must be made in the
 * other.
 */
#include "options.h"

#include <cstdio>
#include <cstring>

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

enum effect {
  set_verbose, set_byrank, set_numa, set_split, toggle_oncpu, show_help,
  set_check, set_json, set_cpulist, set_compact, set_svg,
};

struct switch_entry {
  const char *text;
  effect what;
  bool takes_value;  // the next argument is the switch's value
};

// The switches in the order that numbers them; the empty text ends the table.
const switch_entry switches[] = {
    {"-v", set_verbose, false},       {"-byrank", set_byrank, false},
    {"-numa", set_numa, false},       {"-split_mask", set_split, false},
    {"-oncpu", toggle_oncpu, false},  {"-h", show_help, false},
    {"-check", set_check, false},     {"-json", set_json, false},
    {"-cpulist", set_cpulist, false}, {"-compact", set_compact, false},
    {"-svg", set_svg, true},          {"", show_help, false},
};

// value is null for a switch that takes none, so only the set_svg case may read it.
void apply(options &o, effect what, const char *value) {
  switch (what) {
    // Repeating "-v" leaves the level at 1; it does not count up.
    case set_verbose: if (o.verbose <= 0) o.verbose = 1; break;
    case set_byrank: o.byrank = 1; break;
    case set_numa: o.show_numa = 1; break;
    case set_split: o.split_mask = 2; break;
    case toggle_oncpu: o.show_oncpu = o.show_oncpu == 0 ? 1 : 0; break;
    case show_help: o.help = true; break;
    case set_check: o.check = true; break;
    case set_json: o.json = true; break;
    case set_cpulist: o.cpulist = true; break;
    case set_compact: o.compact = true; break;
    case set_svg: o.svg_file = value; break;
  }
}

}  // namespace

int get_switch_num(const char *text) {
  // The end marker is tested before the comparison, so an empty argument matches nothing and gives
  // 0.
  for (int i = 0; switches[i].text[0] != '\0'; ++i)
    if (std::strcmp(switches[i].text, text) == 0) return i + 1;
  return 0;
}

void do_help() { std::fputs(help_text, stderr); }

options parse_args(int argc, char **argv) {
  options o;
  for (int i = 1; i < argc && !o.help; ++i) {
    const int n = get_switch_num(argv[i]);
    // Must come before the lookup, since 0 would index the table at -1.
    if (n == 0) continue;
    const switch_entry &s = switches[n - 1];
    if (!s.takes_value) {
      apply(o, s.what, nullptr);
    } else if (i + 1 < argc && argv[i + 1][0] != '\0') {
      // Advancing i uses up the value, so "-svg -v" sets the file name to "-v" and leaves verbose
      // at 0.
      apply(o, s.what, argv[++i]);
    } else {
      // An empty argument names no file either; it is taken all the same.
      if (i + 1 < argc) ++i;
      // Parsing goes on after the error, and a file name from an earlier "-svg" is kept.
      o.errors.push_back(std::string("pinscope: ") + s.text + " needs a file name");
    }
  }
  return o;
}

// The bools widen to 0 or 1. A new field needs a larger packed_options and the same index in
// unpack_options.
packed_options pack_options(const options &o) {
  return {o.help,  o.verbose, o.byrank,  o.show_numa, o.split_mask,
          o.show_oncpu, o.check, o.json, o.cpulist,   o.compact};
}

// svg_file and errors are not in the array, so they come back empty.
options unpack_options(const packed_options &p) {
  options o;
  o.help = p[0] != 0;
  o.verbose = p[1];
  o.byrank = p[2];
  o.show_numa = p[3];
  o.split_mask = p[4];
  o.show_oncpu = p[5];
  o.check = p[6] != 0;
  o.json = p[7] != 0;
  o.cpulist = p[8] != 0;
  o.compact = p[9] != 0;
  return o;
}
