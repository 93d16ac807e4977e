#include "fix.h"

#include <algorithm>
#include <map>
#include <set>

#include "lists.h"

namespace {

// A GPU planned for a rank, and whether its local CPUs hold one of the
// rank's (or are not known).
struct planned_gpu {
  std::string bus;
  bool near = false;
};

// What every hint reads beside its problem: the launcher in use, and the
// GPU plan (host_gpu_plan) of each host that GPU problems name, by host.
struct hint_context {
  launcher_kind launcher = launcher_kind::unknown;
  std::map<int, std::map<int, planned_gpu>> gpu_plans;
};

std::string counted(long long n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string joined(const std::vector<std::string> &words, const char *between = " ") {
  std::string text;
  for (const std::string &w : words) text += (text.empty() ? "" : between) + w;
  return text;
}

std::string environment_text(const std::vector<std::pair<std::string, std::string>> &env) {
  std::vector<std::string> words;
  for (const auto &kv : env) words.push_back(kv.first + "=" + kv.second);
  return joined(words);
}

cpuset rank_union(const rank_record &rank) {
  cpuset all;
  for (const thread_record &t : rank.threads) all |= t.cpus;
  return all;
}

// The cores of topo that hold a CPU of cpus.
int cores_holding(const host_topology &topo, const cpuset &cpus) {
  int n = 0;
  for (const cpuset &core : topo.cores) {
    const std::vector<int> members = cpu_members(core);
    if (std::any_of(members.begin(), members.end(), [&](int c) { return has_cpu(cpus, c); })) ++n;
  }
  return n;
}

// What a rank of host h may be given: the host's allowed cores where its
// topology was read, else its CPUs.
struct capacity {
  int count = 0;
  const char *unit = "core";
};

capacity host_capacity(const report &rep, int h) {
  const host_record &host = rep.hosts[h];
  if (host.topology) return {cores_holding(*host.topology, host.topology->allowed_cpus), "core"};
  int cpus = 0;
  for (int r : host.ranks)
    for (const thread_record &t : rep.ranks[r].threads) cpus = std::max(cpus, t.cpus.size);
  return {cpus, "CPU"};
}

int most_threads(const report &rep, const std::vector<int> &ranks) {
  int n = 1;
  for (int r : ranks) n = std::max(n, static_cast<int>(rep.ranks[r].threads.size()));
  return n;
}

const char *launcher_command(launcher_kind launcher) {
  switch (launcher) {
    case launcher_kind::openmpi: return "mpirun";
    case launcher_kind::hydra: return "mpiexec";
    case launcher_kind::slurm: return "srun";
    case launcher_kind::unknown: break;
  }
  return "";
}

// What a rank of host h is given where each has cores of its own: threads
// cores (CPUs where the topology was not read) each, fewer where one rank
// would need more than the host holds, and fewer ranks per host where the
// host lacks the cores for them all.
struct cores_plan {
  capacity cap;
  int asked = 0;     // the threads a rank runs
  int threads = 0;   // the cores each rank is given: asked, or the host's count where it has fewer
  int per_host = 0;  // the ranks a host, where not all fit (else 0)
  int hosts = 0;     // the hosts those take (where per_host)
};

std::optional<cores_plan> plan_cores(const report &rep, int h, int threads) {
  cores_plan plan;
  plan.cap = host_capacity(rep, h);
  if (plan.cap.count < 1) return std::nullopt;
  plan.asked = threads;
  plan.threads = std::min(threads, plan.cap.count);
  const long long ranks = static_cast<long long>(rep.hosts[h].ranks.size());
  if (ranks * plan.threads > plan.cap.count) {
    plan.per_host = plan.cap.count / plan.threads;
    plan.hosts = (rep.nprocs + plan.per_host - 1) / plan.per_host;
  }
  return plan;
}

// Why the plan differs from the job, before the hint's words: "8 threads
// need 8 cores; vm has 4: ", "4 ranks × 2 threads need 8 cores; vm has 4: 2
// ranks per host on 2 hosts, "; empty where the job fits.
std::string plan_reason(const report &rep, int h, const cores_plan &plan) {
  const std::string has = "; " + rep.hosts[h].name + " has " + std::to_string(plan.cap.count) + ": ";
  std::string text;
  if (plan.asked > plan.cap.count)
    text = counted(plan.asked, "thread") + " need " + counted(plan.asked, plan.cap.unit) + has;
  if (plan.per_host == 0) return text;
  const long long ranks = static_cast<long long>(rep.hosts[h].ranks.size());
  if (text.empty())
    text = std::to_string(ranks) + " ranks × " + counted(plan.threads, "thread") + " need " +
           counted(ranks * plan.threads, plan.cap.unit) + has;
  return text + counted(plan.per_host, "rank") + " per host on " + counted(plan.hosts, "host") + ", ";
}

// The plan in a launcher's options, and a note on them for the text.
struct launcher_words {
  std::vector<std::string> options;
  std::string note;
};

// srun's words: it counts a core's hardware threads as CPUs of their own,
// but under --hint=nomultithread one a core.
launcher_words srun_words(const report &rep, int h, const cores_plan &plan, bool hyperthreads) {
  launcher_words w;
  if (plan.per_host > 0)
    w.options = {"--ntasks-per-node=" + std::to_string(plan.per_host), "-N", std::to_string(plan.hosts)};
  if (plan.threads > 1) {
    const host_record &host = rep.hosts[h];
    const int per_core = !hyperthreads && host.topology && !host.topology->cores.empty()
                             ? std::max(1, count_cpus(host.topology->cores[0]))
                             : 1;
    const std::string c = std::to_string(plan.threads * per_core);
    w.options.push_back("-c");
    w.options.push_back(c);
    w.note = " (srun takes no -c from the allocation since Slurm 22.05: give it to srun or set "
             "SRUN_CPUS_PER_TASK=" + c + ")";
  }
  w.options.push_back(hyperthreads ? "--hint=nomultithread" : "--cpu-bind=cores");
  return w;
}

launcher_words words_of(const report &rep, int h, const cores_plan &plan, launcher_kind launcher,
                        bool hyperthreads) {
  const int t = plan.threads;
  const std::string pe = std::to_string(t);
  launcher_words w;
  switch (launcher) {
    case launcher_kind::openmpi:
      w.options = {"--map-by",
                   plan.per_host > 0 ? "ppr:" + std::to_string(plan.per_host) + ":node" + (t > 1 ? ":PE=" + pe : "")
                                     : (t > 1 ? "slot:PE=" + pe : "core"),
                   "--bind-to", "core"};
      break;
    case launcher_kind::hydra:
      if (plan.per_host > 0) w.options = {"-ppn", std::to_string(plan.per_host)};
      w.options.push_back("-bind-to");
      w.options.push_back(t > 1 ? "core:" + pe : "core");
      break;
    case launcher_kind::slurm: return srun_words(rep, h, plan, hyperthreads);
    case launcher_kind::unknown: break;
  }
  return w;
}

// Cores of its own for each rank of host h, threads of them each (plan_cores),
// in the launcher's words. hyperthreads: the ranks share hyperthreads of
// cores (srun's --hint=nomultithread then binds alone).
std::optional<fix_hint> cores_fix(const report &rep, int h, int threads, launcher_kind launcher,
                                  bool hyperthreads = false) {
  if (launcher == launcher_kind::unknown) return std::nullopt;
  const std::optional<cores_plan> plan = plan_cores(rep, h, threads);
  if (!plan) return std::nullopt;
  const launcher_words words = words_of(rep, h, *plan, launcher, hyperthreads);
  fix_hint fix;
  fix.launcher_options = words.options;
  if (plan->threads < plan->asked) fix.environment.push_back({"OMP_NUM_THREADS", std::to_string(plan->threads)});
  if (plan->threads > 1) {
    fix.environment.push_back({"OMP_PLACES", "cores"});
    fix.environment.push_back({"OMP_PROC_BIND", "close"});
  }
  fix.text = plan_reason(rep, h, *plan) + "each rank " + counted(plan->threads, plan->cap.unit) +
             " of its own: " + launcher_command(launcher) + " " + joined(words.options) + words.note;
  if (!fix.environment.empty()) fix.text += ", " + environment_text(fix.environment);
  return fix;
}

// One OpenMP place per thread, cores where the rank has a core for each.
fix_hint places_fix(const report &rep, int h, int rank, int threads) {
  const host_record &host = rep.hosts[h];
  const bool cores =
      host.topology && cores_holding(*host.topology, rank_union(rep.ranks[rank])) >= threads;
  fix_hint fix;
  fix.environment = {{"OMP_PLACES", cores ? "cores" : "threads"}, {"OMP_PROC_BIND", "close"}};
  fix.text = std::string("one ") + (cores ? "core" : "CPU") + " per thread: " +
             environment_text(fix.environment);
  return fix;
}

std::optional<fix_hint> crowded_fix(const report &rep, const problem &p, const hint_context &c) {
  const launcher_kind launcher = c.launcher;
  if (static_cast<int>(p.thread_numbers.size()) == p.threads)
    return cores_fix(rep, p.host, p.threads, launcher);
  return places_fix(rep, p.host, p.rank, p.threads);
}

std::optional<fix_hint> shared_fix(const report &rep, const problem &p, const hint_context &c) {
  const launcher_kind launcher = c.launcher;
  return cores_fix(rep, p.host, most_threads(rep, p.ranks), launcher);
}

std::optional<fix_hint> core_shared_fix(const report &rep, const problem &p, const hint_context &c) {
  const launcher_kind launcher = c.launcher;
  return cores_fix(rep, p.host, most_threads(rep, p.ranks), launcher, true);
}

std::optional<fix_hint> stacked_fix(const report &rep, const problem &p, const hint_context &c) {
  const launcher_kind launcher = c.launcher;
  const int threads = static_cast<int>(rep.ranks[p.rank].threads.size());
  const host_record &host = rep.hosts[p.host];
  if (host.topology && cores_holding(*host.topology, rank_union(rep.ranks[p.rank])) >= threads)
    return places_fix(rep, p.host, p.rank, threads);
  return cores_fix(rep, p.host, threads, launcher);
}

std::optional<fix_hint> launch_fix(const report &rep, const problem &p, const hint_context &) {
  const bool openmpi = rep.mpi == mpi_kind::openmpi;
  if (!openmpi && rep.mpi != mpi_kind::mpich) return std::nullopt;
  const std::string plugin = openmpi ? "--mpi=pmix" : "--mpi=pmi2";
  fix_hint fix;
  if (p.variable == "SLURM_STEP_NUM_TASKS") {
    fix.launcher_options = {plugin};
    fix.text = "srun " + plugin + ", the PMI " + (openmpi ? "Open MPI" : "MPICH") +
               " speaks (srun --mpi=list shows the cluster's)";
    return fix;
  }
  fix.launcher = openmpi ? "openmpi" : "hydra";
  fix.text = std::string("start it with ") + (openmpi ? "Open MPI's mpirun" : "MPICH's mpiexec") +
             ", the launcher of the MPI library it was built with (or srun " + plugin + ")";
  return fix;
}

std::optional<fix_hint> far_memory_fix(const report &, const problem &p, const hint_context &) {
  const auto &d = std::get<::far_memory>(p.detail);
  fix_hint fix;
  fix.command = {"numactl", "--localalloc"};
  fix.text = "memory where the CPUs are: numactl --localalloc (or --membind=" +
             format_list(d.cpu_nodes) + ")";
  return fix;
}

// --- GPUs

// The variables that count a vendor's GPUs from the first, tried in turn.
const char *const gpu_variables[] = {"CUDA_VISIBLE_DEVICES", "ROCR_VISIBLE_DEVICES",
                                     "ZE_AFFINITY_MASK"};

// The GPU variables with variable alone set, to value.
gpu_env env_with(const std::string &variable, const std::string &value) {
  return gpu_env_of([&](const char *name) { return variable == name ? value.c_str() : nullptr; });
}

// Whether variable set to index i alone narrows what a rank sees to a
// list holding bus (any bus where bus is empty), as the runtimes read it.
bool index_names(const host_devices &devices, const std::string &variable, int i,
                 const std::string &bus) {
  const gpu_view all = resolve_gpus(devices, {});
  const gpu_view view = resolve_gpus(devices, env_with(variable, std::to_string(i)));
  if (view.gpus.size() >= all.gpus.size() || view.unknown) return false;
  return bus.empty() || std::any_of(view.gpus.begin(), view.gpus.end(),
                                    [&](const rank_gpu &g) { return g.bus == bus; });
}

// The variable and index that give a rank the GPU bus, the rank's own
// variable tried first.
std::optional<std::pair<std::string, int>> gpu_setting_for(const host_devices &devices,
                                                           const std::string &bus,
                                                           const std::optional<std::string> &own) {
  std::vector<std::string> order;
  if (own) order.push_back(*own);
  for (const char *v : gpu_variables) order.push_back(v);
  for (const std::string &v : order)
    for (int i = 0; i < static_cast<int>(devices.gpus.size()); ++i)
      if (index_names(devices, v, i, bus)) return std::make_pair(v, i);
  return std::nullopt;
}

// A GPU for each rank of host h in fix (the ranks its GPU problems name:
// far from its GPU, sharing one, seeing all), in rank order: the first near
// it, else the first at all, never one that another rank of the host sees
// alone or that an earlier rank was given. One plan for the host, so that
// the hints of its problems agree.
std::map<int, planned_gpu> host_gpu_plan(const report &rep, int h, const std::set<int> &fix) {
  const host_record &host = rep.hosts[h];
  const host_devices &devices = *host.devices;
  std::set<std::string> taken;
  for (int r : host.ranks)
    if (const gpu_view view = rank_gpus(rep, r); !fix.count(r) && view.gpus.size() == 1)
      taken.insert(view.gpus[0].bus);
  std::map<int, planned_gpu> given;
  for (int r : fix) {
    const std::vector<int> cpus = cpu_members(rank_union(rep.ranks[r]));
    const pci_device *pick = nullptr;
    bool near = false;
    for (const pci_device &g : devices.gpus) {
      if (taken.count(g.bus)) continue;
      near = count_cpus(g.local_cpus) == 0 ||
             std::any_of(cpus.begin(), cpus.end(), [&](int c) { return has_cpu(g.local_cpus, c); });
      if (near) {
        pick = &g;
        break;
      }
      if (!pick) pick = &g;
    }
    if (!pick) continue;
    taken.insert(pick->bus);
    given[r] = {pick->bus, near};
  }
  return given;
}

// The per-rank values of a GPU each (near: each near its rank), and srun's map of the host's ranks to
// the GPUs' numbers in PCI order where every rank of the host then sees one.
std::optional<fix_hint> gpu_each_fix(const report &rep, int h, const std::vector<int> &ranks,
                                     bool near, const std::map<int, planned_gpu> &plan,
                                     launcher_kind launcher, const std::string &why) {
  std::map<int, std::string> mine;
  for (int r : ranks) {
    if (!plan.count(r) || (near && !plan.at(r).near)) return std::nullopt;
    mine[r] = plan.at(r).bus;
  }
  const std::map<int, std::string> *given = &mine;
  const host_devices &devices = *rep.hosts[h].devices;
  fix_hint fix;
  std::vector<std::string> words;
  for (const auto &rb : *given) {
    const std::optional<std::pair<std::string, int>> s =
        gpu_setting_for(devices, rb.second, rank_gpus(rep, rb.first).gpu_variable);
    if (!s || (!fix.per_rank_variable.empty() && s->first != fix.per_rank_variable)) return std::nullopt;
    fix.per_rank_variable = s->first;
    fix.per_rank.push_back({rb.first, std::to_string(s->second)});
    words.push_back("rank " + std::to_string(rb.first) + " " + s->first + "=" + std::to_string(s->second));
  }
  if (launcher == launcher_kind::slurm) {
    std::vector<std::string> map;
    for (int r : rep.hosts[h].ranks) {
      std::string bus;
      if (given->count(r))
        bus = given->at(r);
      else if (plan.count(r))
        bus = plan.at(r).bus;
      else if (const gpu_view view = rank_gpus(rep, r); view.gpus.size() == 1)
        bus = view.gpus[0].bus;
      for (std::size_t i = 0; i < devices.gpus.size(); ++i)
        if (devices.gpus[i].bus == bus) map.push_back(std::to_string(i));
    }
    if (map.size() == rep.hosts[h].ranks.size()) {
      fix.per_rank_option = "--gpu-bind=map_gpu:" + joined(map, ",");
      fix.text = why + ": srun " + fix.per_rank_option;
      return fix;
    }
  }
  fix.text = why + ": " + joined(words, ", ");
  return fix;
}

std::optional<fix_hint> gpu_fix(const report &rep, const problem &p, const hint_context &c) {
  const launcher_kind launcher = c.launcher;
  const auto &d = std::get<gpu_problem>(p.detail);
  static const std::map<int, planned_gpu> none;
  const auto at = c.gpu_plans.find(p.host);
  const std::map<int, planned_gpu> &plan = at == c.gpu_plans.end() ? none : at->second;
  switch (d.kind) {
    case gpu_problem::gpu_far:
      if (launcher == launcher_kind::slurm) {
        fix_hint fix;
        fix.launcher_options = {"--gpu-bind=closest"};
        fix.text = "the GPU nearest each rank: srun --gpu-bind=closest";
        return fix;
      }
      return gpu_each_fix(rep, p.host, {d.rank}, true, plan, launcher, "a GPU local to the rank's CPUs");
    case gpu_problem::gpu_shared:
    case gpu_problem::gpu_unbound:
      return gpu_each_fix(rep, p.host, d.ranks, false, plan, launcher, "a GPU of its own for each rank");
    case gpu_problem::gpu_unknown: {
      const host_devices &devices = *rep.hosts[p.host].devices;
      int n = 0;
      while (n < static_cast<int>(devices.gpus.size()) && index_names(devices, d.variable, n, ""))
        ++n;
      if (n == 0) return std::nullopt;
      fix_hint fix;
      fix.text = "drop \"" + d.entry + "\": " + d.variable + " on " + d.host + " takes " +
                 (n == 1 ? "index 0" : "indexes 0-" + std::to_string(n - 1)) + " or a GPU's UUID";
      return fix;
    }
  }
  return std::nullopt;
}

// --- pinscope-run's history of the run

// The variable that sets the thread count of a library's own pool, by the
// start of its file name; null for a library of none we know.
const char *pool_variable(const std::string &library) {
  static const std::pair<const char *, const char *> known[] = {
      {"libopenblas", "OPENBLAS_NUM_THREADS"}, {"libmkl", "MKL_NUM_THREADS"},
      {"libblis", "BLIS_NUM_THREADS"},         {"libgoto", "GOTO_NUM_THREADS"},
      {"libflexiblas", "FLEXIBLAS_NUM_THREADS"}, {"libtbb", "TBB_NUM_THREADS"},
  };
  for (const auto &k : known)
    if (library.rfind(k.first, 0) == 0) return k.second;
  return nullptr;
}

// The libraries that started busy threads of an oversubscribed set beside
// the OpenMP team, in the order first met.
std::vector<std::string> pool_libraries(const report &rep, const oversubscribed_problem &d) {
  std::vector<std::string> libraries;
  for (const thread_place &t : d.threads) {
    if (t.openmp || t.rank < 0 || t.rank >= rep.nprocs) continue;
    const auto &others = rep.ranks[t.rank].other_threads;
    if (t.index < 0 || t.index >= static_cast<int>(others.size()) || !others[t.index].history) continue;
    const std::string &library = others[t.index].history->library;
    if (!library.empty() && std::find(libraries.begin(), libraries.end(), library) == libraries.end())
      libraries.push_back(library);
  }
  return libraries;
}

// A library's pool beside the team: one thread for that pool (its own
// variable where we know it), or as many CPUs a rank as it has busy threads.
// Within one rank the pools come first and are the rerun's where a
// variable sets them (else the cores are); across ranks the ranks' CPUs
// overlap, which only the launcher's binding parts, so the cores come
// first and are the rerun's.
std::optional<fix_hint> oversubscribed_fix(const report &rep, const problem &p, const hint_context &c) {
  const launcher_kind launcher = c.launcher;
  const auto &d = std::get<oversubscribed_problem>(p.detail);
  const int ranks = std::max(1, static_cast<int>(d.ranks.size()));
  const int busy_per_rank = (d.busy + ranks - 1) / ranks;
  // More CPUs a rank only where one host holds them.
  std::optional<fix_hint> more;
  if (busy_per_rank <= host_capacity(rep, p.host).count)
    more = cores_fix(rep, p.host, busy_per_rank, launcher);
  fix_hint pool;
  std::vector<std::string> pools;
  for (const std::string &library : pool_libraries(rep, d)) {
    if (const char *variable = pool_variable(library)) {
      pool.environment.push_back({variable, "1"});
      pools.push_back(std::string(variable) + "=1");
    } else {
      pools.push_back("the thread count of " + library + "'s own pool");
    }
  }
  if (pools.empty() && !more) return std::nullopt;
  if (!pools.empty()) pool.text = "one thread for each library's pool beside the team: " + joined(pools, ", ");
  if (!more) return pool;
  if (pools.empty()) return more;
  // The rerun takes the options and variables of the first way alone where
  // it has any; the second is for the reader.
  const bool across = d.ranks.size() > 1;
  fix_hint fix = across || pool.environment.empty() ? *more : pool;
  fix.text = across ? more->text + "; or " + pool.text : pool.text + "; or " + more->text;
  return fix;
}

std::optional<fix_hint> far_pages_fix(const report &, const problem &p, const hint_context &) {
  const auto &d = std::get<far_pages_problem>(p.detail);
  fix_hint fix;
  fix.command = {"numactl", "--localalloc"};
  fix.text = "touch the memory first from the threads that use it, or numactl --localalloc (or "
             "--membind=" + format_list(d.busy_nodes) + ", the node" +
             (d.busy_nodes.size() == 1 ? "" : "s") + " where the busy threads ran)";
  return fix;
}

// The hint of each kind; a kind of no entry gets no hint.
using hint_rule = std::optional<fix_hint> (*)(const report &, const problem &, const hint_context &);
struct hint_entry {
  problem::kind_t kind;
  hint_rule rule;
};
const hint_entry hint_table[] = {
    {problem::crowded, crowded_fix},         {problem::shared, shared_fix},
    {problem::launch, launch_fix},           {problem::core_shared, core_shared_fix},
    {problem::stacked, stacked_fix},         {problem::far_memory, far_memory_fix},
    {problem::gpu, gpu_fix},                 {problem::oversubscribed, oversubscribed_fix},
    {problem::far_pages, far_pages_fix},
};

}  // namespace

std::vector<std::optional<fix_hint>> fixes_of(const report &rep, const std::vector<problem> &found) {
  hint_context c;
  c.launcher = launcher_of(rep.launch);
  std::map<int, std::set<int>> gpu_ranks;
  for (const problem &p : found) {
    if (p.kind != problem::gpu) continue;
    const auto &d = std::get<gpu_problem>(p.detail);
    std::set<int> &fix = gpu_ranks[p.host];
    if (d.kind == gpu_problem::gpu_far) fix.insert(d.rank);
    if (d.kind == gpu_problem::gpu_shared || d.kind == gpu_problem::gpu_unbound)
      fix.insert(d.ranks.begin(), d.ranks.end());
  }
  for (const auto &[h, fix] : gpu_ranks) c.gpu_plans[h] = host_gpu_plan(rep, h, fix);
  std::vector<std::optional<fix_hint>> fixes;
  for (const problem &p : found) {
    const hint_entry *e = std::find_if(std::begin(hint_table), std::end(hint_table),
                                       [&](const hint_entry &h) { return h.kind == p.kind; });
    fixes.push_back(e == std::end(hint_table) ? std::nullopt : e->rule(rep, p, c));
  }
  return fixes;
}

std::string fix_line(const fix_hint &fix) { return "    fix: " + fix.text; }

nlohmann::ordered_json fix_json(const fix_hint &fix) {
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  for (const auto &kv : fix.environment) env[kv.first] = kv.second;
  nlohmann::ordered_json per_rank;
  if (!fix.per_rank_variable.empty()) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const rank_value &v : fix.per_rank) values.push_back({{"rank", v.rank}, {"value", v.value}});
    per_rank = {{"variable", fix.per_rank_variable},
                {"values", std::move(values)},
                {"launcher_option", fix.per_rank_option.empty() ? nlohmann::ordered_json()
                                                                : nlohmann::ordered_json(fix.per_rank_option)}};
  }
  return {{"text", fix.text},
          {"launcher_options", fix.launcher_options},
          {"launcher", fix.launcher.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(fix.launcher)},
          {"command", fix.command},
          {"environment", std::move(env)},
          {"per_rank", std::move(per_rank)}};
}
