// The command-line switches: their table, the help texts, and the options
// they set.
#pragma once

#include <array>
#include <cstdio>

#include "options.h"
#include "switchtable.h"

// The help text of "-h", written unchanged.
extern const char help_text[];

// Number of the switch equal to text (whole string, byte for byte), counting
// from 1 in table order; 0 when it is no switch.
int get_switch_num(const char *text);

// Writes the help text to standard error.
void do_help();

// Writes the usage of "--help" to out: a first line, then one line for each
// switch of the table, in table order, with its value's name and what it
// does.
void print_usage(std::FILE *out);

// Applies argv[1..argc-1] in order; any argument that is no switch is
// ignored (under "-strict", given anywhere, one that starts with "-" is an
// error). A switch that takes a value takes the next argument, unless that
// one starts with "-" or the list ends there: then it records an error and
// the next argument is read as what it is. An empty next argument is taken,
// and is an error too. Reading stops at "-h", "--help" or "--version" (help
// set), leaving later arguments unread.
options parse_args(int argc, char **argv);

// The options every rank needs, as the integers of one broadcast.
using packed_options = std::array<int, 17>;
packed_options pack_options(const options &opts);
options unpack_options(const packed_options &packed);
