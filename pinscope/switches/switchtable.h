// The switches of both front ends, pinscope and pinscope-run, in one table:
// each row says what the switch sets in the options record, the value it
// takes, and its line in each front end's "--help" (or that the front end
// does not take it). The front ends' parsers differ (pinscope skips what is
// no switch, pinscope-run stops at its program); the table is theirs alike.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

// What a switch does.
enum switch_effect {
  set_verbose, set_byrank, set_numa, set_split, toggle_oncpu, show_help,
  set_check, set_json, set_cpulist, set_compact, set_svg, set_strict, show_usage,
  set_topology, set_sysroot, set_mem, set_gpus, set_out, show_version, set_every,
};

// The two programs that read the table.
enum class front_end { pinscope, run };

struct switch_entry {
  const char *text;        // the switch, byte for byte
  switch_effect what;
  const char *value;       // the name of the switch's value, or null: it takes none
  const char *value_what;  // what a missing value is, for the error line
  const char *usage;       // pinscope's "--help" line; null: pinscope does not take it
  const char *run_usage;   // pinscope-run's; "" the same as pinscope's, null: it does not take it
};

// The switch of front end which equal to text (whole string, byte for
// byte), or null when that front end takes no such switch.
const switch_entry *find_switch(front_end which, const char *text);

// Number of the switch of front end which equal to text, counting from 1 in
// table order over that front end's switches; 0 when it is none of them.
// pinscope's switches come first in the table, in the order that numbers
// them.
int switch_number(front_end which, const char *text);

// Sets in o what a switch of effect what does, with its value (null for a
// switch that takes none). set_out and set_every set no option of the
// record: the front end that takes them keeps their values itself, and
// they leave o as it is.
void apply_switch(options &o, switch_effect what, const char *value);

// The switches of front end which, in table order.
std::vector<std::string> switch_names(front_end which);

// Writes one line "  NAME [VALUE]  USAGE" for each switch of front end
// which, in table order.
void print_switch_lines(std::FILE *out, front_end which);
