#include "records.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "documents.h"

namespace {

using json = nlohmann::json;

std::vector<int> int_list(const json &j) {
  std::vector<int> out;
  if (!j.is_array()) return out;
  for (const json &v : j)
    if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() < 1 << 20)
      out.push_back(v.get<int>());
  return out;
}

std::vector<std::string> text_list(const json &j) {
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const json &v : j)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::string text_of(const json &j, const char *key) {
  const auto at = j.find(key);
  return at != j.end() && at->is_string() ? at->get<std::string>() : std::string();
}

int int_of(const json &j, const char *key, int fallback) {
  const auto at = j.find(key);
  return at != j.end() && at->is_number_integer() ? at->get<int>() : fallback;
}

// The set of cpus, numcpus wide or wider where a CPU lies beyond.
cpuset set_of(const std::vector<int> &cpus, int numcpus) {
  int size = numcpus;
  for (int c : cpus) size = std::max(size, c + 1);
  cpuset s = make_cpuset(size);
  for (int c : cpus) add_cpu(s, c);
  return s;
}

double number_of(const json &j, const char *key) {
  const auto at = j.find(key);
  return at != j.end() && at->is_number() ? at->get<double>() : 0.0;
}

// The sampler's account of a thread.
thread_usage usage_of(const json &t) {
  thread_usage u;
  u.ran_on = int_list(t.value("ran_on", json::array()));
  u.moves = int_of(t, "moves", 0);
  u.seen = int_of(t, "seen", 0);
  u.first = std::max(0, int_of(t, "first", 0));
  u.cpu_seconds = number_of(t, "cpu_ns") / 1e9;
  u.demand = number_of(t, "demand");
  u.peak_demand = number_of(t, "peak_demand");
  const json busy = t.value("busy", json::array());
  if (busy.is_array())
    for (const json &b : busy)
      if (b.is_array() && b.size() == 2 && b[0].is_number_integer() && b[1].is_number_integer() &&
          b[0].get<int>() <= b[1].get<int>())
        u.busy.push_back({b[0].get<int>(), b[1].get<int>()});
  return u;
}

// The sampler's threads of a record by tid, each list in the sampler's
// order; an entry is taken once.
struct sampled_by_tid {
  std::map<int, std::vector<const json *>> live, ended;
};

sampled_by_tid sampled_threads(const json &record) {
  sampled_by_tid by;
  // Pointers into the record itself: no copy of its parts.
  if (!record.contains("sampling") || !record["sampling"].is_object()) return by;
  const json &sampling = record["sampling"];
  if (!sampling.contains("threads") || !sampling["threads"].is_array()) return by;
  const json &threads = sampling["threads"];
  for (const json &t : threads)
    if (t.is_object()) (t.value("ended", false) ? by.ended : by.live)[int_of(t, "tid", 0)].push_back(&t);
  return by;
}

// The sampler's entry for a thread of INSIDE: a live one for a live
// thread, the first ended one not yet taken for an ended one.
const json *take_sampled(sampled_by_tid &by, const json &t) {
  auto &lists = t.value("ended", false) ? by.ended : by.live;
  const auto at = lists.find(int_of(t, "tid", -1));
  if (at == lists.end() || at->second.empty()) return nullptr;
  const json *found = at->second.front();
  at->second.erase(at->second.begin());
  return found;
}

// A thread of INSIDE, with what was read of it from outside (null when
// nothing was) and what the sampler saw of it (null when nothing), as the
// model's record; thread is its number, is_main whether INSIDE marks it
// the main thread (whose start set is main_start where it has none).
thread_record thread_of(const json &t, const json *outside, const json *sampled, int numcpus,
                        int thread, bool is_main, const std::vector<int> &main_start) {
  thread_history h;
  h.kind = text_of(t, "kind");
  h.tid = std::max(0, int_of(t, "tid", 0));
  h.omp_level = int_of(t, "omp_level", 0);
  h.omp_team = int_of(t, "omp_team", -1);
  h.library = text_of(t, "library");
  h.number_from = text_of(t, "number_from");
  h.ended = t.value("ended", false);
  h.started_by = text_list(t.value("started_by", json::array()));
  const json start = t.value("start_cpus", json());
  if (start.is_array())
    h.start_cpus = set_of(int_list(start), numcpus);
  else if (is_main)
    h.start_cpus = set_of(main_start, numcpus);
  for (const json &c : t.value("changes", json::array())) {
    cpu_change change;
    change.cpus = set_of(int_list(c.value("cpus", json::array())), numcpus);
    change.by = text_of(c, "by");
    change.chain = text_list(c.value("chain", json::array()));
    change.call = text_of(c, "call");
    h.changes.push_back(std::move(change));
  }
  thread_record r;
  r.thread = thread;
  cpuset cpus = make_cpuset(numcpus);
  if (outside && outside->contains("cpus") && (*outside)["cpus"].is_array() && !h.ended) {
    cpus = set_of(int_list((*outside)["cpus"]), numcpus);
    r.oncpu = h.ended ? -1 : int_of(*outside, "last_cpu", -1);
  } else if (!h.changes.empty()) {
    cpus = h.changes.back().cpus;
  } else if (h.start_cpus) {
    cpus = *h.start_cpus;
  }
  if (outside) h.name = text_of(*outside, "name");
  r.cpus = std::move(cpus);
  r.ncpus = count_cpus(r.cpus);
  r.history = std::move(h);
  if (sampled) r.usage = usage_of(*sampled);
  return r;
}

// INSIDE's threads in the order of the rank record: the OpenMP threads
// with their teams and numbers (team -1 where the process ran one team),
// by team and then number; the other threads in start order; and the
// OpenMP threads without a number beside numbered ones.
struct ordered_threads {
  std::vector<std::tuple<int, int, const json *>> numbered;
  std::vector<const json *> others, unnumbered;
};

ordered_threads order_threads(const json &threads) {
  ordered_threads o;
  for (const json &t : threads) {
    if (!t.is_object()) continue;
    if (t.value("kind", std::string()) != "openmp")
      o.others.push_back(&t);
    else if (t.contains("omp_thread") && t["omp_thread"].is_number_integer())
      o.numbered.emplace_back(std::max(-1, int_of(t, "omp_team", -1)), t["omp_thread"].get<int>(), &t);
    else
      o.unnumbered.push_back(&t);
  }
  // Teams are told apart only where the process ran several.
  const bool teams = std::any_of(o.numbered.begin(), o.numbered.end(), [&](const auto &n) {
    return std::get<0>(n) != std::get<0>(o.numbered.front());
  });
  if (!teams)
    for (auto &n : o.numbered) std::get<0>(n) = -1;
  std::stable_sort(o.numbered.begin(), o.numbered.end(), [](const auto &a, const auto &b) {
    return std::make_pair(std::get<0>(a), std::get<1>(a)) < std::make_pair(std::get<0>(b), std::get<1>(b));
  });
  // Without numbers at all the team is listed by start; a thread without
  // one beside numbered threads was only ever in nested teams.
  if (o.numbered.empty()) {
    for (std::size_t i = 0; i < o.unnumbered.size(); ++i)
      o.numbered.emplace_back(-1, static_cast<int>(i), o.unnumbered[i]);
    o.unnumbered.clear();
  }
  return o;
}

// The sampler's account of the rank, and its memory by node where the
// sampler took a snapshot.
void apply_sampling(rank_record &rank, const json &s) {
  rank_sampling rs;
  rs.every_ms = int_of(s, "every_ms", 0);
  rs.asked_ms = int_of(s, "asked_ms", 0);
  rs.samples = int_of(s, "samples", 0);
  rs.sampler_cpu_seconds = number_of(s, "sampler_cpu_seconds");
  rs.start_ms = s.contains("start_ms") && s["start_ms"].is_number_integer() ? s["start_ms"].get<long long>() : 0;
  for (const json &v : s.value("times", json::array()))
    if (v.is_number_integer()) rs.times_ms.push_back(v.get<long long>());
  rs.ended_beyond = int_of(s, "ended_beyond", 0);
  rs.most_ms = int_of(s, "most_ms", 0);
  rs.unsampled_threads = int_of(s, "unsampled_threads", 0);
  rs.all_threads = int_of(s, "all_threads", 0);
  rank.sampling = std::move(rs);
  if (s.contains("memory_by_node") && s["memory_by_node"].is_array()) {
    std::vector<node_memory> nodes;
    for (const json &m : s["memory_by_node"])
      if (m.is_object() && m.contains("bytes") && m["bytes"].is_number_integer())
        nodes.push_back({int_of(m, "node", 0), m["bytes"].get<long long>()});
    rank.memory_by_node = std::move(nodes);
  }
}

}  // namespace

json make_record(const std::string &host, int numcpus, const std::vector<int> &start_cpus,
                 const json &inside, const std::vector<outside_thread> &outside, const json &env,
                 const json &host_info) {
  json threads = json::array();
  for (const outside_thread &t : outside)
    threads.push_back({{"tid", t.tid},
                       {"cpus", t.cpus ? json(*t.cpus) : json()},
                       {"last_cpu", t.last_cpu},
                       {"name", t.name}});
  json record = {{"host", host},     {"numcpus", numcpus}, {"start_cpus", start_cpus},
                 {"inside", inside}, {"outside", threads}, {"env", env}};
  if (!host_info.is_null()) record["host_info"] = host_info;
  return record;
}

rank_record rank_from_record(const json &record) {
  rank_record rank;
  if (!record.is_object()) return rank;
  const int numcpus = int_of(record, "numcpus", 0);
  const std::vector<int> main_start = int_list(record.value("start_cpus", json::array()));
  // References into the record: a list of thousands of threads is not copied.
  static const json no_object = json::object(), no_threads = json::array();
  std::map<int, const json *> outside;
  const json &readings = record.contains("outside") ? record["outside"] : no_threads;
  if (readings.is_array())
    for (const json &o : readings)
      if (o.is_object()) outside[int_of(o, "tid", 0)] = &o;
  const json &inside = record.contains("inside") ? record["inside"] : no_object;
  const json &threads = inside.is_object() && inside.contains("threads") && inside["threads"].is_array()
                            ? inside["threads"]
                            : no_threads;

  auto reading = [&](const json &t) -> const json * {
    const auto at = outside.find(int_of(t, "tid", -1));
    return at == outside.end() ? nullptr : at->second;
  };
  sampled_by_tid sampled = sampled_threads(record);
  const bool was_sampled = record.contains("sampling") && record["sampling"].is_object();
  auto one = [&](const json &t, int n) {
    return thread_of(t, reading(t), was_sampled ? take_sampled(sampled, t) : nullptr, numcpus, n,
                     t.value("main", false), main_start);
  };
  const ordered_threads ordered = order_threads(threads);
  for (const auto &[team, number, t] : ordered.numbered) {
    rank.threads.push_back(one(*t, number));
    rank.threads.back().history->omp_team = team;
  }
  int k = 0;
  for (const json *t : ordered.others) rank.other_threads.push_back(one(*t, k++));
  for (const json *t : ordered.unnumbered) rank.other_threads.push_back(one(*t, k++));
  for (thread_record &t : rank.other_threads) t.history->omp_team = -1;
  if (was_sampled) apply_sampling(rank, record["sampling"]);
  if (inside.is_object()) rank.threads_not_kept = std::max(0, int_of(inside, "not_kept", 0));
  rank.nthreads = static_cast<int>(rank.threads.size());
  rank.proc_threads = static_cast<int>(rank.threads.size() + rank.other_threads.size());
  if (const auto env = record.find("env"); env != record.end()) apply_env_document(rank, *env);
  return rank;
}

report report_from_records(const std::vector<json> &records, const std::string &compiler,
                           const program_record &program) {
  std::vector<std::string> names;
  for (const json &r : records) {
    const std::string name = r.is_object() ? text_of(r, "host") : std::string();
    names.push_back(name.empty() ? "unknown" : name);
  }
  if (names.empty()) names.push_back("unknown");
  report rep = make_report(compiler, names);
  rep.program = program;
  if (!records.empty() && records[0].is_object()) {
    const std::string mpi = text_of(records[0].value("inside", json::object()), "mpi");
    rep.mpi = mpi == "openmpi" ? mpi_kind::openmpi : mpi == "mpich" ? mpi_kind::mpich : mpi_kind::none;
    rep.mpi_library = rep.mpi == mpi_kind::openmpi ? "Open MPI" : rep.mpi == mpi_kind::mpich ? "MPICH" : "";
  }
  // The runtime the first collector that found one loaded.
  for (const json &r : records)
    if (rep.openmp_runtime == "unknown" && r.is_object())
      rep.openmp_runtime = openmp_runtime_of_file(text_of(r.value("inside", json::object()), "omp_runtime"));
  for (std::size_t r = 0; r < records.size(); ++r) {
    add_rank(rep, static_cast<int>(r), rank_from_record(records[r]));
    const json &rec = records[r];
    if (!rec.is_object() || !rec.contains("host_info") || !rec["host_info"].is_object()) continue;
    host_record &h = rep.hosts[rep.ranks[r].host];
    if (!h.topology && h.topology_error.empty()) apply_host_document(h, rec["host_info"]);
  }
  return rep;
}

record_frame decode_record_frame(const std::string &frame) {
  if (frame == "unobserved") return {json(), true};
  json record = frame.empty() ? json() : json::parse(frame, nullptr, false);
  if (record.is_discarded()) record = json();
  return {std::move(record), false};
}
