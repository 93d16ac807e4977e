// The text report, whole.
#pragma once

#include <cstdio>

#include "figures.h"
#include "options.h"
#include "report.h"

// Writes the report in its order: the banner (pinscope-run's where
// rep.program is set), the host summary, under
// "-topology" each host's topology line, under "-numa" the NUMA map lines,
// the thread summary and warning, under "-gpus" the GPU table (gpurows.h),
// under "-v" the binding table, under "-check" the check block. fig is derived with
// needs_of(opts).figures.
void print_report(std::FILE *out, const report &rep, const report_figures &fig,
                  const options &opts);

// The same for a report whose figures were not derived.
void print_report(std::FILE *out, const report &rep, const options &opts);
