/*
 * Turns the command line into an options value and carries those options between ranks as a flat
 * array of integers. parse_args looks each argument up in the switch table and lets apply_switch
 * set the fields, collecting error lines as it goes. The usage lines and switch numbers come from
 * the same table, while the help text is fixed. pack_options and unpack_options must agree on the
 * position of every field.
 */
#include "switches.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

int get_switch_num(const char *text) { return switch_number(front_end::pinscope, text); }

void do_help() { std::fputs(help_text, stderr); }

void print_usage(std::FILE *out) {
  std::fputs("usage: pinscope [switch...], started as every rank of an MPI job\n", out);
  print_switch_lines(out, front_end::pinscope);
}

options parse_args(int argc, char **argv) {
  options o;
  // Error lines with whether each is an unknown switch, which only counts
  // under "-strict", given before or after it.
  std::vector<std::pair<std::string, bool>> lines;
  for (int i = 1; i < argc && !o.help; ++i) {
    const switch_entry *s = find_switch(front_end::pinscope, argv[i]);
    if (!s) {
      if (argv[i][0] == '-') {
        lines.emplace_back(std::string("pinscope: unknown switch ") + argv[i], true);
      }
      continue;
    }
    if (!s->value) {
      apply_switch(o, s->what, nullptr);
    } else if (i + 1 < argc && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-') {
      // Stepping i consumes the value, so the loop does not read it again: in "-svg a -v" i goes
      // from 1 to 2 and the next round starts at "-v".
      apply_switch(o, s->what, argv[++i]);
    } else {
      // An empty argument names nothing either; it is taken all the same.
      // One that starts with "-" is read as what it is.
      if (i + 1 < argc && argv[i + 1][0] == '\0') ++i;
      lines.emplace_back(std::string("pinscope: ") + s->text + " needs " + s->value_what, false);
    }
  }
  // Filtered only after the loop, because "-strict" may come last; the lines keep the arguments'
  // order.
  for (const auto &[line, unknown] : lines)
    if (!unknown || o.strict) o.errors.push_back(line);
  return o;
}

// The order here is the message format. For svg only the flag travels, and for sysroot only the
// length of its text.
packed_options pack_options(const options &o) {
  return {o.help,     o.verbose,          o.byrank,     o.show_numa, o.split_mask,
          o.show_oncpu, o.check,          o.json,       o.cpulist,   o.compact,
          o.strict,   o.usage,            o.topology,   o.mem,       o.gpus,
          o.svg,      static_cast<int>(o.sysroot.size())};
}

options unpack_options(const packed_options &p) {
  options o;
  o.help = p[0] != 0;
  // These five keep their integer value instead of becoming 0 or 1, since split_mask is 2 when
  // set.
  o.verbose = p[1];
  o.byrank = p[2];
  o.show_numa = p[3];
  o.split_mask = p[4];
  o.show_oncpu = p[5];
  o.check = p[6] != 0;
  o.json = p[7] != 0;
  o.cpulist = p[8] != 0;
  o.compact = p[9] != 0;
  o.strict = p[10] != 0;
  o.usage = p[11] != 0;
  o.topology = p[12] != 0;
  o.mem = p[13] != 0;
  o.gpus = p[14] != 0;
  o.svg = p[15] != 0;
  o.sysroot_size = p[16];
  return o;
}
