// A rank's record, as pinscope-run's parent of the rank makes it from the
// collector's INSIDE and its own reading from outside, and the report
// model built from the job's records.
//
// The record is one JSON object:
//   {"host": NAME, "numcpus": N,          the host's name and CPU count
//    "start_cpus": [CPU...],              pinscope-run's own set at the fork
//    "inside": INSIDE,                    the collector's message, unchanged
//    "outside": [{"tid": T, "cpus": [CPU...]|null, "last_cpu": C, "name": S}...],
//    "env": {"omp_num_threads", "omp_places", "omp_proc_bind": text|null,
//            "gpu_variables": ..., "mems_allowed": [NODE...]},
//    "host_info": {"topology", "topology_error", "devices"},   when read
//    "sampling": SAMPLING}                the sampler's account (sampler_json), when sampled
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "report.h"

// A live thread as read from outside its process.
struct outside_thread {
  int tid = 0;
  std::optional<std::vector<int>> cpus;  // sched_getaffinity of its id; none when that failed
  int last_cpu = -1;                     // field 39 of its stat file; -1 when not read
  std::string name;                      // its comm; empty when not read
};

// The rank's record (the form above): inside as the collector sent it,
// outside the parent's reading of each of its live threads.
nlohmann::json make_record(const std::string &host, int numcpus,
                           const std::vector<int> &start_cpus, const nlohmann::json &inside,
                           const std::vector<outside_thread> &outside, const nlohmann::json &env,
                           const nlohmann::json &host_info);

// The rank record of one record: the OpenMP threads in number order in
// threads (numbered 0.. by start where the collector had no numbers; where
// the collector's threads name several teams, by team and then number,
// each with its omp_team, else with none) and
// every other thread in start order in other_threads, each with its
// history; nthreads and proc_threads counted from them. A thread's cpus
// are the set read from outside, else (ended, or not read) its last
// change's, else its start set; each set sized to the host's CPU count, or
// wider where a CPU lies beyond it. oncpu is the CPU read from outside, -1
// for a thread that ended. The main thread's start set is start_cpus.
// Where the record holds a sampling, each thread gets its usage from the
// sampler's entry of its tid (a live entry for a live thread, the ended
// ones in order for ended threads; none where the sampler never saw it)
// and the rank its sampling and its memory by node (none where the sampler
// took no snapshot).
rank_record rank_from_record(const nlohmann::json &record);

// The report of the job whose records are given by rank (records[r] for
// rank r; a null record stands for a rank that sent none: host "unknown",
// no threads), with the compiler text, the MPI library rank 0's collector
// named (its kind, and as text "Open MPI", "MPICH"; none and "" without
// MPI) and program, the OpenMP
// runtime the first collector that names one found loaded (its
// omp_runtime, "libgomp" or "libomp"; "unknown" where none does); each
// host's topology and devices from the first of its ranks' records that
// holds them.
report report_from_records(const std::vector<nlohmann::json> &records, const std::string &compiler,
                           const program_record &program);

// One of rank 0's record frames at MPI_Finalize, decoded: the rank's
// record (null where the frame was empty, "it had none", or not JSON), and
// whether the frame was "unobserved": the rank did not answer rank 0 (it
// did not run under pinscope-run, or reached MPI_Finalize after rank 0
// stopped waiting).
struct record_frame {
  nlohmann::json record;
  bool unobserved = false;
};
record_frame decode_record_frame(const std::string &frame);
