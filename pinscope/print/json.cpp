#include "json.h"

#include <algorithm>

#include "banner.h"
#include "check.h"
#include "fix.h"
#include "text.h"

using json = nlohmann::ordered_json;

namespace {

// Threads and ranks are built member by member into stores of the right
// size, as a big job has hundreds of thousands of them (an initializer list
// would copy each thread's part once more).
json thread_json(const thread_record &t) {
  json cpus = cpu_members(t.cpus);
  json::object_t doc;
  doc.reserve(5);
  doc.emplace("thread", t.thread);
  doc.emplace("oncpu", t.oncpu);
  doc.emplace("ncpus", cpus.size());
  doc.emplace("cpus", std::move(cpus));
  if (t.mempolicy) doc.emplace("mempolicy", mempolicy_json(*t.mempolicy));
  return json(std::move(doc));
}

// A fraction as a percent of one decimal.
double percent(double fraction) { return static_cast<long long>(fraction * 1000 + 0.5) / 10.0; }

json change_json(const cpu_change &c) {
  json::object_t doc;
  doc.reserve(4);
  doc.emplace("cpus", cpu_members(c.cpus));
  doc.emplace("by", c.by);
  doc.emplace("chain", c.chain);
  doc.emplace("call", c.call);
  return json(std::move(doc));
}

// A thread of pinscope-run's program, from its history.
json history_json(const thread_record &t, bool attached) {
  const thread_history &h = *t.history;
  json::array_t changes;
  changes.reserve(h.changes.size());
  for (const cpu_change &c : h.changes) changes.push_back(change_json(c));
  json::object_t doc;
  doc.reserve(16);
  doc.emplace("kind", h.kind);
  doc.emplace("name", h.name);
  doc.emplace("tid", h.tid > 0 ? json(h.tid) : json());
  doc.emplace("omp_thread", h.kind == "openmp" ? json(t.thread) : json());
  doc.emplace("omp_team", h.kind == "openmp" && h.omp_team >= 0 ? json(h.omp_team) : json());
  doc.emplace("omp_level", h.omp_level);
  doc.emplace("library", h.kind == "other" ? json(h.library) : json());
  doc.emplace("number_from", h.number_from);
  doc.emplace("cpus", cpu_members(t.cpus));
  doc.emplace("start_cpus", h.start_cpus ? json(cpu_members(*h.start_cpus)) : json());
  doc.emplace("last_cpu", t.oncpu);
  doc.emplace("ended", h.ended);
  doc.emplace("started_by", h.started_by);
  doc.emplace("changes", std::move(changes));
  doc.emplace("bound_by", attached ? json() : json(bound_by(h)));
  if (t.mempolicy) doc.emplace("mempolicy", mempolicy_json(*t.mempolicy));
  if (t.usage) {
    const thread_usage &u = *t.usage;
    doc.emplace("ran_on", u.ran_on);
    doc.emplace("demand", percent(u.demand));
    doc.emplace("peak_demand", percent(u.peak_demand));
    doc.emplace("moves", u.moves);
    doc.emplace("cpu_seconds", u.cpu_seconds);
    doc.emplace("samples", u.seen);
  }
  return json(std::move(doc));
}

json any_thread_json(const thread_record &t, bool attached) {
  return t.history ? history_json(t, attached) : thread_json(t);
}

json text_or_null(const std::optional<std::string> &text) { return text ? json(*text) : json(); }

// The rank's OMP_PLACES and OMP_PROC_BIND, null when unset or not told.
void put_placement_variables(json::object_t &doc, const rank_record &rank) {
  doc.emplace("omp_places", text_or_null(rank.omp_places));
  doc.emplace("omp_proc_bind", text_or_null(rank.omp_proc_bind));
}

// The host's topology, null when not read, why it could not be read, null
// when it was (or was not tried), and the CPUs of its ranks the topology
// lacks, null when it was not read.
void put_topology(json &doc, const host_record &h) {
  doc["topology"] = h.topology ? topology_json(*h.topology) : json();
  doc["topology_error"] = h.topology_error.empty() ? json() : json(h.topology_error);
  doc["outside_cpus"] = h.topology ? json(h.outside_cpus) : json();
}

// The rank's GPU keys: "gpus", "gpu_variable", "order", "slurm_gpus"; each
// null but the last where its host's devices were not read, that one null
// where its variables were not told or neither Slurm variable is set.
void put_gpu_keys(json::object_t &doc, const report &rep, const report_figures &fig, int r) {
  const rank_record &rank = rep.ranks[r];
  const bool seen = rank.host >= 0 && rep.hosts[rank.host].devices && fig.gpu_views &&
                    r < static_cast<int>(fig.gpu_views->size());
  std::optional<std::string> slurm;
  if (rank.gpu_variables)
    slurm = rank.gpu_variables->slurm_step_gpus ? rank.gpu_variables->slurm_step_gpus
                                                : rank.gpu_variables->slurm_job_gpus;
  if (!seen) {
    doc.emplace("gpus", nullptr);
    doc.emplace("gpu_variable", nullptr);
    doc.emplace("order", nullptr);
    doc.emplace("slurm_gpus", slurm ? json(*slurm) : json());
    return;
  }
  const gpu_view &view = (*fig.gpu_views)[r];
  json gpus = json::array();
  for (const rank_gpu &g : view.gpus) gpus.push_back({{"index", g.index}, {"bus", g.bus}});
  doc.emplace("gpus", std::move(gpus));
  doc.emplace("gpu_variable", view.gpu_variable ? json(*view.gpu_variable) : json());
  doc.emplace("order", view.order);
  doc.emplace("slurm_gpus", view.slurm_gpus ? json(*view.slurm_gpus) : json());
}

// A host's devices as a list of devices_json, or null where none were read.
json devices_list(const std::optional<host_devices> &devices, bool gpus) {
  if (!devices) return nullptr;
  json list = json::array();
  for (const pci_device &d : gpus ? devices->gpus : devices->nics) list.push_back(devices_json(d));
  return list;
}

json host_json(const host_record &h) {
  json doc = {{"name", h.name}, {"ranks", h.ranks}};
  put_topology(doc, h);
  doc["gpus"] = devices_list(h.devices, true);
  doc["nics"] = devices_list(h.devices, false);
  return doc;
}

json rank_json(const report &rep, const report_figures &fig, int r) {
  const rank_record &rank = rep.ranks[r];
  json::array_t threads;
  threads.reserve(rank.threads.size() + rank.other_threads.size());
  for (const thread_record &t : rank.threads) threads.push_back(any_thread_json(t, rep.attached.has_value()));
  for (const thread_record &t : rank.other_threads) threads.push_back(any_thread_json(t, rep.attached.has_value()));
  json::object_t doc;
  doc.reserve(13);
  doc.emplace("rank", r);
  doc.emplace("host", rep.hosts[rank.host].name);
  doc.emplace("nthreads", rank.nthreads);
  doc.emplace("process_threads", rank.proc_threads);
  doc.emplace("omp_num_threads", rank.omp_num_threads ? json(*rank.omp_num_threads) : json());
  doc.emplace("threads", std::move(threads));
  put_placement_variables(doc, rank);
  if (rank.mems_allowed) doc.emplace("mems_allowed", *rank.mems_allowed);
  if (rep.program && rank.sampling) {
    json memory = nullptr;
    if (rank.memory_by_node) {
      memory = json::array();
      for (const node_memory &m : *rank.memory_by_node) memory.push_back({{"node", m.node}, {"bytes", m.bytes}});
    }
    doc.emplace("memory_by_node", std::move(memory));
    doc.emplace("samples", rank.sampling->samples);
    doc.emplace("every_ms", rank.sampling->every_ms);
    doc.emplace("most_ms", rank.sampling->most_ms > 0 ? rank.sampling->most_ms : rank.sampling->every_ms);
    doc.emplace("asked_ms", rank.sampling->asked_ms);
    doc.emplace("unsampled_threads", rank.sampling->unsampled_threads);
  }
  if (rep.program && rank.threads_not_kept > 0) doc.emplace("threads_not_kept", rank.threads_not_kept);
  put_gpu_keys(doc, rep, fig, r);
  return json(std::move(doc));
}

json numa_json(const numa_record &numa) {
  const std::size_t n = std::min(static_cast<std::size_t>(numa.numcpus > 0 ? numa.numcpus : 0),
                                 numa.node_of_cpu.size());
  const std::vector<int> nodes(numa.node_of_cpu.begin(), numa.node_of_cpu.begin() + n);
  return {{"nodes", numa.nodes}, {"node_of_cpu", nodes}};
}

// A problem's doc naming OpenMP threads of rank r by their positions in
// its threads ("thread_numbers"): as it is, or where the rank's process ran
// several teams with the threads' numbers in their teams there and
// "thread_teams" beside, each one's team.
json with_teams(json doc, const report &rep, int r) {
  if (r < 0 || r >= static_cast<int>(rep.ranks.size()) || !has_teams(rep.ranks[r])) return doc;
  std::vector<std::pair<int, int>> ids = omp_ids(rep.ranks[r], doc["thread_numbers"].get<std::vector<int>>());
  std::sort(ids.begin(), ids.end());
  std::vector<int> numbers, teams;
  for (const auto &[team, number] : ids) {
    teams.push_back(team);
    numbers.push_back(number);
  }
  json out = json::object();
  for (auto &[key, value] : doc.items()) {
    if (key != "thread_numbers") {
      out[key] = std::move(value);
      continue;
    }
    out["thread_numbers"] = numbers;
    out["thread_teams"] = teams;
  }
  return out;
}

json problem_kind_json(const report &rep, const problem &p) {
  switch (p.kind) {
    case problem::crowded:
      return with_teams({{"kind", "crowded"}, {"host", rep.hosts[p.host].name}, {"rank", p.rank},
                         {"threads", p.threads}, {"thread_numbers", p.thread_numbers}, {"cpus", p.cpus}},
                        rep, p.rank);
    case problem::shared:
      return {{"kind", "shared"}, {"host", rep.hosts[p.host].name}, {"ranks", p.ranks},
              {"cpus", p.cpus}};
    case problem::core_shared: {
      const auto &d = std::get<core_shared_problem>(p.detail);
      return {{"kind", "core_shared"}, {"host", rep.hosts[p.host].name}, {"ranks", d.ranks},
              {"cpus", d.cpus}, {"idle_cores", d.idle_cores}};
    }
    case problem::stacked: {
      const auto &d = std::get<stacked_problem>(p.detail);
      return with_teams({{"kind", "stacked"},          {"host", rep.hosts[p.host].name},
                         {"rank", d.rank},             {"thread_numbers", d.thread_numbers},
                         {"cpus", d.cpus},             {"idle_cores", d.idle_cores}},
                        rep, d.rank);
    }
    case problem::far_memory:
      return with_teams(far_memory_json(rep.hosts[p.host].name, std::get<::far_memory>(p.detail)), rep,
                        p.rank);
    case problem::gpu:
      return gpu_problem_json(std::get<gpu_problem>(p.detail));
    case problem::oversubscribed:
      return oversubscribed_json(rep, rep.hosts[p.host].name, std::get<oversubscribed_problem>(p.detail));
    case problem::far_pages:
      return far_pages_json(rep.hosts[p.host].name, std::get<far_pages_problem>(p.detail));
    case problem::launch:
      break;
  }
  return {{"kind", "launch"}, {"tasks", p.tasks}, {"variable", p.variable}};
}

// The problem with its hint, null where it has none.
json problem_json(const report &rep, const problem &p, const std::optional<fix_hint> &fix) {
  json doc = problem_kind_json(rep, p);
  doc["fix"] = fix ? fix_json(*fix) : json();
  return doc;
}

// The document with an empty ranks array, for the ranks to go in.
json skeleton(const report &rep, const report_figures &figures) {
  json hosts = json::array();
  for (const host_record &h : rep.hosts) hosts.push_back(host_json(h));
  const thread_figures &fig = figures.threads;
  const std::string warning = warning_text(rep, fig);
  json problems = json::array();
  const std::vector<problem> &found = figures.problems.value();
  const std::vector<std::optional<fix_hint>> fixes = fixes_of(rep, found);
  for (std::size_t i = 0; i < found.size(); ++i) problems.push_back(problem_json(rep, found[i], fixes[i]));
  json doc = {{"program", "pinscope"},
          {"version", program_version},
          {"compiler", rep.compiler},
          {"mpi_library", rep.mpi_library},
          {"launcher", launcher_name(launcher_of(rep.launch))},
          {"openmp_runtime", rep.openmp_runtime},
          {"nprocs", rep.nprocs},
          {"nhosts", rep.hosts.size()},
          {"hosts", std::move(hosts)},
          {"ranks", json::array()},
          {"threads_min", fig.minthreads},
          {"threads_max", fig.maxthreads},
          {"excess_ranks", fig.excess_ranks},
          {"warning", warning.empty() ? json(nullptr) : json(warning)},
          {"numa", rep.numa ? numa_json(*rep.numa) : json(nullptr)},
          {"problems", std::move(problems)}};
  if (rep.program) {
    doc["program"] = {{"path", rep.program->path}, {"args", rep.program->args}};
    doc["unobserved_ranks"] = rep.unobserved;
    if (rep.attached)
      doc["attached"] = {{"target", rep.attached->target},
                         {"seconds", rep.attached->seconds},
                         {"user", rep.attached->user},
                         {"notes", rep.attached->notes}};
    if (rep.attached && !rep.attached->records.empty())
      doc["attached"]["records"] = json::parse(rep.attached->records, nullptr, false);
    json notes = json::array();
    if (figures.notes)
      for (const rebound_note &n : *figures.notes) notes.push_back(rebound_json(rep, n));
    if (figures.wandering)
      for (const wandering_note &n : *figures.wandering) notes.push_back(wandering_json(rep, n));
    doc["notes"] = std::move(notes);
    // The sampling, where any rank was sampled: the longest period any
    // rank used, the most samples of any rank, the samplers' CPU time over
    // all ranks.
    int every = 0, most = 0, asked = 0, samples = 0, unsampled = 0;
    double cpu = 0;
    bool any = false;
    for (const rank_record &r : rep.ranks)
      if (r.sampling) {
        asked = any ? std::min(asked, r.sampling->asked_ms) : r.sampling->asked_ms;
        any = true;
        every = std::max(every, r.sampling->every_ms);
        most = std::max(most, r.sampling->most_ms > 0 ? r.sampling->most_ms : r.sampling->every_ms);
        unsampled += r.sampling->unsampled_threads;
        samples = std::max(samples, r.sampling->samples);
        cpu += r.sampling->sampler_cpu_seconds;
      }
    if (any) {
      doc["every_ms"] = every;
      doc["most_ms"] = most;
      doc["asked_ms"] = asked;
      // Stretched as the text says it: more than half as long again.
      doc["stretched"] = asked > 0 && 2 * most > 3 * asked;
      doc["unsampled_threads"] = unsampled;
      doc["samples"] = samples;
      doc["sampler_cpu_seconds"] = cpu;
    }
  }
  return doc;
}

void put(std::FILE *out, const std::string &text) { std::fwrite(text.data(), 1, text.size(), out); }

// The figures a document needs.
report_figures json_figures(const report &rep) { return derive_figures(rep, {true, false}); }

}  // namespace

json report_json(const report &rep) { return report_json(rep, json_figures(rep)); }

json report_json(const report &rep, const report_figures &fig) {
  json doc = skeleton(rep, fig);
  json &ranks = doc["ranks"];
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) ranks.push_back(rank_json(rep, fig, r));
  return doc;
}

std::string json_text(const json &doc) {
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text of report_json(rep, fig), written member by member so that only one
// rank's part of the document is held at a time: a job of 10,000 ranks of
// 64 threads makes a tree of hundreds of MB. The library still writes every
// key and value; only the commas and brackets that join them are put here.
void print_json(std::FILE *out, const report &rep, const report_figures &fig) {
  const json doc = skeleton(rep, fig);
  std::fputc('{', out);
  bool first = true;
  for (const auto &member : doc.items()) {
    if (!first) std::fputc(',', out);
    first = false;
    put(out, json_text(member.key()));
    std::fputc(':', out);
    if (member.key() != "ranks") {
      put(out, json_text(member.value()));
      continue;
    }
    std::fputc('[', out);
    for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) {
      if (r > 0) std::fputc(',', out);
      put(out, json_text(rank_json(rep, fig, r)));
    }
    std::fputc(']', out);
  }
  std::fputs("}\n", out);
}

void print_json(std::FILE *out, const report &rep) { print_json(out, rep, json_figures(rep)); }
