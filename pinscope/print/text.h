// What the parts of the text report share: field widths, the masks as the
// table draws them, the warning line and the NUMA map lines.
#pragma once

#include <cstdio>
#include <string>

#include "report.h"

// Field width of rank numbers: the number of decimal digits of nprocs (1 for
// nprocs below 2).
int get_rankwidth(int nprocs);

// Writes the NUMA map lines: one "cpu %d, node %d" line per CPU (none when
// numcpus is 0), then the "show_numa =" line.
void print_numa_map(std::FILE *out, const numa_record &numa);

// The mask of thread t of rank r as the table draws it: node characters for
// rank 0's own threads where the NUMA display is shown, "1" otherwise.
std::string thread_mask(const report &rep, int r, const thread_record &t);

// The warning line of the thread summary without its line end; empty when
// the summary prints none, always for pinscope-run's report (rep.program
// set), whose summary counts the other threads itself. fig is
// get_thread_figures(rep).
std::string warning_text(const report &rep, const thread_figures &fig);

// The same, the thread figures counted afresh.
std::string warning_text(const report &rep);
