// The binding table: one row per OpenMP thread of every rank (and per other
// thread of pinscope-run's program).
#pragma once

#include <cstdio>

#include "figures.h"
#include "options.h"
#include "report.h"

// Writes the table, opened and closed by an empty line: the title lines,
// then one row per thread record, grouped by host in list order (ranks
// increasing) or, under "-byrank", by rank. A host name is shown when it
// differs from the one shown last, a rank number on its rank's first row.
// Under "-cpulist" the mask column holds each thread's CPU list instead,
// as wide as the longest list, never split. Under "-compact" in host order
// only the first host of each class of equal layout (layouts.h) is shown,
// its rows followed by "  same binding on: " and the host list of the
// class's other hosts when it has any (fig holds the classes under
// "-compact"; under "-mem" they part hosts whose policies differ). Under
// "-mem" a last column "memory" follows the mask (or CPU list), padded so
// that the policies start under the title's "memory": each thread's
// mempolicy_text, on a row's first line under "-split_mask", none for a
// thread whose policy was not read.
// A rank's rows are its OpenMP threads by number, then its other_threads
// in their order, each with other_label in the thread column (as wide as
// the widest label; labels and the title start at its left, numbers keep
// their three places there). For pinscope-run's report (rep.program set) the
// columns "tid" (the thread's id, right-aligned; "-" where not known; no
// column where no thread's id is known) and
// "bound by" precede the pinning column, the latter the model's bound_by
// of the thread's history ("-" without one); a row of one CPU whose thread
// ended shows the CPU of its last set. Where any rank was sampled, the
// columns "ran on" (the CPU list where the thread was seen running, "-"
// when never), "demand" (its percent over its life) and, under "-v",
// "moves" follow "bound by"; "-" in each for a thread not sampled.
void print_binding_table(std::FILE *out, const report &rep, const report_figures &fig,
                         const options &opts);

// The same for a report whose figures were not derived.
void print_binding_table(std::FILE *out, const report &rep, const options &opts);
