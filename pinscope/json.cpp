#include "json.h"

#include "check.h"
#include "startup.h"

using json = nlohmann::ordered_json;

namespace {

json thread_json(const thread_record &t) {
  std::vector<int> cpus = cpu_members(t.cpus);
  const int ncpus = static_cast<int>(cpus.size());
  return {{"thread", t.thread}, {"oncpu", t.oncpu}, {"ncpus", ncpus}, {"cpus", std::move(cpus)}};
}

json rank_json(const report &rep, int r) {
  const rank_record &rank = rep.ranks[r];
  json threads = json::array();
  for (const thread_record &t : rank.threads) threads.push_back(thread_json(t));
  json omp = rank.omp_num_threads ? json(*rank.omp_num_threads) : json(nullptr);
  return {{"rank", r},
          {"host", rep.hosts[rank.host].name},
          {"nthreads", rank.nthreads},
          {"process_threads", rank.proc_threads},
          {"omp_num_threads", std::move(omp)},
          {"threads", std::move(threads)}};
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
              {"threads", p.threads}, {"cpus", p.cpus}};
    case problem::shared:
      return {{"kind", "shared"}, {"host", rep.hosts[p.host].name}, {"ranks", p.ranks},
              {"cpus", p.cpus}};
    case problem::launch:
      break;
  }
  return {{"kind", "launch"}, {"tasks", p.tasks}};
}

}  // namespace

json report_json(const report &rep) {
  json hosts = json::array();
  for (const host_record &h : rep.hosts) hosts.push_back({{"name", h.name}, {"ranks", h.ranks}});
  json ranks = json::array();
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) ranks.push_back(rank_json(rep, r));
  const thread_figures fig = get_thread_figures(rep);
  const std::string warning = warning_text(rep);
  json problems = json::array();
  for (const problem &p : find_problems(rep)) problems.push_back(problem_json(rep, p));
  return {{"program", "pinscope"},
          {"version", program_version},
          {"compiler", rep.compiler},
          {"nprocs", rep.nprocs},
          {"nhosts", rep.hosts.size()},
          {"hosts", std::move(hosts)},
          {"ranks", std::move(ranks)},
          {"threads_min", fig.minthreads},
          {"threads_max", fig.maxthreads},
          {"excess_ranks", fig.excess_ranks},
          {"warning", warning.empty() ? json(nullptr) : json(warning)},
          {"numa", rep.numa ? numa_json(*rep.numa) : json(nullptr)},
          {"problems", std::move(problems)}};
}

std::string json_text(const json &doc) {
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void print_json(std::FILE *out, const report &rep) {
  const std::string text = json_text(report_json(rep));
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
}
