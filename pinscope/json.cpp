#include "json.h"

#include "check.h"
#include "startup.h"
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

json rank_json(const report &rep, int r) {
  const rank_record &rank = rep.ranks[r];
  json::array_t threads;
  threads.reserve(rank.threads.size());
  for (const thread_record &t : rank.threads) threads.push_back(thread_json(t));
  json::object_t doc;
  doc.reserve(7);
  doc.emplace("rank", r);
  doc.emplace("host", rep.hosts[rank.host].name);
  doc.emplace("nthreads", rank.nthreads);
  doc.emplace("process_threads", rank.proc_threads);
  doc.emplace("omp_num_threads", rank.omp_num_threads ? json(*rank.omp_num_threads) : json());
  doc.emplace("threads", std::move(threads));
  if (rank.mems_allowed) doc.emplace("mems_allowed", *rank.mems_allowed);
  return json(std::move(doc));
}

json numa_json(const numa_record &numa) {
  const std::size_t n = std::min(static_cast<std::size_t>(numa.numcpus > 0 ? numa.numcpus : 0),
                                 numa.node_of_cpu.size());
  const std::vector<int> nodes(numa.node_of_cpu.begin(), numa.node_of_cpu.begin() + n);
  return {{"nodes", numa.nodes}, {"node_of_cpu", nodes}};
}

json problem_json(const report &rep, const problem &p) {
  switch (p.kind) {
    case problem::crowded:
      return {{"kind", "crowded"}, {"host", rep.hosts[p.host].name}, {"rank", p.rank},
              {"threads", p.threads}, {"thread_numbers", p.thread_numbers}, {"cpus", p.cpus}};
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
      return {{"kind", "stacked"},          {"host", rep.hosts[p.host].name},
              {"rank", d.rank},             {"thread_numbers", d.thread_numbers},
              {"cpus", d.cpus},             {"idle_cores", d.idle_cores}};
    }
    case problem::far_memory:
      return far_memory_json(rep.hosts[p.host].name, std::get<::far_memory>(p.detail));
    case problem::gpu:
      return gpu_problem_json(std::get<gpu_problem>(p.detail));
    case problem::launch:
      break;
  }
  return {{"kind", "launch"}, {"tasks", p.tasks}, {"variable", p.variable}};
}

// The document with an empty ranks array, for the ranks to go in.
json skeleton(const report &rep, const report_figures &figures) {
  json hosts = json::array();
  for (const host_record &h : rep.hosts) hosts.push_back({{"name", h.name}, {"ranks", h.ranks}});
  const thread_figures &fig = figures.threads;
  const std::string warning = warning_text(rep, fig);
  json problems = json::array();
  for (const problem &p : figures.problems.value()) problems.push_back(problem_json(rep, p));
  return {{"program", "pinscope"},
          {"version", program_version},
          {"compiler", rep.compiler},
          {"mpi_library", rep.mpi_library},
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
}

void put(std::FILE *out, const std::string &text) { std::fwrite(text.data(), 1, text.size(), out); }

// The figures a document needs.
report_figures json_figures(const report &rep) { return derive_figures(rep, {true, false}); }

}  // namespace

json report_json(const report &rep) { return report_json(rep, json_figures(rep)); }

json report_json(const report &rep, const report_figures &fig) {
  json doc = skeleton(rep, fig);
  json &ranks = doc["ranks"];
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) ranks.push_back(rank_json(rep, r));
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
      put(out, json_text(rank_json(rep, r)));
    }
    std::fputc(']', out);
  }
  std::fputs("}\n", out);
}

void print_json(std::FILE *out, const report &rep) { print_json(out, rep, json_figures(rep)); }
