/*
 * Prints the check's lines; the overload without figures derives them first and passes them on to
 * the other.
 */
#include "checkblock.h"

#include "check.h"

void print_check(std::FILE *out, const report &rep, const report_figures &fig, const options &) {
  static const std::vector<rebound_note> none;
  // The problems must have been derived, as value() throws otherwise; missing notes count as none.
  for (const std::string &line : check_lines(rep, fig.problems.value(), fig.notes ? *fig.notes : none,
                                                fig.wandering ? *fig.wandering : std::vector<wandering_note>{}))
    std::fprintf(out, "%s\n", line.c_str());
}

void print_check(std::FILE *out, const report &rep, const options &opts) {
  print_check(out, rep, derive_figures(rep, {true, false}), opts);
}
