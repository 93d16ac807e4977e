// The report as one JSON document, for scripts.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "figures.h"
#include "report.h"

// The document of the report, keys:
//   program "pinscope", version, compiler, nprocs, nhosts;
//   hosts: {name, ranks, topology (topology_json, null when not read),
//     topology_error (why it could not be read, else null), outside_cpus
//     (the host's outside_cpus, null when the topology was not read), gpus,
//     nics} in host-list order;
//   ranks: {rank, host (its name), nthreads, process_threads,
//     omp_num_threads (the text, null when unset), threads: {thread, oncpu
//     (-1 when unknown), ncpus, cpus (every allowed CPU, ascending),
//     mempolicy (mempolicy_json, only where the thread's policy was read)}
//     in thread order, omp_places, omp_proc_bind (the texts, null when unset
//     or not told), mems_allowed (the cpuset's memory nodes, ascending,
//     only where the rank read them), then the GPU keys} in rank order;
//   threads_min, threads_max, excess_ranks: the thread figures;
//   warning: the text report's warning line without its line end, null when
//     it prints none;
//   numa: null when the model has no NUMA map, else {nodes, node_of_cpu}
//     with one entry per CPU of the host, -1 for a CPU no node lists;
//   problems: every problem of find_problems in its order, each {kind
//     "crowded", host, rank, threads, thread_numbers, cpus}, {kind "shared",
//     host, ranks, cpus} or {kind "launch", tasks, variable}; where the
//     rank's process ran several OpenMP teams (pinscope-run), a crowded or
//     stacked problem's thread_numbers are the threads' numbers in their
//     teams, with "thread_teams" beside them, each one's team.
// For pinscope-run's report (rep.program set) the same document but:
//   program: {path, args} in place of "pinscope";
//   each rank's threads: its threads then its other_threads, each thread
//     with a history as {kind, name, tid (null when not told), omp_thread
//     (its number for kind "openmp", else null), omp_team (its team for
//     kind "openmp" where its process ran several,
//     thread_history::omp_team, else null), omp_level, library (for kind
//     "other", else null), number_from, cpus, start_cpus (null when
//     unknown), last_cpu (oncpu: -1 when unknown), ended, started_by,
//     changes: [{cpus, by, chain, call}] in time order, bound_by (the
//     model's bound_by), mempolicy (only where read)};
//   the warning always null (text.h, warning_text);
//   notes: after problems, every rebound note of find_rebound in its
//     order (rebound_json).
// For pinscope-attach's report (rep.attached set) the same as pinscope-run's
// with "attached": {target, seconds, user, notes, records (the records
// the report was made of, where kept)} after unobserved_ranks,
// and every thread's bound_by null (its history before the attach is not
// known).
// Keys in the order above; strings are the model's bytes as they are, valid
// UTF-8 or not. The figures, problems and notes are fig's (derived with
// problems).
nlohmann::ordered_json report_json(const report &rep, const report_figures &fig);

// The same for a report whose figures were not derived.
nlohmann::ordered_json report_json(const report &rep);

// The document as text on one line: any byte sequence that is not valid
// UTF-8 in a string becomes U+FFFD, so the text is always valid JSON.
std::string json_text(const nlohmann::ordered_json &doc);

// Writes json_text(report_json(rep, fig)) and a line end, holding no more
// than one rank's part of the document at a time.
void print_json(std::FILE *out, const report &rep, const report_figures &fig);

// The same for a report whose figures were not derived.
void print_json(std::FILE *out, const report &rep);
