/*
 * Checks the far-memory rules on small invented hosts, mostly through the text lines, so that the
 * finder and its wording are tested together. A table covers single threads one policy at a time;
 * the later tests cover how threads are grouped, which nodes a group reports and what happens on
 * empty input. The rank is always 3 and the host name in the output is h, which is why both recur
 * in the expected text.
 */
#include "check_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using list_t = std::vector<int>;

// A set of 16 CPUs holding cpus.
cpuset cpus_of(const list_t &cpus) {
  // Sixteen CPUs leave room for numbers that no node of host_nodes holds, such as CPU 9 in the
  // table below.
  cpuset set = make_cpuset(16);
  for (int c : cpus) add_cpu(set, c);
  return set;
}

// The last field is the read error, left empty here; the row for a failed read therefore spells
// out its whole record.
mempolicy_record policy(std::string mode, list_t nodes = {}, std::vector<std::string> flags = {}) {
  return {std::move(mode), std::move(nodes), std::move(flags), ""};
}

// A host of two sockets: node 0 holds CPUs 0-3, node 1 CPUs 4-7; nodes 2
// and 3 are CPU-less memory (HBM) beside each of them.
const std::vector<node_locality> host_nodes = {
    {0, cpus_of({0, 1, 2, 3})}, {1, cpus_of({4, 5, 6, 7})},
    {2, cpus_of({0, 1, 2, 3})}, {3, cpus_of({4, 5, 6, 7})}};

// The problems of rank 3 as lines on host h.
std::vector<std::string> lines(const std::vector<memory_thread> &threads,
                               const std::vector<node_locality> &nodes = host_nodes) {
  // The optional name is not passed, so the lines use the "threads LIST" wording.
  std::vector<std::string> out;
  for (const far_memory &p : find_far_memory(3, threads, nodes))
    out.push_back(far_memory_line("h", p));
  return out;
}

}  // namespace

TEST(FarMemory, OneThreadPolicyAgainstItsCpus) {
  // CPU 4 is local to node 1 and to the HBM node 3, hence "nodes 1,3" in the far rows. A policy on
  // nodes 0 and 1 is near because node 1 matches, while 0 and 2 both lie beside the first socket
  // and are far. The thread on CPUs 3 and 4 touches both sockets, so node 1 is near for it. CPU 9
  // belongs to no node, so nothing can be said about that thread.
  const struct {
    const char *what;
    list_t cpus;
    mempolicy_record policy;
    std::vector<std::string> want;
  } cases[] = {
      {"bound to the other socket's node", {4, 5}, policy("bind", {0}),
       {"  h: rank 3 threads 0 bind memory to node 0, their CPUs are on nodes 1,3"}},
      {"bound to its own node", {0, 1}, policy("bind", {0}), {}},
      {"bound to the HBM beside its CPUs", {2}, policy("bind", {2}), {}},
      {"bound to the HBM of the other socket", {4}, policy("bind", {2}),
       {"  h: rank 3 threads 0 bind memory to node 2, their CPUs are on nodes 1,3"}},
      {"one of two nodes is near", {4}, policy("bind", {0, 1}), {}},
      {"two far nodes", {6}, policy("bind", {0, 2}),
       {"  h: rank 3 threads 0 bind memory to nodes 0,2, their CPUs are on nodes 1,3"}},
      {"a thread that may run on both sockets", {3, 4}, policy("bind", {1}), {}},
      {"preferred", {4}, policy("preferred", {0}),
       {"  h: rank 3 threads 0 prefer memory to node 0, their CPUs are on nodes 1,3"}},
      {"preferred_many", {5}, policy("preferred_many", {0, 2}),
       {"  h: rank 3 threads 0 prefer memory to nodes 0,2, their CPUs are on nodes 1,3"}},
      {"a node the host doesn't list", {0}, policy("bind", {5}),
       {"  h: rank 3 threads 0 bind memory to node 5, their CPUs are on nodes 0,2"}},
      {"interleave over a far node", {4}, policy("interleave", {0}), {}},
      {"weighted_interleave over a far node", {4}, policy("weighted_interleave", {0}), {}},
      {"default", {4}, policy("default"), {}},
      {"local", {4}, policy("local"), {}},
      {"a failed read", {4}, {"", {}, {}, "Invalid argument"}, {}},
      {"CPUs no node is local to", {9}, policy("bind", {0}), {}},
  };
  // Each case is a lone thread numbered 0, so a row gives at most one line.
  for (const auto &c : cases)
    EXPECT_EQ(lines({{0, cpus_of(c.cpus), c.policy}}), c.want) << c.what;
}

TEST(FarMemory, ThreadsGroupedByPolicy) {
  // Threads 0, 2 and 5 bind to node 0 from the second socket (5 with a mode
  // flag), thread 1 runs beside node 0, thread 3 prefers node 0, thread 4
  // binds node 1 from the first socket.
  const std::vector<memory_thread> threads = {
      {5, cpus_of({7}), policy("bind", {0}, {"static_nodes"})},
      {0, cpus_of({4}), policy("bind", {0})},
      {1, cpus_of({0}), policy("bind", {0})},
      {2, cpus_of({5}), policy("bind", {0})},
      {3, cpus_of({6}), policy("preferred", {0})},
      {4, cpus_of({1}), policy("bind", {1})},
  };
  // The threads are passed with 5 first, so the ascending lists and the order of the groups must
  // come from the finder's own sorting.
  const std::vector<far_memory> found = find_far_memory(3, threads, host_nodes);
  // Stops the test here if the count is wrong, as the lines below index three elements.
  ASSERT_EQ(found.size(), 3u);
  // Thread 5 joins 0 and 2 although its policy carries a flag. Thread 1 has the same policy but
  // runs on CPU 0, beside node 0, so it is missing from the group.
  EXPECT_EQ(found[0].thread_numbers, (list_t{0, 2, 5}));
  EXPECT_EQ(found[0].cpu_nodes, (list_t{1, 3}));
  // Thread 3 names the same node as the first group but under another mode, which makes it a group
  // of its own. It precedes thread 4's group because 3 is the smaller thread number.
  EXPECT_EQ(found[1].mode, "preferred");
  EXPECT_EQ(found[1].thread_numbers, list_t{3});
  EXPECT_EQ(found[2].thread_numbers, list_t{4});
  EXPECT_EQ(lines(threads),
            (std::vector<std::string>{
                "  h: rank 3 threads 0,2,5 bind memory to node 0, their CPUs are on nodes 1,3",
                "  h: rank 3 threads 3 prefer memory to node 0, their CPUs are on nodes 1,3",
                "  h: rank 3 threads 4 bind memory to node 1, their CPUs are on nodes 0,2"}));
  // Dumping the object to text fixes the order of the keys as well as their values.
  EXPECT_EQ(far_memory_json("h", found[0]).dump(),
            R"({"kind":"far_memory","host":"h","rank":3,"thread_numbers":[0,2,5],)"
            R"("mode":"bind","nodes":[0],"cpu_nodes":[1,3]})");
}

TEST(FarMemory, CpuNodesGatherEveryThreadOfTheGroup) {
  // A host of four plain nodes; threads of one policy on nodes 1 and 2, and
  // on 2 and 3: their CPUs are on nodes 1-3.
  const std::vector<node_locality> nodes = {{0, cpus_of({0})}, {1, cpus_of({1})},
                                            {2, cpus_of({2})}, {3, cpus_of({3})}};
  // Thread 0 contributes nodes 1 and 2, thread 1 nodes 2 and 3, and their union prints as 1-3.
  // Thread 2 runs on node 0 itself, so it is near and appears neither in the thread list nor in
  // the nodes.
  EXPECT_EQ(lines({{0, cpus_of({1, 2}), policy("bind", {0})},
                   {1, cpus_of({2, 3}), policy("bind", {0})},
                   {2, cpus_of({0}), policy("bind", {0})}},
                  nodes),
            std::vector<std::string>{
                "  h: rank 3 threads 0-1 bind memory to node 0, their CPUs are on nodes 1-3"});
  // A rank without threads gives no groups, hence no lines.
  EXPECT_EQ(lines({}, nodes), std::vector<std::string>{});
  // With no nodes listed, the thread's local nodes come out empty and it is skipped, not reported
  // as far.
  EXPECT_EQ(lines({{0, cpus_of({1}), policy("bind", {0})}}, {}), std::vector<std::string>{});
}
