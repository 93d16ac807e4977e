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

namespace {

enum effect {
  set_verbose, set_byrank, set_numa, set_split, toggle_oncpu, show_help,
  set_check, set_json, set_cpulist, set_compact, set_svg, set_strict, show_usage,
  set_topology, set_sysroot, set_mem, set_gpus, show_version,
};

struct switch_entry {
  const char *text;
  effect what;
  const char *value;  // the name of the switch's value, or null: it takes none
  const char *value_what;  // what a missing value is, for the error line
  const char *usage;       // what the switch does, for "--help"
};

// The switches in the order that numbers them; the empty text ends the table.
const switch_entry switches[] = {
    {"-v", set_verbose, nullptr, nullptr, "the host map, and the binding table of every thread"},
    {"-byrank", set_byrank, nullptr, nullptr, "the binding table in rank order, not by host"},
    {"-numa", set_numa, nullptr, nullptr, "rank 0's NUMA map; its masks show node numbers"},
    {"-split_mask", set_split, nullptr, nullptr, "each mask in two halves on two lines"},
    {"-oncpu", toggle_oncpu, nullptr, nullptr, "toggle the on-cpu column of the binding table"},
    {"-h", show_help, nullptr, nullptr, "the short help text on standard error, and exit"},
    {"-check", set_check, nullptr, nullptr, "check the binding: crowded ranks, shared CPUs, launcher"},
    {"-json", set_json, nullptr, nullptr, "the whole report as one JSON document"},
    {"-cpulist", set_cpulist, nullptr, nullptr, "allowed CPUs as lists such as 0-3,8, not masks"},
    {"-compact", set_compact, nullptr, nullptr, "under -v, hosts of one layout folded into one"},
    {"-svg", set_svg, "FILE", "a file name", "also write a picture of the binding to FILE"},
    {"-strict", set_strict, nullptr, nullptr,
     "-check; exit status 2 on a problem, 1 on an unknown switch"},
    {"--help", show_usage, nullptr, nullptr, "this usage on standard output, and exit"},
    {"-topology", set_topology, nullptr, nullptr,
     "each host's packages, cores, CPUs and NUMA nodes"},
    {"-sysroot", set_sysroot, "DIR", "a folder name",
     "read the node's /proc and /sys under DIR (a node's dump)"},
    {"-mem", set_mem, nullptr, nullptr, "under -v, each thread's memory policy in the table"},
    {"-gpus", set_gpus, nullptr, nullptr, "the GPUs each rank may use, and where they sit"},
    {"--version", show_version, nullptr, nullptr,
     "the version, the build's MPI library and OpenMP runtime, and exit"},
    {"", show_help, nullptr, nullptr, ""},
};

void apply(options &o, effect what, const char *value) {
  switch (what) {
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
    case set_svg: o.svg_file = value; o.svg = true; break;
    case set_strict: o.strict = true; o.check = true; break;
    case show_usage: o.help = true; o.usage = true; break;
    case set_topology: o.topology = true; break;
    case set_sysroot: o.sysroot = value; break;
    case set_mem: o.mem = true; break;
    case set_gpus: o.gpus = true; break;
    case show_version: o.help = true; o.version = true; break;
  }
}

}  // namespace

int get_switch_num(const char *text) {
  for (int i = 0; switches[i].text[0] != '\0'; ++i)
    if (std::strcmp(switches[i].text, text) == 0) return i + 1;
  return 0;
}

void do_help() { std::fputs(help_text, stderr); }

void print_usage(std::FILE *out) {
  std::fputs("usage: pinscope [switch...], started as every rank of an MPI job\n", out);
  for (int i = 0; switches[i].text[0] != '\0'; ++i) {
    const switch_entry &s = switches[i];
    const std::string name = std::string(s.text) + (s.value ? std::string(" ") + s.value : "");
    std::fprintf(out, "  %-13s %s\n", name.c_str(), s.usage);
  }
}

options parse_args(int argc, char **argv) {
  options o;
  // Error lines with whether each is an unknown switch, which only counts
  // under "-strict", given before or after it.
  std::vector<std::pair<std::string, bool>> lines;
  for (int i = 1; i < argc && !o.help; ++i) {
    const int n = get_switch_num(argv[i]);
    if (n == 0) {
      if (argv[i][0] == '-') {
        lines.emplace_back(std::string("pinscope: unknown switch ") + argv[i], true);
      }
      continue;
    }
    const switch_entry &s = switches[n - 1];
    if (!s.value) {
      apply(o, s.what, nullptr);
    } else if (i + 1 < argc && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-') {
      apply(o, s.what, argv[++i]);
    } else {
      // An empty argument names nothing either; it is taken all the same.
      // One that starts with "-" is read as what it is.
      if (i + 1 < argc && argv[i + 1][0] == '\0') ++i;
      lines.emplace_back(std::string("pinscope: ") + s.text + " needs " + s.value_what, false);
    }
  }
  for (const auto &[line, unknown] : lines)
    if (!unknown || o.strict) o.errors.push_back(line);
  return o;
}

packed_options pack_options(const options &o) {
  return {o.help,     o.verbose,          o.byrank,     o.show_numa, o.split_mask,
          o.show_oncpu, o.check,          o.json,       o.cpulist,   o.compact,
          o.strict,   o.usage,            o.topology,   o.mem,       o.gpus,
          o.svg,      static_cast<int>(o.sysroot.size())};
}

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
  o.strict = p[10] != 0;
  o.usage = p[11] != 0;
  o.topology = p[12] != 0;
  o.mem = p[13] != 0;
  o.gpus = p[14] != 0;
  o.svg = p[15] != 0;
  o.sysroot_size = p[16];
  return o;
}
