/*
 * Holds the command-line switches of both programs in one constant table, which lookup, numbering,
 * name listing and usage printing walk from the first row to the empty text that ends it. Each
 * walk asks usage_of whether a row belongs to the asking program, so a row's usage texts alone
 * decide who takes it. The effect stored in a row is what apply_switch acts on; that function
 * changes the options record without looking at the table.
 */
#include "switchtable.h"

#include <cstring>

namespace {

// pinscope's switches in the order that numbers them, then pinscope-run's
// own; the empty text ends the table.
const switch_entry switches[] = {
    {"-v", set_verbose, nullptr, nullptr, "the host map, and the binding table of every thread", ""},
    {"-byrank", set_byrank, nullptr, nullptr, "the binding table in rank order, not by host", ""},
    {"-numa", set_numa, nullptr, nullptr, "rank 0's NUMA map; its masks show node numbers", ""},
    {"-split_mask", set_split, nullptr, nullptr, "each mask in two halves on two lines", ""},
    {"-oncpu", toggle_oncpu, nullptr, nullptr, "toggle the on-cpu column of the binding table", nullptr},
    {"-h", show_help, nullptr, nullptr, "the short help text on standard error, and exit",
     "this usage on standard output, and exit"},
    {"-check", set_check, nullptr, nullptr, "check the binding: crowded ranks, shared CPUs, launcher",
     "check the binding, and note threads rebound"},
    {"-json", set_json, nullptr, nullptr, "the whole report as one JSON document", ""},
    {"-cpulist", set_cpulist, nullptr, nullptr, "allowed CPUs as lists such as 0-3,8, not masks", ""},
    {"-compact", set_compact, nullptr, nullptr, "under -v, hosts of one layout folded into one", ""},
    {"-svg", set_svg, "FILE", "a file name", "also write a picture of the binding to FILE", ""},
    {"-strict", set_strict, nullptr, nullptr,
     "-check; exit status 2 on a problem, 1 on an unknown switch",
     "-check; exit status 2, not 0, on a problem"},
    {"--help", show_usage, nullptr, nullptr, "this usage on standard output, and exit", "as -h"},
    {"-topology", set_topology, nullptr, nullptr,
     "each host's packages, cores, CPUs and NUMA nodes", ""},
    {"-sysroot", set_sysroot, "DIR", "a folder name",
     "read the node's /proc and /sys under DIR (a node's dump)", ""},
    {"-mem", set_mem, nullptr, nullptr, "under -v, each thread's memory policy in the table",
     "each rank's memory by NUMA node, from the run's snapshots"},
    {"-gpus", set_gpus, nullptr, nullptr, "the GPUs each rank may use, and where they sit", ""},
    {"--version", show_version, nullptr, nullptr,
     "the version, the build's MPI library and OpenMP runtime, and exit", ""},
    {"-o", set_out, "FILE", "a file name", nullptr,
     "write the report to FILE, not standard error"},
    {"-every", set_every, "MS", "a number of milliseconds from 10 to 10000", nullptr,
     "sample the threads every MS milliseconds (default 100)"},
    {"", show_help, nullptr, nullptr, nullptr, nullptr},
};

// The line of s in front end which's "--help", or null.
const char *usage_of(const switch_entry &s, front_end which) {
  // For pinscope-run a null text means the row is not its own, an empty one borrows pinscope's
  // line, and other text stands as it is: -oncpu gives null, -v pinscope's line, -check its own.
  if (which == front_end::pinscope) return s.usage;
  if (s.run_usage && s.run_usage[0] == '\0') return s.usage;
  return s.run_usage;
}

}  // namespace

const switch_entry *find_switch(front_end which, const char *text) {
  // The walk stops before the closing row, so that row's show_help effect is never handed out and
  // an empty text finds nothing.
  for (const switch_entry *s = switches; s->text[0] != '\0'; ++s)
    if (usage_of(*s, which) && std::strcmp(s->text, text) == 0) return s;
  return nullptr;
}

int switch_number(front_end which, const char *text) {
  int n = 0;
  for (const switch_entry *s = switches; s->text[0] != '\0'; ++s) {
    // Rows the program does not take are skipped before the count goes up, so its numbers have no
    // gaps: -h is 6 for pinscope but 5 for pinscope-run, which lacks -oncpu. Inserting or moving a
    // row renumbers those after it.
    if (!usage_of(*s, which)) continue;
    ++n;
    if (std::strcmp(s->text, text) == 0) return n;
  }
  return 0;
}

std::vector<std::string> switch_names(front_end which) {
  std::vector<std::string> names;
  for (const switch_entry *s = switches; s->text[0] != '\0'; ++s)
    if (usage_of(*s, which)) names.emplace_back(s->text);
  return names;
}

// Only set_svg and set_sysroot read value. Effects add up over several calls, as no case clears
// what another one set.
void apply_switch(options &o, switch_effect what, const char *value) {
  switch (what) {
    case set_verbose: if (o.verbose <= 0) o.verbose = 1; break;
    case set_byrank: o.byrank = 1; break;
    case set_numa: o.show_numa = 1; break;
    case set_split: o.split_mask = 2; break;
    // Any nonzero value turns to 0, so a second -oncpu undoes the first when the field began at 0
    // or 1.
    case toggle_oncpu: o.show_oncpu = o.show_oncpu == 0 ? 1 : 0; break;
    case show_help: o.help = true; break;
    case set_check: o.check = true; break;
    case set_json: o.json = true; break;
    case set_cpulist: o.cpulist = true; break;
    case set_compact: o.compact = true; break;
    case set_svg: o.svg_file = value; o.svg = true; break;
    case set_strict: o.strict = true; o.check = true; break;
    // Like show_version below, this raises help as well, so help is the one flag that -h, --help
    // and --version share.
    case show_usage: o.help = true; o.usage = true; break;
    case set_topology: o.topology = true; break;
    case set_sysroot: o.sysroot = value; break;
    case set_mem: o.mem = true; break;
    case set_gpus: o.gpus = true; break;
    case show_version: o.help = true; o.version = true; break;
    default: break;  // the front end's own (set_out, set_every)
  }
}

void print_switch_lines(std::FILE *out, front_end which) {
  for (const switch_entry *s = switches; s->text[0] != '\0'; ++s) {
    const char *usage = usage_of(*s, which);
    if (!usage) continue;
    const std::string name = std::string(s->text) + (s->value ? std::string(" ") + s->value : "");
    // The padding of 13 fits the longest name, -sysroot DIR with 12 characters; a longer one would
    // not be cut but would push its text out of line.
    std::fprintf(out, "  %-13s %s\n", name.c_str(), usage);
  }
}
