/*
 * Tests the topologies read from small fixture machines. The first test compares each machine's
 * summary line and the width of its sets, the second looks at the cores, packages, nodes and
 * allowed CPUs themselves, and the third makes sure that a folder with nothing to read gives an
 * error. Sets are compared as list texts such as "0-1,4-5", which keeps failures readable.
 */
#include "hwtopo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists.h"
#include "testfixtures.h"

namespace {

// The topology fixture machine of that name.
std::string fixture(const std::string &name) { return fixtures_dir() + "/topo/" + name; }

// Keeps the order of the sets, so a comparison checks how they are sorted as well.
std::vector<std::string> lists_of(const std::vector<cpuset> &sets) {
  std::vector<std::string> lists;
  for (const cpuset &s : sets) lists.push_back(format_list(cpu_members(s)));
  return lists;
}

}  // namespace

TEST(Topology, EachFixtureGivesItsLine) {
  // In the cgroup-part line, four allowed CPUs on three cores of two mean one whole core and two
  // halves: a core counts as allowed with a single CPU.
  const struct {
    const char *name;
    const char *line;
  } cases[] = {
      {"ht-split", "  H: 2 packages, 4 cores, 8 CPUs (2 per core), NUMA nodes 0 (0-1,4-5), 1 (2-3,6-7)"},
      {"ht-adjacent", "  H: 1 package, 4 cores, 8 CPUs (2 per core), NUMA node 0 (0-7)"},
      {"smt4", "  H: 1 package, 2 cores, 8 CPUs (4 per core), NUMA node 0 (0-7)"},
      {"hybrid", "  H: 1 package, 4 cores, 6 CPUs (1-2 per core), NUMA node 0 (0-5)"},
      {"cpuless-nodes",
       "  H: 1 package, 4 cores, 4 CPUs (1 per core), NUMA nodes 0 (0-1), 1 (2-3), 4 (), 250 ()"},
      {"old-kernel", "  H: 2 packages, 4 cores, 8 CPUs (2 per core), NUMA nodes 0 (0-3), 1 (4-7)"},
      // hwloc-calc --input cgroup-part -N core all: 3 cores (4 with --disallowed).
      {"cgroup-part",
       "  H: 1 package, 4 cores, 8 CPUs (2 per core), 3 cores and 4 CPUs allowed (1-4), NUMA node 0 (0-7)"},
  };
  for (const auto &c : cases) {
    const host_topology t = topology_fixture(c.name);
    EXPECT_EQ(topology_line("H", t), c.line) << c.name;
    // Every set is as wide as the host.
    EXPECT_EQ(t.cpus.size, count_cpus(t.cpus)) << c.name;
    for (const cpuset &core : t.cores) EXPECT_EQ(core.size, t.cpus.size) << c.name;
    for (const auto &node : t.numa_nodes) EXPECT_EQ(node.cpus.size, t.cpus.size) << c.name;
  }
}

TEST(Topology, CoresPackagesAndNodesOfTheFixtures) {
  const host_topology split = topology_fixture("ht-split");
  // Here the two threads of a core are four numbers apart, so cores can't be taken as neighbouring
  // CPUs.
  EXPECT_EQ(lists_of(split.cores), (std::vector<std::string>{"0,4", "1,5", "2,6", "3,7"}));
  EXPECT_EQ(lists_of(split.packages), (std::vector<std::string>{"0-1,4-5", "2-3,6-7"}));
  // With no cgroup limit the allowed set is the whole host.
  EXPECT_EQ(split.allowed_cpus, split.cpus);

  const host_topology smt4 = topology_fixture("smt4");
  EXPECT_EQ(lists_of(smt4.cores), (std::vector<std::string>{"0,2,4,6", "1,3,5,7"}));

  const host_topology hybrid = topology_fixture("hybrid");
  // Cores of two threads and of one stand side by side on this machine.
  EXPECT_EQ(lists_of(hybrid.cores), (std::vector<std::string>{"0-1", "2-3", "4", "5"}));

  // Hex masks alone give the same cores as the lists.
  const host_topology old = topology_fixture("old-kernel");
  EXPECT_EQ(lists_of(old.cores), (std::vector<std::string>{"0-1", "2-3", "4-5", "6-7"}));
  EXPECT_EQ(lists_of(old.packages), (std::vector<std::string>{"0-3", "4-7"}));

  // A CPU-less node lists no CPUs but lies beside its nearest node's.
  const host_topology cpuless = topology_fixture("cpuless-nodes");
  // ASSERT, as the loop below indexes four nodes.
  ASSERT_EQ(cpuless.numa_nodes.size(), 4u);
  const struct {
    int node;
    // cpus is what the node itself lists, local the CPUs it lies beside: node 4 has none of its
    // own but is next to 2-3.
    const char *cpus, *local;
  } nodes[] = {{0, "0-1", "0-1"}, {1, "2-3", "2-3"}, {4, "", "2-3"}, {250, "", "0-1"}};
  for (std::size_t i = 0; i < 4; ++i) {
    const numa_node_topology &n = cpuless.numa_nodes[i];
    EXPECT_EQ(n.node, nodes[i].node);
    EXPECT_EQ(format_list(cpu_members(n.cpus)), nodes[i].cpus) << n.node;
    EXPECT_EQ(format_list(cpu_members(n.local_cpus)), nodes[i].local) << n.node;
  }

  // The cgroup's set, while the topology keeps every CPU.
  const host_topology cgroup = topology_fixture("cgroup-part");
  EXPECT_EQ(format_list(cpu_members(cgroup.allowed_cpus)), "1-4");
  EXPECT_EQ(format_list(cpu_members(cgroup.cpus)), "0-7");
}

TEST(Topology, AMissingOrEmptySysrootIsAnErrorNotTheLiveHost) {
  for (const std::string &root : {fixture("no-such-host"), fixture("")}) {
    // fixtures/topo/ itself holds no proc or sys folder.
    const hwloc_load loaded = load_hwloc(root, false);
    // Both are checked because hwloc can load a topology without its Linux component, built from
    // the running system's CPU count; load_hwloc has to turn that into an error.
    EXPECT_FALSE(loaded.topology) << root;
    EXPECT_NE(loaded.error, "") << root;
  }
}
