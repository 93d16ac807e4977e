#include "runargs.h"

#include <cstdlib>
#include <cstring>

namespace {

enum effect {
  set_verbose, set_byrank, set_numa, set_split, set_cpulist, set_compact, set_check,
  set_strict, set_json, set_svg, set_topology, set_gpus, set_sysroot, set_mem, set_every,
  set_out, show_usage,
};

struct switch_entry {
  const char *text;
  effect what;
  const char *value;       // the name of the switch's value, or null: it takes none
  const char *value_what;  // what a missing value is, for the error line
  const char *usage;       // what the switch does, for "--help"
};

// The switches in usage order; the empty text ends the table.
const switch_entry switches[] = {
    {"-v", set_verbose, nullptr, nullptr, "the host map, and the binding table of every thread"},
    {"-byrank", set_byrank, nullptr, nullptr, "the binding table in rank order, not by host"},
    {"-numa", set_numa, nullptr, nullptr, "rank 0's NUMA map; its masks show node numbers"},
    {"-split_mask", set_split, nullptr, nullptr, "each mask in two halves on two lines"},
    {"-cpulist", set_cpulist, nullptr, nullptr, "allowed CPUs as lists such as 0-3,8, not masks"},
    {"-compact", set_compact, nullptr, nullptr, "under -v, hosts of one layout folded into one"},
    {"-check", set_check, nullptr, nullptr, "check the binding, and note threads rebound"},
    {"-strict", set_strict, nullptr, nullptr, "-check; exit status 2, not 0, on a problem"},
    {"-json", set_json, nullptr, nullptr, "the whole report as one JSON document"},
    {"-svg", set_svg, "FILE", "a file name", "also write a picture of the binding to FILE"},
    {"-topology", set_topology, nullptr, nullptr,
     "each host's packages, cores, CPUs and NUMA nodes"},
    {"-gpus", set_gpus, nullptr, nullptr, "the GPUs each rank may use, and where they sit"},
    {"-sysroot", set_sysroot, "DIR", "a folder name",
     "read the node's /proc and /sys under DIR (a node's dump)"},
    {"-mem", set_mem, nullptr, nullptr, "each rank's memory by NUMA node, from the run's snapshots"},
    {"-every", set_every, "MS", "a number of milliseconds from 10 to 10000",
     "sample the threads every MS milliseconds (default 100)"},
    {"-o", set_out, "FILE", "a file name", "write the report to FILE, not standard error"},
    {"--help", show_usage, nullptr, nullptr, "this usage on standard output, and exit"},
    {"-h", show_usage, nullptr, nullptr, "the same"},
    {"", show_usage, nullptr, nullptr, ""},
};

void apply(run_args &a, effect what, const char *value) {
  options &o = a.opts;
  switch (what) {
    case set_verbose: o.verbose = 1; break;
    case set_byrank: o.byrank = 1; break;
    case set_numa: o.show_numa = 1; break;
    case set_split: o.split_mask = 2; break;
    case set_cpulist: o.cpulist = true; break;
    case set_compact: o.compact = true; break;
    case set_check: o.check = true; break;
    case set_strict: o.strict = true; o.check = true; break;
    case set_json: o.json = true; break;
    case set_svg: o.svg_file = value; o.svg = true; break;
    case set_topology: o.topology = true; break;
    case set_gpus: o.gpus = true; break;
    case set_sysroot: o.sysroot = value; break;
    case set_mem: o.mem = true; break;
    case set_every: {
      char *end = nullptr;
      const long ms = std::strtol(value, &end, 10);
      if (*end != '\0' || ms < 10 || ms > 10000)
        a.error = "pinscope-run: -every needs a number of milliseconds from 10 to 10000";
      else
        a.every_ms = static_cast<int>(ms);
      break;
    }
    case set_out: a.out_file = value; break;
    case show_usage: a.help = true; break;
  }
}

const switch_entry *find_switch(const char *text) {
  for (const switch_entry *s = switches; s->text[0] != '\0'; ++s)
    if (std::strcmp(s->text, text) == 0) return s;
  return nullptr;
}

}  // namespace

run_args parse_run_args(int argc, const char *const *argv) {
  run_args a;
  int i = 1;
  for (; i < argc && !a.help && a.error.empty(); ++i) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (arg[0] != '-') break;
    const switch_entry *s = find_switch(arg);
    if (!s) {
      a.error = std::string("pinscope-run: unknown switch ") + arg;
    } else if (!s->value) {
      apply(a, s->what, nullptr);
    } else if (i + 1 < argc && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-') {
      apply(a, s->what, argv[++i]);
    } else {
      a.error = std::string("pinscope-run: ") + s->text + " needs " + s->value_what;
    }
  }
  if (a.help || !a.error.empty()) return a;
  for (; i < argc; ++i) a.program.emplace_back(argv[i]);
  return a;
}

void print_run_usage(std::FILE *out) {
  std::fputs("usage: pinscope-run [switch...] [--] PROGRAM [ARG...], started as every rank\n"
             "of an MPI job in place of PROGRAM; the report goes to rank 0's standard error\n",
             out);
  for (const switch_entry *s = switches; s->text[0] != '\0'; ++s) {
    const std::string name = std::string(s->text) + (s->value ? std::string(" ") + s->value : "");
    std::fprintf(out, "  %-13s %s\n", name.c_str(), s->usage);
  }
}
