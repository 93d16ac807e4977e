/*
 * Compares host topologies, formats one as a text line, and converts it to and from JSON. Writing
 * turns each set into its CPU numbers with cpu_array; reading runs the other way, from cpu_numbers
 * through cpus_within to set_list, and gives nullopt when a part does not fit. The reader settles
 * "cpus" first, because its highest number sizes the other sets and its members limit what they
 * may hold. No state is kept between calls.
 */
#include "topology.h"

#include <algorithm>

#include "lists.h"

namespace {

const char *plural(std::size_t n) { return n == 1 ? "" : "s"; }

nlohmann::ordered_json cpu_array(const cpuset &set) { return cpu_members(set); }

// The CPU numbers of a JSON array: ascending, each 0 .. list_max_number.
template <class Json>
std::optional<std::vector<int>> cpu_numbers(const Json &j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<int> numbers;
  numbers.reserve(j.size());
  for (const auto &item : j) {
    // Tested before get, which would cut 1.5 down to 1 and throw on a string.
    if (!item.is_number_integer()) return std::nullopt;
    // Read as long long so that a number too large for int meets the bound before it is narrowed.
    const auto n = item.template get<long long>();
    if (n < 0 || n > list_max_number) return std::nullopt;
    // Strictly greater, so a duplicate is refused as well as a step back: [0,0,2] fails at its
    // second item. topology_of_json relies on this when it takes back() as the highest CPU.
    if (!numbers.empty() && n <= numbers.back()) return std::nullopt;
    numbers.push_back(static_cast<int>(n));
  }
  return numbers;
}

// The set of a JSON array whose CPUs all lie in cpus.
template <class Json>
std::optional<cpuset> cpus_within(const Json &j, const cpuset &cpus) {
  const auto numbers = cpu_numbers(j);
  if (!numbers) return std::nullopt;
  // Sized like cpus, not to the array's own highest number, so an empty array still gives a
  // full-sized set.
  cpuset set = make_cpuset(cpus.size);
  for (int c : *numbers) {
    if (!has_cpu(cpus, c)) return std::nullopt;
    add_cpu(set, c);
  }
  return set;
}

template <class Json>
std::optional<std::vector<cpuset>> set_list(const Json &j, const cpuset &cpus) {
  if (!j.is_array()) return std::nullopt;
  std::vector<cpuset> sets;
  // One bad item rejects the whole list, while an empty list is valid and gives an empty vector.
  // Callers must therefore test the optional, not the size.
  for (const auto &item : j) {
    auto set = cpus_within(item, cpus);
    if (!set) return std::nullopt;
    sets.push_back(std::move(*set));
  }
  return sets;
}

}  // namespace

bool operator==(const numa_node_topology &a, const numa_node_topology &b) {
  return a.node == b.node && a.cpus == b.cpus && a.local_cpus == b.local_cpus;
}

// The vectors compare element by element, so the same cores in another order make two topologies
// unequal.
bool operator==(const host_topology &a, const host_topology &b) {
  return a.cpus == b.cpus && a.allowed_cpus == b.allowed_cpus && a.packages == b.packages &&
         a.cores == b.cores && a.numa_nodes == b.numa_nodes;
}


std::string topology_line(const std::string &host, const std::optional<host_topology> &t) {
  std::string line = "  " + host + ": ";
  if (!t) return line + "topology not read";
  std::size_t least = 0, most = 0;
  // The first core sets least, since a minimum taken from the initial 0 would stay 0. Cores of 2,
  // 2 and 1 CPUs end with least 1 and most 2, printed "1-2"; without cores both stay 0.
  for (std::size_t i = 0; i < t->cores.size(); ++i) {
    const auto n = static_cast<std::size_t>(count_cpus(t->cores[i]));
    least = i == 0 ? n : std::min(least, n);
    most = std::max(most, n);
  }
  const auto ncpus = static_cast<std::size_t>(count_cpus(t->cpus));
  line += std::to_string(t->packages.size()) + " package" + plural(t->packages.size()) + ", " +
          std::to_string(t->cores.size()) + " core" + plural(t->cores.size()) + ", " +
          std::to_string(ncpus) + " CPU" + plural(ncpus) + " (" + std::to_string(least) +
          (least == most ? "" : "-" + std::to_string(most)) + " per core), ";
  if (!same_cpus(t->allowed_cpus, t->cpus)) {
    // A core counts as allowed when the cgroup allows any CPU of it.
    std::size_t cores = 0;
    for (const cpuset &core : t->cores)
      if (count_cpus(core & t->allowed_cpus) > 0) ++cores;
    const auto allowed = static_cast<std::size_t>(count_cpus(t->allowed_cpus));
    line += std::to_string(cores) + " core" + plural(cores) + " and " + std::to_string(allowed) +
            " CPU" + plural(allowed) + " allowed (" + format_list(cpu_members(t->allowed_cpus)) +
            "), ";
  }
  // The space after the word comes with the first node, so a topology without nodes ends in "NUMA
  // nodes" with no trailing blank.
  line += "NUMA node" + std::string(plural(t->numa_nodes.size()));
  for (std::size_t i = 0; i < t->numa_nodes.size(); ++i) {
    const numa_node_topology &node = t->numa_nodes[i];
    line += (i == 0 ? " " : ", ") + std::to_string(node.node) + " (" +
            format_list(cpu_members(node.cpus)) + ")";
  }
  return line;
}

nlohmann::ordered_json topology_json(const host_topology &t) {
  // ordered_json keeps insertion order, so the order of the assignments below is the key order of
  // the written text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cpus"] = cpu_array(t.cpus);
  j["allowed_cpus"] = cpu_array(t.allowed_cpus);
  // Created before the loop so that an empty list is written as []; otherwise the key would be
  // absent and topology_of_json would refuse the document.
  j["packages"] = nlohmann::ordered_json::array();
  for (const cpuset &p : t.packages) j["packages"].push_back(cpu_array(p));
  j["cores"] = nlohmann::ordered_json::array();
  for (const cpuset &c : t.cores) j["cores"].push_back(cpu_array(c));
  j["numa_nodes"] = nlohmann::ordered_json::array();
  for (const numa_node_topology &n : t.numa_nodes) {
    nlohmann::ordered_json node = nlohmann::ordered_json::object();
    node["node"] = n.node;
    node["cpus"] = cpu_array(n.cpus);
    node["local_cpus"] = cpu_array(n.local_cpus);
    j["numa_nodes"].push_back(std::move(node));
  }
  return j;
}

namespace {

// Either JSON type's topology: a document is read in the type it came in.
template <class Json>
std::optional<host_topology> topology_of_json(const Json &j) {
  if (!j.is_object()) return std::nullopt;
  // Checked before the lookups below, because operator[] on a const JSON object requires the key
  // to exist.
  for (const char *key : {"cpus", "allowed_cpus", "packages", "cores", "numa_nodes"})
    if (!j.contains(key)) return std::nullopt;
  const auto numbers = cpu_numbers(j["cpus"]);
  if (!numbers) return std::nullopt;
  host_topology t;
  // CPUs 0 to 8 and 10 give size 11. An empty array has no back(), hence the separate 0.
  t.cpus = make_cpuset(numbers->empty() ? 0 : numbers->back() + 1);
  for (int c : *numbers) add_cpu(t.cpus, c);
  auto allowed = cpus_within(j["allowed_cpus"], t.cpus);
  auto packages = set_list(j["packages"], t.cpus);
  auto cores = set_list(j["cores"], t.cpus);
  if (!allowed || !packages || !cores || !j["numa_nodes"].is_array()) return std::nullopt;
  t.allowed_cpus = std::move(*allowed);
  t.packages = std::move(*packages);
  t.cores = std::move(*cores);
  for (const auto &item : j["numa_nodes"]) {
    if (!item.is_object() || !item.contains("node") || !item.contains("cpus") ||
        !item.contains("local_cpus") || !item["node"].is_number_integer())
      return std::nullopt;
    const auto number = item["node"].template get<long long>();
    if (number < 0 || number > list_max_number) return std::nullopt;
    // Gaps are fine, repeats are not: nodes 0, 1, 7 pass and 0, 1, 1 fail.
    if (!t.numa_nodes.empty() && number <= t.numa_nodes.back().node) return std::nullopt;
    auto cpus = cpus_within(item["cpus"], t.cpus);
    auto local = cpus_within(item["local_cpus"], t.cpus);
    if (!cpus || !local) return std::nullopt;
    t.numa_nodes.push_back({static_cast<int>(number), std::move(*cpus), std::move(*local)});
  }
  return t;
}

}  // namespace

std::optional<host_topology> topology_from_json(const nlohmann::ordered_json &j) { return topology_of_json(j); }

std::optional<host_topology> topology_from_json(const nlohmann::json &j) { return topology_of_json(j); }
