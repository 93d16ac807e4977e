// The sampler in pinscope-run's parent: every period it reads the threads
// of its program from outside (/proc/PID/task/TID/stat and schedstat,
// through descriptors kept open while there are enough, else opened at
// each reading; a thread idle at its last readings is read only every
// idle_every-th pass) and keeps, per thread, where it was seen
// running, how often it moved, its CPU time and its demand (time on a CPU
// plus time waiting for one, over the time that passed). No thread runs in
// the program for it.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "report.h"

// One reading of a thread.
struct thread_reading {
  char state = '?';               // stat field 3: R running (or runnable), S, D, ...
  int cpu = -1;                   // stat field 39: the CPU it last ran on
  unsigned long long start = 0;   // stat field 22: its start time in clock ticks
  long long run_ns = 0;           // schedstat field 1: time on a CPU
  long long wait_ns = 0;          // schedstat field 2: time waiting for a CPU
};

// The reading of the texts of a thread's stat (parse_thread_stat) and
// schedstat files; none where either lacks its fields.
std::optional<thread_reading> parse_thread_texts(const std::string &stat, const std::string &schedstat);

// A run of samples [from, to] (indices into the sampler's times, both
// included) in which a thread was busy.
struct sample_run {
  int from = 0;
  int to = 0;
};

// A counted sample of a thread as it went into its tally, kept for the
// thread's last one: its reading and the one before (with their times),
// its index, when its files were read (CLOCK_MONOTONIC, from and to), and
// what it added, so that it can be taken out or put in again.
struct counted_sample {
  thread_reading r, prev;
  long long now_ns = 0, prev_ns = -1;
  int sample = 0;
  long long read_from = 0, read_to = 0;
  bool set_first = false, moved = false;
  int inserted_cpu = -1, prev_last_cpu = -1;
  long long demand_ns = 0, span_ns = 0;
  int busy_step = 0;  // 1: began a busy run, 2: lengthened one
  int skipped = 0;    // counted samples before it that did not read the thread (idle): seen idle
  long long idle_span_ns = 0;  // their intervals, with no demand
};

// What the sampler keeps of one thread, keyed by tid and start (ids are
// reused).
struct sampled_thread {
  int tid = 0;
  unsigned long long start = 0;
  std::vector<int> ran_on;        // the CPUs it was seen on in state R, ascending
  int moves = 0;                  // counted samples that found it on another CPU than the last one
  int seen = 0;                   // counted samples that read it
  int first = -1;                 // index of its first counted sample
  long long cpu_ns = 0;           // its time on a CPU, as last read
  long long demand_ns = 0;        // time on a CPU and waiting, over its counted intervals
  long long span_ns = 0;          // the length of those intervals
  std::vector<sample_run> busy;   // the counted samples whose interval it was busy in (is_busy)
  // (time since the sampler's first counted sample, demand_ns then), at
  // most max_curve points: every other one is dropped when full.
  std::vector<std::pair<long long, long long>> curve;
  bool ended = false;             // it ended while the program ran
  bool changed = false;           // ended with changes of its set told by its collector
  // The last reading and when it was taken (ns, CLOCK_MONOTONIC), and the
  // CPU of the last counted sample that saw it (-1 before).
  thread_reading last;
  long long last_ns = -1;
  int last_cpu = -1;
  int stat_fd = -1, schedstat_fd = -1;  // kept open; -1 once it ended, or where opened at each reading
  bool by_path = false;                 // no descriptors kept: its files are opened at each reading
  // Its time on a CPU and waiting for one did not move between its last
  // two readings and it was not running: read every idle_every-th pass.
  bool idle = false;
  int readings = 0;                     // readings taken (idle or not is known from the second)
  int skipped = 0;                      // counted samples since its last reading that did not read it
  bool counted_since_saved = false;     // a sample counted since its tally was last saved or restored
  std::optional<counted_sample> last_counted;
};

// The part of a sampled_thread its counted samples build, which a run of
// CPU-set changes that was put back takes away again.
struct thread_tally {
  std::vector<int> ran_on;
  int moves = 0;
  int seen = 0;
  int first = -1;
  long long demand_ns = 0;
  long long span_ns = 0;
  std::vector<sample_run> busy;
  std::vector<std::pair<long long, long long>> curve;
  int last_cpu = -1;
};

// A thread's runs of changes to its CPU set, as its collector tells them:
// the count of its changes that lasted (-1 before the first message), and
// a level for each count the runs still open rose from, with the thread's
// tally as it was then (one level stands for several counts where no
// sample was counted between their rises).
struct walk_level {
  int base = 0;
  thread_tally saved;
};
struct walk_state {
  int depth = -1;
  std::vector<walk_level> levels;
};

// What the passes cost (CPU time, running means over the passes after the
// first; -1 before): whatever a pass reads (the process's count of
// threads, and a listing of its task folder where that count changed),
// the listing on the idle threads' passes, each thread read that is not
// idle, and each idle one (its files opened at each reading where it is
// beyond the descriptors kept; -1: as one not idle).
struct pass_costs {
  long long fixed_ns = -1;
  long long list_ns = -1;
  long long read_ns = -1;
  long long idle_read_ns = -1;
};

constexpr std::size_t max_curve = 2048;
// The threads a sampler keeps, live and ended together, by default.
constexpr std::size_t max_kept = 4096;

// The sampler of one process: its threads live and ended, and the times of
// its counted samples.
struct sampler {
  std::string proc = "/proc";       // where the process's folder lies (a test's own folder)
  pid_t pid = 0;
  int every_ms = 100;               // the period asked for
  int used_ms = 100;                // the period used: stretched where a pass costs more than 0.4%
  int most_ms = 100;                // the longest period served (as planned, as far as it lasted)
  int idle_every = 1;               // idle threads are read on every idle_every-th pass
  pass_costs costs;
  int proc_stat_fd = -1;            // the process's stat, kept open (its count of threads, its CPU time)
  long long group_cpu_ns = -1;      // the process's CPU time at the last pass
  // The process's CPU time since the last pass that read every thread,
  // less what the threads read did meanwhile: over two clock ticks, an
  // idle thread woke, and the pass reads them all.
  long long unexplained_ns = 0;
  int fd_ceiling = 1 << 30;         // descriptors are kept open only below this number
  std::vector<long long> times;     // the counted samples' times (ns, CLOCK_MONOTONIC)
  int passes = 0;                   // passes made, counted or not
  long long cpu_ns = 0;             // this process's CPU time spent in passes
  // The threads kept: every live one, and ended ones while live and ended
  // together are at most "kept" (beyond, the latest to end goes first, one
  // that changed its set after the others, and each is only counted).
  std::size_t kept = max_kept;
  std::vector<sampled_thread> live;
  std::vector<sampled_thread> ended;  // in the order they ended
  int ended_beyond = 0;             // threads that ended beyond those
  std::set<int> unsampled;          // threads never read: their files could not be opened (no descriptors)
  int unsampled_beyond = 0;         // such threads beyond max_kept (not kept by id)
  // The process's anonymous memory by node: its status file kept open, its
  // RssAnon (KiB) at the last snapshot (-1 before the first), the largest
  // snapshot, and why numa_maps could not be read (the first reason).
  int status_fd = -1;
  long long snapshot_kib = -1;
  long long snapshot_ns = 0;        // CPU time of the last pass's snapshot (0: none taken)
  std::optional<std::vector<node_memory>> memory;
  std::string memory_error;
  std::map<int, walk_state> walks;  // by tid, the threads its collector told of
};

// A sampler of process pid under proc, at the period every_ms. It keeps
// descriptors open below this process's soft limit less a reserve of
// fd_reserve (for the rest of pinscope-run); beyond, a thread's files are
// opened at each reading.
sampler make_sampler(pid_t pid, int every_ms, const std::string &proc = "/proc");
constexpr int fd_reserve = 64;

// Closes every descriptor the sampler holds.
void close_sampler(sampler &s);

// Whether pass number pass reads thread t: every pass reads a thread that
// is not idle, and an idle one on every idle_every-th pass (spread over the
// passes by its tid).
bool read_due(const sampled_thread &t, int pass, int idle_every);

// One pass at time now_ns (its number: s.passes after it): reads the
// process's count of threads (none: it ended, every thread is left as it
// was), lists its threads on the idle threads' passes and where that count
// is not the count of live threads (a folder that cannot be listed leaves
// every thread as it was), opens the files of new ones (kept open below
// s.fd_ceiling), reads every live one that read_due says (a thread gone
// meanwhile has its files closed and is kept as ended with what was seen
// of it, within s.kept) and, when counted,
// adds the sample: the CPU of each thread in state R, a move where that
// differs from its last counted one, the demand of the interval since its
// last reading. Idle threads are all read where the process's CPU time
// since the last such pass is more than two clock ticks beyond what the
// threads read did (s.unexplained_ns). The counted samples that did not
// read an idle thread count as samples of it at its next reading (seen,
// not running, on the CPU last seen; the interval's time on a CPU and
// waiting, where it woke, in that reading's sample). A new
// thread whose files cannot be opened for want of descriptors is counted
// in s.unsampled until it is read. A pass not counted (while MPI_Init runs
// or the OpenMP runtime starts its team) only renews the readings.
// Updates s.costs where no thread began or ended.
void sample_pass(sampler &s, long long now_ns, bool counted);

// The collector's word that thread tid's count of changes that lasted went
// from "from" to "to" at time at_ns (CLOCK_MONOTONIC; a rise is told just
// before the call that may change the set). A rise opens runs (the
// thread's tally as it was then is saved: without the last counted sample
// where that was read at or after at_ns); a fall to "to" means the runs
// that rose above "to" were put back (a library stepped the thread over
// CPUs and restored its set), and the thread's tally goes back to what it
// was when the first of them opened, with the last counted sample put in
// again where it was read from at_ns on: the samples taken while they were
// open are left out, as are a quiet window's (its last reading stays, so
// that the next interval starts there). A "from" other than the count
// known stands for messages lost and is taken as a rise or fall then; one
// of a thread never told of means runs open since before its first
// sample. Counts out of range are passed over.
void sampler_walk(sampler &s, int tid, int from, int to, long long at_ns);

// At the report (time at_ns): thread tid's count of changes that lasted,
// from the collector's INSIDE. Runs still open above it were put back
// (their fall's message was lost) and are taken back as by sampler_walk;
// runs open at or below it lasted, and their samples stay.
void sampler_settle(sampler &s, int tid, int lasting, long long at_ns);

// Takes a snapshot of the process's anonymous memory by node (numa_maps)
// and keeps it where it holds more than the largest one so far; when
// forced (the process waits at its report), or else where the anonymous
// resident memory has grown by a quarter since the last snapshot (the
// first pass takes one). sample_pass calls it with force false.
void memory_snapshot(sampler &s, bool force);

// The period after a pass that cost pass_ns of CPU: every_ms, or longer
// where a pass costs more than 0.4% of a CPU at it (rounded up to a whole
// millisecond, at most 10000).
int stretched_period(int every_ms, long long pass_ns);

// The period and the idle threads' schedule for a process of busy threads
// that are not idle and idle ones that are, at the costs c. Idle threads,
// and the listing of the task folder, come every idle_every passes, that
// many that their share of a pass fits what the rest of it leaves of 0.4%
// of a CPU at every_ms (a fifth of that at least), at most every 10000 /
// every_ms passes (an idle thread that wakes is found by the process's CPU
// time in the meantime); the period is stretched_period of a pass's mean cost,
// so it stretches only where the busy threads' reads alone come near the
// budget (or the idle ones beyond the cap).
struct sampling_plan {
  int period_ms = 0;
  int idle_every = 1;
};
sampling_plan plan_sampling(int every_ms, const pass_costs &c, int busy, int idle);

// plan_sampling for the sampler's live threads and its passes' cost (the
// period asked for where no cost is known yet): the threads idle and
// those read once as idle (the next pass reads a new thread once more,
// which is not what its passes cost), the others as busy.
sampling_plan plan_of(const sampler &s);

// The thread's highest demand (a fraction) over any tenth of the run, the
// run being the sampler's counted samples from first to last; its whole
// demand where the run is too short to be cut in tenths; 0 for a thread
// never measured.
double peak_demand(const sampled_thread &t, long long run_ns);

// The sampler's account for the record: {"every_ms" (the period used),
// "asked_ms" (the one asked for), "samples",
// "sampler_cpu_seconds", "times" (ms since the first counted sample),
// "memory_by_node" ([{"node", "bytes"}...], null where no snapshot was
// taken), "memory_error" (null where none),
// "start_ms" (that sample's CLOCK_MONOTONIC time in ms: ranks of a host
// share the clock), "ended_beyond", "most_ms" (the longest period served),
// "unsampled_threads" (threads never read for want of descriptors),
// "all_threads" (every thread seen or not: live, ended, beyond and
// unsampled), "threads": [{"tid", "start", "ran_on",
// "moves", "seen", "first", "cpu_ns", "demand", "peak_demand" (fractions,
// at most 1),
// "busy" ([from, to]...), "ended"}...]}, live threads first then ended ones.
nlohmann::json sampler_json(const sampler &s);

// The CPU time of the calling thread in ns.
long long thread_cpu_ns();

// The time of CLOCK_MONOTONIC in ns.
long long monotonic_ns();

// Raises this process's soft limit of open descriptors as far as its hard
// limit allows (two descriptors a sampled thread, where they are kept).
void raise_descriptor_limit();
