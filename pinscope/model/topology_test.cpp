/*
 * Checks the topology line, the JSON form and the refusal of malformed JSON, mainly on one
 * hand-built host with gaps in its numbering. hand_built returns a fresh value on each call, so a
 * test can alter its own: the line test swaps the allowed set, the rejection test overwrites or
 * erases one part of the JSON. The round-trip test adds an empty topology and named fixtures, and
 * sends each through CBOR and through text, which exercises both reader overloads.
 */
#include "topology.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists.h"
#include "testfixtures.h"
#include "testtopo.h"

namespace {

// A topology no fixture has: CPU 9 offline (absent), a CPU-less node.
host_topology hand_built() {
  host_topology t;
  // Size 11 is the highest CPU, 10, plus 1. The reader sizes its sets the same way, which the
  // equality after a round trip depends on.
  t.cpus = set_of(11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10});
  t.allowed_cpus = set_of(11, {2, 3, 10});
  t.packages = {set_of(11, {0, 1, 2, 3, 4}), set_of(11, {5, 6, 7, 8, 10})};
  // CPUs 4 and 10 are alone in their cores and the other cores have two, which yields "1-2 per
  // core".
  t.cores = {set_of(11, {0, 5}), set_of(11, {1, 6}), set_of(11, {2, 7}), set_of(11, {3, 8}),
             set_of(11, {4}), set_of(11, {10})};
  t.numa_nodes = {{0, set_of(11, {0, 1, 2, 3, 4}), set_of(11, {0, 1, 2, 3, 4})},
                  {1, set_of(11, {5, 6, 7, 8, 10}), set_of(11, {5, 6, 7, 8, 10})},
                  {7, make_cpuset(11), set_of(11, {5, 6, 7, 8, 10})}};
  return t;
}

}  // namespace

TEST(Topology, LinesOfOddShapesAndNoTopology) {
  EXPECT_EQ(topology_line("cn7", std::nullopt), "  cn7: topology not read");
  // The allowed CPUs 2, 3 and 10 fall in the cores {2,7}, {3,8} and {10}, hence three of each.
  EXPECT_EQ(topology_line("cn7", hand_built()),
            "  cn7: 2 packages, 6 cores, 10 CPUs (1-2 per core), 3 cores and 3 CPUs allowed (2-3,10), "
            "NUMA nodes 0 (0-4), 1 (5-8,10), 7 ()");
  // Both threads of a core allowed: one core; no CPU allowed: none.
  host_topology pair = hand_built();
  pair.allowed_cpus = set_of(11, {1, 6});
  EXPECT_EQ(topology_line("cn7", pair),
            "  cn7: 2 packages, 6 cores, 10 CPUs (1-2 per core), 1 core and 2 CPUs allowed (1,6), "
            "NUMA nodes 0 (0-4), 1 (5-8,10), 7 ()");
  pair.allowed_cpus = set_of(11, {4});
  EXPECT_NE(topology_line("cn7", pair).find(" (1-2 per core), 1 core and 1 CPU allowed (4), NUMA"),
            std::string::npos);
  // An empty allowed set still differs from the host's CPUs, so the allowed part is printed, and
  // zero takes the plural.
  pair.allowed_cpus = make_cpuset(11);
  EXPECT_NE(topology_line("cn7", pair).find(" (1-2 per core), 0 cores and 0 CPUs allowed (), NUMA"),
            std::string::npos);
  host_topology one;
  one.cpus = set_of(1, {0});
  // With both sets equal the allowed part disappears from the line, and each count of 1 takes the
  // singular.
  one.allowed_cpus = one.cpus;
  one.packages = {one.cpus};
  one.cores = {one.cpus};
  one.numa_nodes = {{0, one.cpus, one.cpus}};
  EXPECT_EQ(topology_line("a", one), "  a: 1 package, 1 core, 1 CPU (1 per core), NUMA node 0 (0)");
}

TEST(Topology, JsonHasTheReportsFormAndComesBack) {
  const host_topology t = hand_built();
  const nlohmann::ordered_json j = topology_json(t);
  // Comparing the dumped text also fixes the order of the keys, which a comparison of parsed
  // values could miss.
  EXPECT_EQ(j.dump(),
            R"({"cpus":[0,1,2,3,4,5,6,7,8,10],"allowed_cpus":[2,3,10],"packages":[[0,1,2,3,4],)"
            R"([5,6,7,8,10]],"cores":[[0,5],[1,6],[2,7],[3,8],[4],[10]],"numa_nodes":[{"node":0,)"
            R"("cpus":[0,1,2,3,4],"local_cpus":[0,1,2,3,4]},{"node":1,"cpus":[5,6,7,8,10],)"
            R"("local_cpus":[5,6,7,8,10]},{"node":7,"cpus":[],"local_cpus":[5,6,7,8,10]}]})");
  // Through the wire's binary form and back, for a hand-built topology and
  // each fixture's.
  std::vector<host_topology> all = {t, host_topology{}};
  for (const char *name : {"ht-split", "cpuless-nodes", "cgroup-part"}) all.push_back(topology_fixture(name));
  for (const host_topology &one : all) {
    const auto back = topology_from_json(nlohmann::ordered_json::from_cbor(nlohmann::ordered_json::to_cbor(topology_json(one))));
    // A fatal check, because the next line dereferences back.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, one);
    // As pinscope-run's records carry it.
    EXPECT_EQ(topology_from_json(nlohmann::json::parse(topology_json(one).dump())), back);
  }
}

TEST(Topology, MalformedJsonIsRejected) {
  const nlohmann::ordered_json good = topology_json(hand_built());
  // The unaltered document must pass first; only then does a refusal below show the effect of the
  // one change made.
  ASSERT_TRUE(topology_from_json(good));
  const struct {
    const char *what;
    // The place to overwrite in a copy of good. The values are picked to break one rule at a time:
    // 1.5 at "/cpus/1" lies between 0 and 2, so order and range alone would let it through, and 9
    // at "/allowed_cpus/2" keeps 2, 3, 9 ascending but names the CPU the host lacks.
    nlohmann::ordered_json::json_pointer at;
    nlohmann::ordered_json value;
  } cases[] = {
      {"cpus not an array", nlohmann::ordered_json::json_pointer("/cpus"), 3},
      {"negative CPU", nlohmann::ordered_json::json_pointer("/cpus/0"), -1},
      {"CPU beyond the bound", nlohmann::ordered_json::json_pointer("/cpus/9"), list_max_number + 1},
      {"CPUs not ascending", nlohmann::ordered_json::json_pointer("/cpus/1"), 0},
      {"fractional CPU", nlohmann::ordered_json::json_pointer("/cpus/1"), 1.5},
      {"allowed CPU not on the host", nlohmann::ordered_json::json_pointer("/allowed_cpus/2"), 9},
      {"core CPU not on the host", nlohmann::ordered_json::json_pointer("/cores/5/0"), 11},
      {"package not an array", nlohmann::ordered_json::json_pointer("/packages/0"), "0-4"},
      {"node number negative", nlohmann::ordered_json::json_pointer("/numa_nodes/0/node"), -2},
      {"node numbers not ascending", nlohmann::ordered_json::json_pointer("/numa_nodes/2/node"), 1},
      {"node number a string", nlohmann::ordered_json::json_pointer("/numa_nodes/0/node"), "0"},
      {"node CPU not on the host", nlohmann::ordered_json::json_pointer("/numa_nodes/2/cpus"), nlohmann::ordered_json::array({9})},
      {"nodes not an array", nlohmann::ordered_json::json_pointer("/numa_nodes"), nlohmann::ordered_json::object()},
  };
  for (const auto &c : cases) {
    nlohmann::ordered_json bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(topology_from_json(bad)) << c.what;
  }
  for (const char *key : {"cpus", "allowed_cpus", "packages", "cores", "numa_nodes"}) {
    nlohmann::ordered_json bad = good;
    bad.erase(key);
    EXPECT_FALSE(topology_from_json(bad)) << key;
  }
  nlohmann::ordered_json no_local = good;
  // A key inside a node entry, which the loop over the top-level keys does not reach.
  no_local["numa_nodes"][0].erase("local_cpus");
  EXPECT_FALSE(topology_from_json(no_local));
  EXPECT_FALSE(topology_from_json(nlohmann::ordered_json::array()));
}
