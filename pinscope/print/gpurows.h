// The -gpus table from the report model: the rows of each host, and the
// hosts folded under "-compact".
#pragma once

#include <cstdio>
#include <vector>

#include "figures.h"
#include "gputable.h"
#include "options.h"
#include "report.h"

// The rows of host h (an index into rep.hosts), its ranks in increasing
// order: one row per GPU of the rank's view (views by rank; a rank past its
// end sees no GPU), in the view's order, or one "-" row for a rank without
// GPU, its hidden_by the view's hidden settings as "VARIABLE=VALUE". A
// row's GPU node is the NUMA node of the host's GPU of that bus (-1 when
// the host lists no such GPU), its adapters the names of the host's
// network adapters on that node when it is known, in PCI order; cpu_nodes
// are the NUMA nodes of the host's topology whose CPUs hold any CPU of the
// rank's threads (none without a topology).
std::vector<gpu_row> gpu_rows(const report &rep, const std::vector<gpu_view> &views, int h);

// Whether two hosts' rows are the same but for host names and rank
// numbers.
bool same_gpu_rows(const std::vector<gpu_row> &a, const std::vector<gpu_row> &b);

// Writes an empty line and the table of every host in host-list order (the
// views from fig.gpu_views, none: no rank sees a GPU). Under "-compact"
// (fig holds the layout classes) the hosts of one layout class whose rows
// match (same_gpu_rows) are folded into the first of them: its rows, then
// "  same GPUs on: " and the host list of the others; the groups in order
// of their first host.
void print_gpus(std::FILE *out, const report &rep, const report_figures &fig, const options &opts);
