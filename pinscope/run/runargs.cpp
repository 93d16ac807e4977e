/*
 * Turns pinscope-run's argument list into a run_args with one forward pass over a shared switch
 * table, and prints the usage from the same table. The switches the pass does not store itself go
 * to apply_switch. An error or a help request ends the pass and leaves program empty.
 */
#include "runargs.h"

#include <cstdlib>
#include <cstring>

#include "switchtable.h"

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
    const switch_entry *s = find_switch(front_end::run, arg);
    if (!s) {
      a.error = std::string("pinscope-run: unknown switch ") + arg;
    } else if (!s->value || (i + 1 < argc && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-')) {
      // The increment consumes the value, so the loop's own ++i moves on to the next switch.
      const char *value = s->value ? argv[++i] : nullptr;
      if (s->what == set_out) {
        a.out_file = value;
      } else if (s->what == set_every) {
        char *end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        // For "50ms" strtol stops at the "m", so *end is not the terminator and the value is
        // refused.
        if (*end != '\0' || ms < 10 || ms > 10000)
          a.error = "pinscope-run: -every needs a number of milliseconds from 10 to 10000";
        else
          a.every_ms = static_cast<int>(ms);
      } else {
        apply_switch(a.opts, s->what, value);
      }
      a.help = a.opts.help;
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
  print_switch_lines(out, front_end::run);
}
