// The schedule of the sampler's passes in pinscope-run's parent: when the
// next one is due, how long the period served, the collectors' words that
// leave samples out (quiet windows) or take them back (runs of changes put
// back), and the last pass at the report.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "sampler.h"

// The sampling of the program while it runs: the process sampled (the
// child, or the process that claimed the report: a run.sh's program) and
// the windows, told by the collectors, whose samples are left out.
struct sampling {
  sampler s;
  bool on = true;                 // until the report's record is made
  long long next_ns = 0;          // when the next pass is due
  long long last_ns = 0;          // when the last pass was made
  int served_ms = 0;              // the period before it, as far as it lasted
  std::map<pid_t, int> quiet;     // open windows by process
};

// One pass, when due (and sampling is on); sets the next. The period and
// the idle threads' schedule follow the passes' cost (plan_of: the
// sampler's running means, which leave out the first pass, which opens
// every file, and the memory snapshots, which are rare and would stretch
// it for good). A pass made while a quiet window of the sampled process
// is open is not counted.
void sample_if_due(sampling &w);

// A collector's word on the shared socket: "quiet PID 1|0" opens or
// closes a window of process PID, "walk PID TID FROM TO NS" tells a
// thread's count of changes that lasted (sampler_walk; only the sampled
// process's, while sampling is on). False for any other text.
bool take_collector_word(sampling &w, const std::string &text);

// The poll timeout in ms until the next pass; -1 when sampling is over.
int poll_wait(const sampling &w);

// From now on the process pid is sampled in place of the one so far (a
// program a shell started, sampled from its claim on), at the period
// asked for.
void sample_instead(sampling &w, pid_t pid);

// A live thread's count of changes to its CPU set that lasted, as its
// collector's INSIDE tells it.
struct thread_lasting {
  int tid = 0;
  int changes = 0;
};

// The last pass, at the report, while sampling is on (the program waits
// for its record): every thread read, so that their samples are whole;
// the period recorded stays the one served up to the pass before (the
// report cuts the one after it short, and at the program's end, where its
// threads wake to end, a period planned then is not what it was sampled
// at); a memory snapshot is forced (numa_maps is there to read); runs of
// changes whose fall was never told are settled at the counts that
// lasted. Sampling ends, its descriptors closed; returns sampler_json.
nlohmann::json finish_sampling(sampling &w, const std::vector<thread_lasting> &lasting);
