/*
 * Samples a set of processes side by side for a given time, then turns what was seen of each into
 * a record. watch_ranks drives it: one sampler a rank is served in a single loop until the time is
 * up, the stop flag is set or no process is left. Only then is each sampler finished; its threads
 * go through outside_inside, the process's environment through env_from_vars, and both into
 * make_record. Watches, end marks and records share the index of the rank asked for. What cannot
 * be read becomes a note and does not stop the others.
 */
#include "nodewatch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "envread.h"
#include "gpuenv.h"
#include "hostdoc.h"
#include "liveread.h"
#include "memread.h"
#include "needs.h"
#include "probes.h"
#include "records.h"
#include "report.h"
#include "sampler.h"
#include "schedule.h"

namespace {

using json = nlohmann::json;

// The process's command line, its arguments as given; empty where it
// cannot be read.
std::vector<std::string> command_of(const std::string &proc, pid_t pid) {
  // The arguments in cmdline each end in a null byte, so splitting there keeps spaces and empty
  // arguments intact. A file that does not open gives no arguments.
  std::ifstream in(proc + "/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// The variables launch_of reads, where set.
json launch_vars(const std::map<std::string, std::string> &vars) {
  // A variable that is not set is left out, not written as null as in env_from_vars.
  json out = json::object();
  for (const char *name : {"SLURM_STEP_NUM_TASKS", "OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMI_RANK", "PMIX_RANK",
                           "OMPI_COMM_WORLD_RANK", "PMI_FD", "HYDI_CONTROL_FD", "SLURM_STEP_ID"})
    if (const auto at = vars.find(name); at != vars.end()) out[name] = at->second;
  return out;
}

}  // namespace

std::string this_host() {
  // The buffer is zeroed and its last byte never offered, so a name that is cut short still ends
  // in a null.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

json outside_inside(pid_t pid, int rank, const std::string &mpi, const json &sampling) {
  struct seen {
    int tid;
    unsigned long long start;
    bool busy, ended;
  };
  std::vector<seen> threads;
  // A sampling without a thread array gives an empty list; an entry without a whole-number tid is
  // skipped.
  if (sampling.is_object() && sampling.contains("threads") && sampling["threads"].is_array())
    for (const json &t : sampling["threads"]) {
      if (!t.is_object() || !t.contains("tid") || !t["tid"].is_number_integer()) continue;
      const double demand = t.value("demand", 0.0);
      threads.push_back({t["tid"].get<int>(), t.value("start", 0ULL), demand >= busy_demand,
                         t.value("ended", false)});
    }
  // Threads started in the same clock tick are ordered by tid: (start 500, tid 12), (500, 11),
  // (400, 20) become 20, 11, 12. A thread with no start counts as 0 and comes first.
  std::stable_sort(threads.begin(), threads.end(), [](const seen &a, const seen &b) {
    return std::make_pair(a.start, a.tid) < std::make_pair(b.start, b.tid);
  });
  json list = json::array();
  // Busy is tested before the main thread, so a main thread that works through the watch is
  // "openmp" and takes part in the numbering.
  for (const seen &t : threads)
    list.push_back({{"tid", t.tid},
                    {"kind", t.busy ? "openmp" : t.tid == pid ? "main" : "idle"},
                    {"number_from", "start"},
                    {"ended", t.ended}});
  return {{"pid", pid}, {"rank", rank}, {"mpi", mpi}, {"attached", true}, {"threads", std::move(list)}};
}

json env_from_vars(const std::map<std::string, std::string> *vars, const std::string &status_path) {
  // The pointer returned points into the map, and is null both for an unset variable and for an
  // environment that was not read.
  const auto variable = [vars](const char *name) -> const char * {
    if (!vars) return nullptr;
    const auto at = vars->find(name);
    return at == vars->end() ? nullptr : at->second.c_str();
  };
  // An unset variable becomes null, one set to nothing an empty string, so the two stay apart in
  // the record.
  auto text = [&](const char *name) { return variable(name) ? json(variable(name)) : json(); };
  return {{"omp_num_threads", text("OMP_NUM_THREADS")},
          {"omp_places", text("OMP_PLACES")},
          {"omp_proc_bind", text("OMP_PROC_BIND")},
          {"gpu_variables", vars ? gpu_env_to_wire(gpu_env_of(variable)) : json()},
          {"mems_allowed", read_mems_allowed(status_path)}};
}

node_watch watch_ranks(const std::vector<rank_to_watch> &ranks, const watch_plan &plan) {
  node_watch out;
  out.host = this_host();
  raise_descriptor_limit();
  std::vector<sampling> watches(ranks.size());
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    watches[i].s = make_sampler(ranks[i].pid, plan.every_ms, plan.proc);
    watches[i].on = true;
  }
  // The LL factor makes the product 64 bits wide: 5 seconds are 5000000000 ns, already too many
  // for a 32-bit int.
  const long long from = monotonic_ns(), until = from + plan.seconds * 1000000000LL;
  // A mark here is final: the rank is not sampled again and counts as ended below.
  std::vector<bool> ended(ranks.size(), false);
  for (;;) {
    const long long now = monotonic_ns();
    if (now >= until || (plan.stop && *plan.stop)) break;
    // Rounded up to whole milliseconds: with 1 ns left this is 1, where rounding down would give 0
    // and spin until the end.
    int wait = static_cast<int>((until - now + 999999) / 1000000);
    bool any = false;
    for (std::size_t i = 0; i < ranks.size(); ++i) {
      if (ended[i]) continue;
      if (!lives_on(ranks[i].pid)) {
        ended[i] = true;
        continue;
      }
      any = true;
      sample_if_due(watches[i]);
      // The loop sleeps until the earliest sampler is due. The max keeps a negative value from
      // poll, which would take it as waiting without limit.
      wait = std::min(wait, std::max(0, poll_wait(watches[i])));
    }
    if (!any) break;
    // With no descriptors poll is a plain sleep that a signal cuts short, so the stop flag is seen
    // at the top of the loop.
    poll(nullptr, 0, wait);
  }
  // Taken before the records are made, so their reading time is not counted as watching.
  out.seconds = static_cast<double>(monotonic_ns() - from) / 1e9;
  const run_needs needs = needs_of(plan.opts);
  const std::string root = plan.opts.sysroot.empty() ? "/" : plan.opts.sysroot;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    const pid_t pid = ranks[i].pid;
    const int rank = ranks[i].rank;
    // Asked again because a rank can end after its last turn in the loop.
    const bool live = !ended[i] && lives_on(pid);
    const process_environ env = read_process_environ(pid, plan.proc);
    const json sampling_doc = finish_sampling(watches[i], {});
    const std::map<std::string, std::string> *vars = env.vars ? &*env.vars : nullptr;
    const auto has = [vars](const char *name) { return vars && vars->count(name) > 0; };
    // OMPI_COMM_WORLD_RANK goes first, so a process with both variables is "openmpi".
    const std::string mpi = has("OMPI_COMM_WORLD_RANK") ? "openmpi" : has("PMI_RANK") ? "mpich" : "none";
    const json inside = outside_inside(pid, rank, mpi, sampling_doc);
    // Threads that ended during the watch cannot be read now, and for a rank that is gone no
    // thread is asked for.
    std::vector<int> tids;
    for (const json &t : inside["threads"])
      if (!t["ended"].get<bool>()) tids.push_back(t["tid"].get<int>());
    json host_info;
    // The host is the same for all ranks here, so only the first record carries it; the others
    // pass null.
    if (needs.host && i == 0) host_info = json(host_document(plan.opts.sysroot, needs.devices));
    json record = make_record(out.host, getnumcpus(root), {}, inside, read_threads(pid, live ? tids : std::vector<int>()),
                              env_from_vars(vars, plan.proc + "/" + std::to_string(pid) + "/status"), host_info);
    record["sampling"] = sampling_doc;
    record["command"] = command_of(plan.proc, pid);
    record["launch_vars"] = vars ? launch_vars(*vars) : json::object();
    const std::string memory_error = sampling_doc.value("memory_error", json()).is_string()
                                         ? sampling_doc["memory_error"].get<std::string>()
                                         : std::string();
    const bool no_memory = !sampling_doc.contains("memory_by_node") || sampling_doc["memory_by_node"].is_null();
    const std::string r = "rank " + std::to_string(rank) + ": ";
    // A rank gets at most one note, the widest cause first. An ended rank's unreadable files
    // follow from its end and are not reported separately.
    if (!live)
      out.notes.push_back(r + "ended while watched: the report shows what was seen of it");
    else if (!vars && no_memory)
      out.notes.push_back(r + "environment and memory not readable: " + env.error);
    else if (!vars)
      out.notes.push_back(r + "environment not readable: " + env.error);
    else if (no_memory && !memory_error.empty())
      out.notes.push_back(r + "memory not readable: " + memory_error);
    out.records.push_back(std::move(record));
  }
  return out;
}
