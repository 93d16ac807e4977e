/*
 * Finds the threads of one rank whose memory policy names only nodes away from their CPUs, and
 * renders each finding as a line or as JSON. For each thread with a binding or preferring policy,
 * the finder derives the nodes local to its CPUs, drops the thread if the policy names one of
 * them, and otherwise adds it to the group for its mode and node list. Node lists derived from
 * CPUs stay ascending and free of duplicates throughout, since the search and the merging depend
 * on it.
 */
#include "check_memory.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "lists.h"

namespace {

// A record with a read error or without nodes is rejected first, so the mode is compared only for
// policies that name some node.
bool binds_memory(const mempolicy_record &policy) {
  return policy.error.empty() && !policy.nodes.empty() &&
         (policy.mode == "bind" || policy.mode == "preferred" || policy.mode == "preferred_many");
}

// The nodes of nodes local to a CPU of cpus, ascending.
std::vector<int> nodes_of_cpus(const cpuset &cpus, const std::vector<node_locality> &nodes) {
  const std::vector<int> members = cpu_members(cpus);
  std::vector<int> found;
  for (const node_locality &n : nodes)
    if (std::any_of(members.begin(), members.end(),
                    [&](int c) { return has_cpu(n.local_cpus, c); }))
      found.push_back(n.node);
  // Several nodes can be local to one CPU, such as a socket's own memory and the HBM beside it.
  // The order is required by binary_search and set_union in the callers.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Both inputs must be ascending; a node present in both comes out once, so {1,2} and {2,3} give
// {1,2,3}.
std::vector<int> merged(const std::vector<int> &a, const std::vector<int> &b) {
  std::vector<int> out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string nodes_phrase(const std::vector<int> &nodes) {
  return (nodes.size() == 1 ? "node " : "nodes ") + format_list(nodes);
}

}  // namespace

std::vector<far_memory> find_far_memory(int rank, const std::vector<memory_thread> &threads,
                                        const std::vector<node_locality> &nodes) {
  std::map<std::pair<std::string, std::vector<int>>, far_memory> groups;
  for (const memory_thread &t : threads) {
    if (!binds_memory(t.policy)) continue;
    const std::vector<int> local = nodes_of_cpus(t.cpus, nodes);
    if (local.empty()) continue;
    // One near node among those of the policy is enough to clear the thread.
    const bool near = std::any_of(t.policy.nodes.begin(), t.policy.nodes.end(), [&](int n) {
      return std::binary_search(local.begin(), local.end(), n);
    });
    if (near) continue;
    // The first thread of a group creates the entry; later ones rewrite the same rank, mode and
    // nodes and only extend the thread and CPU node lists.
    far_memory &p = groups[{t.policy.mode, t.policy.nodes}];
    p.rank = rank;
    p.mode = t.policy.mode;
    p.nodes = t.policy.nodes;
    p.thread_numbers.push_back(t.thread);
    p.cpu_nodes = merged(p.cpu_nodes, local);
  }
  std::vector<far_memory> found;
  for (auto &[key, p] : groups) {
    std::sort(p.thread_numbers.begin(), p.thread_numbers.end());
    found.push_back(std::move(p));
  }
  // The map orders groups by mode and nodes, not by thread. Taking front() relies on every group
  // holding at least one thread and on the lists having been sorted just above.
  std::sort(found.begin(), found.end(), [](const far_memory &a, const far_memory &b) {
    return a.thread_numbers.front() < b.thread_numbers.front();
  });
  return found;
}

std::string far_memory_line(const std::string &host, const far_memory &p, const std::string &named) {
  const char *verb = p.mode == "bind" ? " bind" : " prefer";
  return "  " + host + ": rank " + std::to_string(p.rank) + " " +
         (named.empty() ? "threads " + format_list(p.thread_numbers) : named) + verb + " memory to " + nodes_phrase(p.nodes) +
         ", their CPUs are on " + nodes_phrase(p.cpu_nodes);
}

// Each inner pair starts with a string, so the json library reads the outer braces as an object
// and not as an array of pairs.
nlohmann::ordered_json far_memory_json(const std::string &host, const far_memory &p) {
  return {{"kind", "far_memory"},  {"host", host},   {"rank", p.rank},
          {"thread_numbers", p.thread_numbers}, {"mode", p.mode},
          {"nodes", p.nodes},      {"cpu_nodes", p.cpu_nodes}};
}
