// The report model: everything rank 0 knows about the job once every rank
// has been heard, built once and then read by every printer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cpuset.h"
#include "devices.h"
#include "gpuenv.h"
#include "mempolicy.h"
#include "topology.h"

// One change of a thread's CPU set, as pinscope-run saw it.
struct cpu_change {
  cpuset cpus;                     // the set after the change
  std::string by;                  // caller's library file name, "launcher" or "system call"
  std::vector<std::string> chain;  // the caller frames' files, innermost first
  std::string call;                // the function called, or "system call"
};

// What pinscope-run knows of a thread of the user's program.
struct thread_history {
  std::string kind;                 // "openmp", "main", "mpi" or "other"
  std::string name;                 // /proc/.../comm
  int tid = 0;                      // its thread id (top -H, ps -L); 0 where not told
  int omp_level = 0;                // nesting level of its team; 0 outside OpenMP
  // Its top-level team where its process ran several at once (each
  // started by a thread of its own; numbered 0.. in the order of the
  // threads that started them), -1 otherwise: its number (thread_record::
  // thread) is its number in that team.
  int omp_team = -1;
  std::string library;              // "other": the file that started it
  std::string number_from;          // "ompt", "gomp" or "none"
  std::optional<cpuset> start_cpus; // its set when it started
  bool ended = false;               // ended before the report
  std::vector<std::string> started_by;  // the chain of pthread_create's callers
  std::vector<cpu_change> changes;  // time order
};

// Who gave the thread the set it has: the by of its last change
// ("system call" or "?" where the change's caller is not known),
// "launcher" where it kept the set it started with.
std::string bound_by(const thread_history &h);

// A run of samples [from, to] (indices into rank_sampling::times_ms, both
// included).
struct sample_span {
  int from = 0;
  int to = 0;
};

// What pinscope-run's sampler saw of a thread over the run.
struct thread_usage {
  std::vector<int> ran_on;         // the CPUs it was seen running on, ascending
  int moves = 0;                   // samples that found it on another CPU than the last
  int seen = 0;                    // samples that read it
  int first = 0;                   // its first sample (index into rank_sampling::times_ms)
  double cpu_seconds = 0;          // its time on a CPU
  double demand = 0;               // time on a CPU and waiting for one, over its life (fraction)
  double peak_demand = 0;          // the highest demand over any tenth of the run (fraction)
  std::vector<sample_span> busy;   // the samples whose interval it was busy in (is_busy)
};

// A thread is busy when it wants at least half a CPU.
constexpr double busy_demand = 0.5;

// Whether a thread that wanted used of a time of length (on a CPU and
// waiting for one; one unit, both below 2^53) was busy in it: used is at
// least busy_demand of length. The one rule of the sampler's busy samples
// and of a thread's demand over its life.
constexpr bool is_busy(double used, double length) { return used >= busy_demand * length; }

// How pinscope-run sampled a rank's process.
struct rank_sampling {
  int every_ms = 0;                  // the period used
  int asked_ms = 0;                  // the period asked for ("-every"); 0 where not told
  int samples = 0;                   // samples counted
  double sampler_cpu_seconds = 0;    // the sampler's own CPU time
  long long start_ms = 0;            // the first sample's CLOCK_MONOTONIC time (ms): a host's clock
  std::vector<long long> times_ms;   // each sample's time since the first (ms)
  int ended_beyond = 0;              // ended threads beyond those kept
  int most_ms = 0;                   // the longest period used (0 where not told: every_ms)
  int unsampled_threads = 0;         // threads never read, for want of descriptors
  int all_threads = 0;               // every thread of the rank seen listed, read or not
};

// A rank's anonymous memory on one NUMA node.
struct node_memory {
  int node = 0;
  long long bytes = 0;
};

// One thread's sample: an OpenMP thread of pinscope's own, or any thread of
// pinscope-run's program (with its history).
struct thread_record {
  thread_record() = default;
  thread_record(int thread, int oncpu, int ncpus, cpuset cpus)
      : thread(thread), oncpu(oncpu), ncpus(ncpus), cpus(std::move(cpus)) {}
  int thread = 0;  // OpenMP thread number
  int oncpu = -1;  // CPU it ran on when sampled, -1 when unknown
  int ncpus = 0;   // number of CPUs it may run on, as the rank counted them
  cpuset cpus;     // the CPUs it may run on, sized by its host's CPU count
  std::optional<mempolicy_record> mempolicy;  // its memory policy, when sampled
  // pinscope-run's account of the thread; none in pinscope's own runs. A
  // thread that ended keeps its last known set in cpus and oncpu -1.
  std::optional<thread_history> history;
  // pinscope-run's sampler's account of it; none where it was not sampled.
  std::optional<thread_usage> usage;
};

// Whether the sampler found thread t busy over its life (is_busy of its
// demand); false for a thread it did not sample.
bool busy_over_life(const thread_record &t);

// One rank's results.
struct rank_record {
  int host = -1;                               // index into report::hosts
  int nthreads = 0;                            // threads of the first parallel region
  int proc_threads = 0;                        // threads of the whole process
  std::optional<std::string> omp_num_threads;  // OMP_NUM_THREADS; none when unset
  std::vector<thread_record> threads;          // by thread number: the OpenMP threads
  // pinscope-run: the process's threads that are not OpenMP threads, in
  // start order (proc_threads counts threads and these); empty in
  // pinscope's own runs.
  std::vector<thread_record> other_threads;
  // pinscope-run: the threads of the process its collector counted but did
  // not list (it keeps 4096, live and ended together).
  int threads_not_kept = 0;
  // Told in the record of our own, under the switches that need it:
  std::optional<std::string> omp_places;       // OMP_PLACES; none when unset
  std::optional<std::string> omp_proc_bind;    // OMP_PROC_BIND; none when unset
  std::optional<std::vector<int>> mems_allowed;  // Mems_allowed_list; none when not read
  std::optional<gpu_env> gpu_variables;        // its GPU runtimes' variables; none when not read
  // pinscope-run: how its process was sampled (none where it was not), and
  // its anonymous memory by node at the largest snapshot (none where
  // numa_maps could not be read), nodes ascending.
  std::optional<rank_sampling> sampling;
  std::optional<std::vector<node_memory>> memory_by_node;
};

// One distinct host name, in order of first appearance (rank 0's first).
struct host_record {
  std::string name;        // compared byte for byte
  std::vector<int> ranks;  // its ranks, increasing
  // Read once by the host's lowest rank, under the switches that need it:
  std::optional<host_topology> topology;  // none when not read
  std::string topology_error;             // why it could not be read; empty otherwise
  std::optional<host_devices> devices;    // GPUs and network adapters; none when not read
  // Found by rank 0 from the above (mark_outside_cpus): the CPUs its ranks'
  // threads may run on that its topology does not hold, ascending; empty
  // where the topology holds them all or was not read.
  std::vector<int> outside_cpus;
};

// The NUMA map of a host, as "-numa" shows it.
struct numa_record {
  bool shown = false;            // node characters are drawn: a node map file was found
  int nodes = 0;                 // node map files found
  int numcpus = 0;               // CPUs of the host
  std::vector<int> node_of_cpu;  // numcpus entries; -1 for a CPU no file lists
};

// How the job was started, as rank 0's environment tells it.
struct launch_record {
  std::optional<std::string> slurm_step_num_tasks;  // SLURM_STEP_NUM_TASKS
  bool mpi_launcher = false;  // a variable an MPI launcher gives its ranks is set
  std::optional<std::string> ompi_comm_world_size;  // OMPI_COMM_WORLD_SIZE
  std::optional<std::string> pmi_size;              // PMI_SIZE
  // Which launcher started the job (launcher_of): a variable of each kind
  // is set.
  bool ompi_launcher = false;  // OMPI_COMM_WORLD_SIZE or OMPI_COMM_WORLD_RANK
  bool pmi_rank = false;       // PMI_RANK
  bool pmi_fd = false;         // PMI_FD (Hydra's, or srun --mpi=pmi2's)
  bool hydi_control_fd = false;  // HYDI_CONTROL_FD (Hydra's own)
  bool slurm_step = false;     // SLURM_STEP_ID or SLURM_STEP_NUM_TASKS
};

// The launcher that started the job, as its ranks' variables tell.
enum class launcher_kind { openmpi, hydra, slurm, unknown };

// In this order, since a launcher's ranks inside a Slurm allocation see
// SLURM_* too: Open MPI's mpirun (ompi_launcher), MPICH's Hydra (pmi_rank
// with hydi_control_fd, or with pmi_fd outside a Slurm step: srun
// --mpi=pmi2 gives its tasks PMI_RANK and PMI_FD as well), Slurm's srun
// (slurm_step, without the others), else unknown.
launcher_kind launcher_of(const launch_record &launch);

// "openmpi", "hydra", "slurm" or "unknown".
const char *launcher_name(launcher_kind kind);

// pinscope-run's PROGRAM, as given on its command line.
struct program_record {
  std::string path;
  std::vector<std::string> args;
};

// The kind of MPI library a job ran with: none (a process of pinscope-run's
// that never called MPI_Init), Open MPI, MPICH (its family where its
// version text says "MPICH"), or another.
enum class mpi_kind { none, openmpi, mpich, other };

// What pinscope-attach attached to and how long it watched.
struct attach_record {
  std::string target;              // "JOBID", "JOBID.STEP" or "pid PID"
  int seconds = 0;                 // the time it watched, in whole seconds
  std::string user;                // who attached
  // What the outside could not see, one line each without its line end
  // ("rank 3: environment and memory not readable: Permission denied").
  std::vector<std::string> notes;
  // The ranks' records the report was made of, as one JSON array's text,
  // which -merge reads back; empty where they are not kept.
  std::string records;
};

struct report {
  std::string compiler;             // the build's compiler identification
  std::string mpi_library;          // first line of the MPI library's version text
  mpi_kind mpi = mpi_kind::none;    // the MPI library's kind, as the front end knew it
  int nprocs = 0;                   // ranks of the job
  std::vector<host_record> hosts;   // host-list order
  std::vector<rank_record> ranks;   // by rank number
  std::optional<numa_record> numa;  // rank 0's host, under "-numa"
  launch_record launch;
  // The OpenMP runtime the program's OpenMP code runs in: "libgomp",
  // "libomp" or "unknown".
  std::string openmp_runtime = "unknown";
  std::optional<program_record> program;  // pinscope-run's PROGRAM; none in pinscope's runs
  // pinscope-run: the ranks, ascending, that did not run under it (they
  // never answered rank 0 at MPI_Finalize) and have no record; empty in
  // pinscope's runs.
  std::vector<int> unobserved;
  // pinscope-attach's report of a running job (program is set too): what
  // it attached to; none in the other front ends' reports. Its threads
  // have no history before the attach: no "bound by".
  std::optional<attach_record> attached;
};

// The text that stands for an unset OMP_NUM_THREADS, in messages and in the
// report.
constexpr const char *unset_text = "undefined";

// Whether rep is pinscope-run's report of a process that never called
// MPI_Init (it reports by itself at its exit): a program and an MPI kind
// of none. Never so for pinscope's own reports.
bool without_mpi(const report &rep);

// A report of as many ranks as names (names[r] is rank r's host name, at
// least one), each tied to its host; the hosts in order of first appearance,
// each with its ranks in increasing order. Ranks hold no results yet.
report make_report(std::string compiler, const std::vector<std::string> &names);

// An OMP_NUM_THREADS text as it travels ("undefined" for unset) back to the
// model's form.
std::optional<std::string> omp_text_from_wire(const std::string &text);

// Stores the results of rank r (0 <= r < nprocs), keeping its host.
void add_rank(report &rep, int r, rank_record results);

// The GPUs rank r may use: resolve_gpus over its host's devices and its
// GPU variables (none set where they were not told); the empty view where
// its host's devices were not read. The one place that decides them, for
// the check and the printers alike.
gpu_view rank_gpus(const report &rep, int r);

// Figures of the host list.
struct host_figures {
  int hostwidth = 1;  // larger of 1 and the longest host name
  int minranks = 0;   // fewest ranks on any host
  int maxranks = 0;   // most ranks on any host
};
host_figures get_host_figures(const report &rep);

// Figures of the ranks' thread counts.
struct thread_figures {
  int minthreads = 0;    // fewest OpenMP threads of any rank
  int maxthreads = 0;    // most OpenMP threads of any rank
  int excess_ranks = 0;  // ranks whose process holds more threads than OpenMP runs
  int min_other = 0;     // fewest other threads (rank_record::other_threads) of any rank
  int max_other = 0;     // most other threads of any rank
};
thread_figures get_thread_figures(const report &rep);

// The widest mask of any thread of any rank (OpenMP or other), in characters.
int get_maxmasklen(const report &rep);

// Whether rank r is in the report: not one of rep.unobserved (ranks that
// did not run under pinscope-run, which count in no figure of threads).
bool reported(const report &rep, int r);

// True when every reported rank's OMP_NUM_THREADS equals rank 0's (always
// for one rank).
bool same_ompenv(const report &rep);

// True when the ranks in excess call for the warning: any on one host, more
// than nhosts on several.
bool excess_warning(int nhosts, int excess_ranks);

// What a library file is to the kind rules of pinscope-run's threads and
// its rebound notes, from its file name (a path's last part is taken):
// "openmp" for an OpenMP runtime (libgomp*, libomp*, libiomp*), "mpi" for
// the MPI library or a library it brings (libmpi*, libopen-pal*,
// libopen-rte*, libpmix*, libmpich*, libucp*, libuct*, libucs*,
// libfabric*, libpsm*), "other" for anything else (an empty name too).
enum class library_role { openmp, mpi, other };
library_role role_of_library(std::string_view file);

// The OpenMP runtime a library file name is of: "libgomp" for libgomp*,
// "libomp" for LLVM's (libomp*, libiomp*), else "unknown".
std::string openmp_runtime_of_file(std::string_view file);

// The top-level team of OpenMP thread t: thread_history::omp_team, -1
// for a thread without history.
int omp_team_of(const thread_record &t);

// OpenMP thread t as a line names it: "thread N", "team T thread N"
// where its process ran several teams.
std::string omp_thread_name(const thread_record &t);

// The label of other thread t in the binding table and the notes: its
// kind, or for kind "other" its library ("?" when that is empty), "?"
// for a thread without history.
std::string other_label(const thread_record &t);

// A size as the report writes it: "512 B", "4 KiB", "40 MiB", "1.2 GiB".
std::string size_text(long long bytes);

// Whether rank's OpenMP threads belong to several teams (one has an
// omp_team).
bool has_teams(const rank_record &rank);

// The OpenMP threads at positions (indices into rank.threads) as
// omp_threads_named takes them: (team, number) each; a position out of
// range is left out.
std::vector<std::pair<int, int>> omp_ids(const rank_record &rank, const std::vector<int> &positions);

// The OpenMP threads of one rank as the notes name them, from each one's
// (team, number), team -1 where its process ran one team: "thread 2",
// "threads 0-3" for threads without teams, and one text per team, in team
// order, for those with teams: "team 0 threads 0-1", "team 1 thread 0";
// the ones without teams first. Empty for no threads.
std::vector<std::string> omp_threads_named(std::vector<std::pair<int, int>> ids);

// The threads of one rank as a line names them: the OpenMP threads of
// omp_ids as omp_threads_named gives them, then the other threads by
// their labels (other_label), each label once in the order first met,
// "main thread", "4 libpool.so threads"; joined with ", " and a last
// " and ": "threads 0-3, main thread and 4 libpool.so threads".
std::string threads_named(std::vector<std::pair<int, int>> omp_ids,
                          const std::vector<std::string> &other_labels);
