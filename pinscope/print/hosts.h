// The host summary.
#pragma once

#include <cstdio>

#include "figures.h"
#include "options.h"
#include "report.h"

// Writes the host summary: the one-rank line, the short form, or under
// "-v" the long form with the host map.
void print_host_summary(std::FILE *out, const report &rep, const report_figures &fig,
                        const options &opts);

// The same for a report whose figures were not derived.
void print_host_summary(std::FILE *out, const report &rep, const options &opts);

// Writes the host map: a title line, then each host's name and its ranks,
// wrapped to continuation lines, and an empty line. Under "-compact" a
// host's ranks are one rank list on its line ("node001 0-63").
void print_hostmap(std::FILE *out, const report &rep, const report_figures &fig,
                   const options &opts);
