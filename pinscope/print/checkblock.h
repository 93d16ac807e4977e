// The check block of the text report: the check's lines, written.
#pragma once

#include <cstdio>

#include "figures.h"
#include "options.h"
#include "report.h"

// Writes the check block, each line of check_lines with its line end, from
// the problems and rebound notes of fig (derived with them).
void print_check(std::FILE *out, const report &rep, const report_figures &fig, const options &opts);

// The same for a report whose figures were not derived: finds its problems.
void print_check(std::FILE *out, const report &rep, const options &opts);
