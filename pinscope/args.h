// The command-line switches and the settings they set.
#pragma once

// Process-wide: 1 under "-v". Steers the host summary and the binding table.
extern int verbose;

// The help text of "-h", written unchanged.
extern const char help_text[];

// Number of the switch equal to text (whole string, byte for byte), counting
// from 1 in table order; 0 when it is no switch.
int get_switch_num(const char *text);

// Writes the help text to standard error.
void do_help();

// Applies argv[1..argc-1] in order to verbose and the four settings; any
// other argument is ignored. At "-h" it writes the help text and returns 1
// at once (the caller ends the job); otherwise returns 0.
int get_args(int argc, char **argv, int &byrank, int &show_numa, int &split_mask, int &show_oncpu);
