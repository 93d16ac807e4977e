// The text report, whole.
#pragma once

#include <cstdio>

#include "options.h"
#include "report.h"

// Writes the report in its order: the banner, the host summary, under
// "-numa" the NUMA map lines, the thread summary and warning, under "-v"
// the binding table, under "-check" the check block.
void print_report(std::FILE *out, const report &rep, const options &opts);
