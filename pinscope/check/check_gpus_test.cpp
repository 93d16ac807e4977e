/*
 * Checks the GPU rules on an invented host of eight CPUs and four GPUs, comparing the finished
 * text lines or JSON dumps with literals. Small builders make the host and its ranks, and lines()
 * runs the finder and the line renderer together, so most expectations cover both the problems
 * found and their order. One test obtains the ranks' views from resolve_gpus instead of writing
 * them by hand, which ties the environment values to the problems they lead to.
 */
#include "check_gpus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The set is sized before any CPU is added; the tests use size 8 throughout, the same as the
// host's own set.
cpuset cpus_of(int size, const std::vector<int> &cpus) {
  cpuset set = make_cpuset(size);
  for (int c : cpus) add_cpu(set, c);
  return set;
}

// Host n001: 8 CPUs, GPU g on CPUs 2g..2g+1 (bus 0000:0g:00.0) for g < 3,
// and a fourth GPU of unknown locality (local to every CPU).
gpu_check_host four_gpus() {
  gpu_check_host h;
  h.name = "n001";
  h.cpus = cpus_of(8, {0, 1, 2, 3, 4, 5, 6, 7});
  for (int g = 0; g < 4; ++g) {
    pci_device d;
    d.bus = "0000:0" + std::to_string(g) + ":00.0";
    d.kind = "gpu";
    // GPU 3 gets the host's full CPU set, which the finder takes as no locality at all, so no rank
    // can be far from it.
    d.local_cpus = g < 3 ? cpus_of(8, {2 * g, 2 * g + 1}) : h.cpus;
    h.devices.gpus.push_back(d);
  }
  return h;
}

// A rank of n001 on cpus, seeing the GPUs of the given numbers.
gpu_check_rank rank_on(int rank, const std::vector<int> &cpus, const std::vector<int> &gpus) {
  gpu_check_rank r;
  r.rank = rank;
  r.cpus = cpus_of(8, cpus);
  // The first field is the position within the rank's view and the bus comes from the host's
  // numbering: for gpus {3, 2, 1, 0} the entry at position 0 has bus 0000:03:00.0.
  for (std::size_t i = 0; i < gpus.size(); ++i)
    r.view.gpus.push_back({static_cast<int>(i), "0000:0" + std::to_string(gpus[i]) + ":00.0"});
  return r;
}

// An empty result means that the finder reported no problem of any kind.
std::vector<std::string> lines(const gpu_check_host &h, const std::vector<gpu_check_rank> &ranks) {
  std::vector<std::string> out;
  for (const gpu_problem &p : find_gpu_problems(h, ranks)) out.push_back(gpu_problem_line(p));
  return out;
}

using texts = std::vector<std::string>;

TEST(GpuCheck, EachKindAndItsAbsence) {
  struct row {
    const char *what;
    std::vector<gpu_check_rank> ranks;
    texts expected;
  };
  // rank_on leaves the unknown entry unset, so it is added by hand. With no GPU in its view, this
  // rank can't be far, sharing or unbound, which isolates the fourth kind.
  gpu_check_rank unknown = rank_on(5, {0}, {});
  unknown.view.unknown = unknown_gpu_entry{"CUDA_VISIBLE_DEVICES", "7"};
  // Rows with an empty list pin the limits of each rule. In the last row the ranks arrive as 5, 4,
  // 1, 2, 3: rank 4 on CPU 7 is far from GPU 0 and also shares it with rank 1, so it appears under
  // two kinds, while ranks 2 and 3 see all four GPUs and count as unbound only.
  const row rows[] = {
      {"each rank beside its own GPU",
       {rank_on(0, {0, 1}, {0}), rank_on(1, {2}, {1}), rank_on(2, {5}, {2})},
       {}},
      {"one CPU beside the GPU is enough", {rank_on(0, {1, 6}, {0})}, {}},
      {"far",
       {rank_on(1, {6, 7}, {0})},
       {"  n001: rank 1 uses GPU 0000:00:00.0 from CPUs 6-7; its local CPUs are 0-1"}},
      {"local to every CPU: never far", {rank_on(0, {0}, {3})}, {}},
      {"two GPUs: not far", {rank_on(0, {6}, {0, 1})}, {}},
      {"shared",
       {rank_on(3, {2}, {1}), rank_on(0, {0}, {0}), rank_on(1, {3}, {1}), rank_on(2, {1}, {0})},
       {"  n001: ranks 0,2 share GPU 0000:00:00.0", "  n001: ranks 1,3 share GPU 0000:01:00.0"}},
      {"a GPU seen beside others is not shared",
       {rank_on(0, {0}, {0}), rank_on(1, {1}, {0, 1})},
       {}},
      {"unbound",
       {rank_on(0, {0}, {0, 1, 2, 3}), rank_on(1, {1}, {3, 2, 1, 0}), rank_on(2, {4}, {2})},
       {"  n001: ranks 0-1 each see all 4 GPUs (no GPU binding: srun --gpu-bind, or set "
        "CUDA_VISIBLE_DEVICES/ROCR_VISIBLE_DEVICES per rank)"}},
      {"one rank seeing all", {rank_on(0, {0}, {0, 1, 2, 3}), rank_on(1, {1}, {0, 1, 2})}, {}},
      {"unknown", {unknown}, {"  n001: rank 5: CUDA_VISIBLE_DEVICES entry \"7\" names no GPU"}},
      {"kinds in order",
       {unknown, rank_on(4, {7}, {0}), rank_on(1, {0}, {0}), rank_on(2, {0}, {0, 1, 2, 3}),
        rank_on(3, {0}, {0, 1, 2, 3})},
       {"  n001: rank 4 uses GPU 0000:00:00.0 from CPUs 7; its local CPUs are 0-1",
        "  n001: ranks 1,4 share GPU 0000:00:00.0",
        "  n001: ranks 2-3 each see all 4 GPUs (no GPU binding: srun --gpu-bind, or set "
        "CUDA_VISIBLE_DEVICES/ROCR_VISIBLE_DEVICES per rank)",
        "  n001: rank 5: CUDA_VISIBLE_DEVICES entry \"7\" names no GPU"}},
  };
  // The row's name is printed on a mismatch, as all rows fail on this same line.
  for (const row &r : rows) EXPECT_EQ(lines(four_gpus(), r.ranks), r.expected) << r.what;
}

// Ranks whose variables hide every GPU, resolved as the check resolves
// them: neither unbound nor unknown, nor far (rank 3 sits on CPUs no GPU is
// local to); what names no GPU otherwise stays unknown.
TEST(GpuCheck, HiddenGpusAreNoProblem) {
  const gpu_check_host h = four_gpus();
  // Makes one rank per value, with the value's index as its number; nullopt stands for a variable
  // that is not set, which differs from one set to an empty string.
  const auto ranks_of = [&](const std::vector<std::optional<std::string>> &values) {
    std::vector<gpu_check_rank> ranks;
    for (std::size_t r = 0; r < values.size(); ++r) {
      gpu_env env;
      env.cuda_visible_devices = values[r];
      // Rank r sits on CPU r + 4, so up to four values fit the host's eight CPUs. The empty view
      // given here is replaced on the next line.
      ranks.push_back(rank_on(static_cast<int>(r), {static_cast<int>(r) + 4}, {}));
      ranks.back().view = resolve_gpus(h.devices, env);
    }
    return ranks;
  };
  // In "-1,0" the leading -1 hides the GPU named after it as well, so rank 3 is not reported as
  // far from GPU 0.
  EXPECT_EQ(lines(h, ranks_of({"-1", "NoDevFiles", "", "-1,0"})), texts{});
  // Ranks 0 and 2 have no variable set and see all four GPUs; rank 1 hides them and is left out of
  // the list.
  EXPECT_EQ(lines(h, ranks_of({std::nullopt, "-1", std::nullopt})),
            (texts{"  n001: ranks 0,2 each see all 4 GPUs (no GPU binding: srun --gpu-bind, or set "
                  "CUDA_VISIBLE_DEVICES/ROCR_VISIBLE_DEVICES per rank)"}));
  // A -1 after a valid entry is reported, unlike a leading one. Rank 1 therefore gets two lines:
  // it still sees GPU 0, which is far from its CPU 5, and its second entry names no GPU. The
  // host's GPUs are numbered 0 to 3, so "4" names none.
  EXPECT_EQ(lines(h, ranks_of({"4", "0,-1", "-2"})),
            (texts{"  n001: rank 1 uses GPU 0000:00:00.0 from CPUs 5; its local CPUs are 0-1",
                  "  n001: rank 0: CUDA_VISIBLE_DEVICES entry \"4\" names no GPU",
                  "  n001: rank 1: CUDA_VISIBLE_DEVICES entry \"-1\" names no GPU",
                  "  n001: rank 2: CUDA_VISIBLE_DEVICES entry \"-2\" names no GPU"}));
}

TEST(GpuCheck, OneGpuHostIsNeverUnbound) {
  gpu_check_host h = four_gpus();
  // Keeps GPU 0 only. Rank 1's view below still names the bus of GPU 1, so that rank sees two
  // buses and doesn't count as sharing GPU 0.
  h.devices.gpus.resize(1);
  EXPECT_EQ(lines(h, {rank_on(0, {0}, {0}), rank_on(1, {1}, {0, 1})}), texts{});
  // Both see the one GPU alone: that is sharing, not a missing binding.
  EXPECT_EQ(lines(h, {rank_on(0, {0}, {0}), rank_on(1, {1}, {0})}),
            texts{"  n001: ranks 0-1 share GPU 0000:00:00.0"});
}

// One call yields all four kinds: rank 0 is far from GPU 0 and shares it with rank 1, ranks 3 and
// 4 see everything, and rank 2 has the bad entry. Comparing dumped text rather than parsed values
// pins the key order too.
TEST(GpuCheck, Json) {
  gpu_check_rank unknown = rank_on(2, {0}, {});
  unknown.view.unknown = unknown_gpu_entry{"ZE_AFFINITY_MASK", "0.x"};
  const auto problems = find_gpu_problems(
      four_gpus(), {rank_on(0, {4, 5}, {0}), rank_on(1, {0}, {0}), rank_on(3, {0}, {0, 1, 2, 3}),
                    rank_on(4, {0}, {0, 1, 2, 3}), unknown});
  std::vector<std::string> dumps;
  for (const gpu_problem &p : problems) dumps.push_back(gpu_problem_json(p).dump());
  EXPECT_EQ(
      dumps,
      texts({
          R"({"kind":"gpu_far","host":"n001","rank":0,"bus":"0000:00:00.0","cpus":[4,5],"local_cpus":[0,1]})",
          R"({"kind":"gpu_shared","host":"n001","ranks":[0,1],"bus":"0000:00:00.0"})",
          R"({"kind":"gpu_unbound","host":"n001","ranks":[3,4],"gpus":4})",
          R"({"kind":"gpu_unknown","host":"n001","rank":2,"variable":"ZE_AFFINITY_MASK","entry":"0.x"})",
      }));
}

}  // namespace
