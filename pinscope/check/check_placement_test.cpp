#include <gtest/gtest.h>

#include "check.h"
#include "hwdevices.h"
#include "hwtopo.h"
#include "outside.h"
#include "testjob.h"
#include "testfixtures.h"

namespace {

std::string fixture(const std::string &name) {
  return fixtures_dir() + "/" + name;
}

// The report of the ranks given, every host read from the fixture machine
// (with its devices when io).
report on_fixture(const std::vector<rank_spec> &ranks, const std::string &machine, bool io) {
  report rep = make_job(ranks);
  const hwloc_load load = load_hwloc(fixture(machine), io);
  EXPECT_TRUE(load.topology) << load.error;
  for (host_record &h : rep.hosts) {
    h.topology = topology_from_hwloc(load.topology.get(), fixture(machine));
    if (io) h.devices = devices_from_hwloc(load.topology.get(), fixture(machine));
  }
  return rep;
}

std::vector<std::string> lines_of(const report &rep) { return check_lines(rep, find_problems(rep)); }

}  // namespace

// ht-split: cores {c, c+4}; node 0 holds CPUs 0,1,4,5 and node 1 the rest.
TEST(PlacementCheck, KindsInTheirOrderOnOneHost) {
  const struct {
    const char *what;
    std::vector<rank_spec> ranks;
    std::vector<std::string> lines;
  } cases[] = {
      {"ranks on the two threads of one core",
       {{"a", {"1......."}}, {"a", {"....1..."}}},
       {"Binding check: 1 problem found",
        "  a: ranks 0-1 share 1 core (CPUs 0,4) while 3 cores stay idle"}},
      {"a rank's threads on the two threads of one core",
       {{"a", {"1.......", "....1..."}}},
       {"Binding check: 1 problem found",
        "  a: rank 0 stacks threads 0-1 on 1 core (CPUs 0,4) while 3 cores stay idle"}},
      {"crowded first, then shared CPUs, then shared cores; a crowded rank stacks nothing",
       {{"a", {"1.......", "1......."}}, {"a", {"1.......", ".1......"}}, {"a", {".....1.."}}},
       {"Binding check: 3 problems found", "  a: rank 0 runs 2 threads on 1 CPU (0)",
        "  a: ranks 0-1 share CPU 0",
        "  a: ranks 1-2 share 1 core (CPUs 1,5) while 2 cores stay idle"}},
      {"every core busy: no core problem",
       {{"a", {"1...1...", ".1...1.."}}, {"a", {"..1...1.", "...1...1"}}},
       {"Binding check: no problems found"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lines_of(on_fixture(c.ranks, "topo/ht-split", false)), c.lines) << c.what;
}

TEST(PlacementCheck, MemoryBoundAwayFromTheThreadsCpus) {
  report rep = on_fixture({{"a", {"1.......", ".1......", "..1....."}}}, "topo/ht-split", false);
  rep.ranks[0].threads[0].mempolicy = decode_mempolicy(2, {2ul});  // bind 1: far
  rep.ranks[0].threads[1].mempolicy = decode_mempolicy(3, {2ul});  // interleave 1: no problem
  rep.ranks[0].threads[2].mempolicy = decode_mempolicy(2, {2ul});  // bind 1, CPU 2 on node 1
  const std::vector<std::string> want = {
      "Binding check: 1 problem found",
      "  a: rank 0 threads 0 bind memory to node 1, their CPUs are on node 0",
      "    fix: memory where the CPUs are: numactl --localalloc (or --membind=0)"};
  EXPECT_EQ(lines_of(rep), want);
}

TEST(PlacementCheck, GpusSharedAndTopologyNotRead) {
  report rep = on_fixture({{"g", {"1..............."}}, {"g", {"..1.............."}}},
                          "gpu/nvidia-8gpu", true);
  for (rank_record &r : rep.ranks) {
    gpu_env env;
    env.cuda_visible_devices = "0";
    r.gpu_variables = env;
  }
  std::vector<std::string> lines = lines_of(rep);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "  g: ranks 0-1 share GPU " + rep.hosts[0].devices->gpus[0].bus);
  // No GPU is by rank 0's CPU: it keeps its own; rank 1 gets the GPU by its CPUs.
  EXPECT_EQ(lines.back(),
            "    fix: a GPU of its own for each rank: rank 0 CUDA_VISIBLE_DEVICES=0, rank 1 "
            "CUDA_VISIBLE_DEVICES=6");

  // A host whose topology could not be read: a note after the header, not a problem.
  report unread = make_job({{"x", {"1."}}, {"y", {".1"}}});
  unread.hosts[1].topology_error = "hwloc found no Linux topology";
  const std::vector<std::string> want = {
      "Binding check: no problems found",
      "  y: topology not read (hwloc found no Linux topology): cores not checked"};
  EXPECT_EQ(lines_of(unread), want);
}

// A dump replayed where a rank runs on CPUs it lacks (CPU 9 beyond ht-split's
// 0-7, or 17-18 beyond nvidia-8gpu's 0-15): the host's cores, memory nodes and
// GPUs are not checked, and a note says so; CPU sets are checked as ever.
TEST(PlacementCheck, NoTopologyKindsWhereTheTopologyLacksCpus) {
  report cores = on_fixture({{"a", {"1......."}}, {"a", {"....1..."}}, {"a", {"1.1", "1.1", "1.1"}},
                             {"a", {".........1"}}},
                            "topo/ht-split", false);
  mark_outside_cpus(cores);
  const std::vector<std::string> want = {
      "Binding check: 2 problems found",
      "  a: topology does not hold CPU 9: cores, memory and GPUs not checked",
      "  a: rank 2 runs 3 threads on 2 CPUs (0,2)", "  a: ranks 0,2 share CPU 0"};
  EXPECT_EQ(lines_of(cores), want);

  report gpus = on_fixture({{"g", {"1..............."}}, {"g", {"..1.............."}},
                            {"g", {".................11"}}},
                           "gpu/nvidia-8gpu", true);
  gpu_env env;
  env.cuda_visible_devices = "0";
  gpus.ranks[0].gpu_variables = gpus.ranks[1].gpu_variables = env;
  gpus.ranks[0].threads[0].mempolicy = decode_mempolicy(2, {2ul});
  mark_outside_cpus(gpus);
  const std::vector<std::string> none = {
      "Binding check: no problems found",
      "  g: topology does not hold CPUs 17-18: cores, memory and GPUs not checked"};
  EXPECT_EQ(lines_of(gpus), none);
}
