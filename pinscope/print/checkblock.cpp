#include "checkblock.h"

#include "check.h"

void print_check(std::FILE *out, const report &rep, const report_figures &fig, const options &) {
  for (const std::string &line : check_lines(rep, fig.problems.value()))
    std::fprintf(out, "%s\n", line.c_str());
}

void print_check(std::FILE *out, const report &rep, const options &opts) {
  print_check(out, rep, derive_figures(rep, {true, false}), opts);
}
