/*
 * Checks the GPU table as printed text, from jobs whose hosts are loaded from recorded machines.
 * gpu_job builds the report and gives each rank its GPU variables; table_of derives the figures
 * the options call for and prints the table. The tests cover the forms of the variables, missing
 * data, the folding of hosts under the compact option and the rows of ranks whose GPUs are hidden.
 */
#include "gpurows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hwdevices.h"
#include "hwtopo.h"
#include "testio.h"
#include "testjob.h"
#include "testfixtures.h"

namespace {

std::string gpu_fixture(const std::string &name) {
  return fixtures_dir() + "/gpu/" + name;
}

// A rank of the job: its host, its threads' masks and its GPU variables.
struct gpu_rank_spec {
  std::string host;
  // One mask per thread, with one character per CPU starting at CPU 0.
  std::vector<std::string> masks;
  std::map<std::string, std::string> env;
};

// Sets only the fields whose variables are named, so a variable left out stays as a fresh gpu_env
// has it. A misspelt name fails the test instead of being ignored.
gpu_env env_of(const std::map<std::string, std::string> &vars) {
  gpu_env env;
  for (const auto &[name, value] : vars) {
    if (name == "CUDA_VISIBLE_DEVICES") env.cuda_visible_devices = value;
    else if (name == "ROCR_VISIBLE_DEVICES") env.rocr_visible_devices = value;
    else if (name == "HIP_VISIBLE_DEVICES") env.hip_visible_devices = value;
    else if (name == "GPU_DEVICE_ORDINAL") env.gpu_device_ordinal = value;
    else if (name == "ZE_AFFINITY_MASK") env.ze_affinity_mask = value;
    else ADD_FAILURE() << "no variable " << name;
  }
  return env;
}

// The job of the ranks given, each host read from the fixture machine its
// name says ("nvidia-8gpu", "amd-8gcd", ... and any suffix after '#').
report gpu_job(const std::vector<gpu_rank_spec> &ranks) {
  std::vector<rank_spec> plain;
  for (const gpu_rank_spec &r : ranks) plain.push_back({r.host, r.masks});
  report rep = make_job(plain);
  for (host_record &h : rep.hosts) {
    // The suffix lets several hosts share one machine: "nvidia-8gpu#2" has its '#' at position 11,
    // so the first 11 characters name the folder. Without a '#', find gives npos and substr keeps
    // the whole name.
    const std::string root = gpu_fixture(h.name.substr(0, h.name.find('#')));
    const hwloc_load load = load_hwloc(root, true);
    EXPECT_TRUE(load.topology) << load.error;
    // EXPECT_TRUE records the failure but does not stop, so the host is skipped here before the
    // missing topology would be used.
    if (!load.topology) continue;
    h.topology = topology_from_hwloc(load.topology.get(), root);
    h.devices = devices_from_hwloc(load.topology.get(), root);
  }
  // Relies on make_job numbering the ranks in the order they were given.
  for (std::size_t r = 0; r < ranks.size(); ++r) rep.ranks[r].gpu_variables = env_of(ranks[r].env);
  return rep;
}

// The figures come from needs_of(opts), so the compact option also brings the layout classes that
// print_gpus needs for folding.
std::string table_of(const report &rep, const options &opts) {
  const report_figures fig = derive_figures(rep, needs_of(opts).figures);
  return printed([&](std::FILE *out) { print_gpus(out, rep, fig, opts); });
}

const std::string nv16 = "................";  // 16 CPUs of nvidia-8gpu
// Marks the given CPUs in a copy of the mask, so nv16 itself stays blank: {14, 15} gives fourteen
// dots and then "11". A CPU number must be below the mask's length.
std::string cpus_of(std::string mask, std::initializer_list<int> cpus) {
  for (int c : cpus) mask[static_cast<std::size_t>(c)] = '1';
  return mask;
}

}  // namespace

// nvidia-8gpu: GPUs 07,0f (node 7), 47,4e (5), 87,90 (3), b7,bd (1); node n
// holds CPUs 2n, 2n+1; mlx5_0 on node 7, mlx5_1 on node 3, eth0 on node 0.
TEST(GpuRows, EveryVariableForm) {
  // Rank 2's list "1,9,2" shows where a list ends: entry 1 is GPU 0f, 9 names no GPU, and so 2 is
  // never reached. Rank 1 has threads on CPUs 0 and 2, which puts it on nodes 0 and 1.
  const report rep = gpu_job({
      {"nvidia-8gpu", {cpus_of(nv16, {14, 15})}, {{"CUDA_VISIBLE_DEVICES", "0"}}},
      {"nvidia-8gpu", {cpus_of(nv16, {0}), cpus_of(nv16, {2})}, {{"CUDA_VISIBLE_DEVICES", ""}}},
      {"nvidia-8gpu", {cpus_of(nv16, {6})}, {{"CUDA_VISIBLE_DEVICES", "1,9,2"}}},
      {"nvidia-8gpu", {cpus_of(nv16, {6})}, {{"CUDA_VISIBLE_DEVICES", "GPU-4a3c,GPU-7A"}}},
      {"nvidia-8gpu",
       {cpus_of(nv16, {6})},
       {{"CUDA_VISIBLE_DEVICES", "MIG-GPU-2a3c9b1e-1111-2222-3333-444455556662/1/0"}}},
      {"nvidia-8gpu", {cpus_of(nv16, {6})}, {{"CUDA_VISIBLE_DEVICES", "MIG-5e3c1a2b,0"}}},
      // KFD order d1,d6,c9,ce,c1,c6,d9,de: ROCR 4,5 are c1,c6 (node 0, hsn0),
      // of which HIP 1 leaves c6.
      {"amd-8gcd", {"11......"}, {{"ROCR_VISIBLE_DEVICES", "4,5"}, {"HIP_VISIBLE_DEVICES", "1"}}},
      {"amd-8gcd", {"......11"}, {{"ROCR_VISIBLE_DEVICES", "0"}}},
      {"intel-nonuma", {"1..."}, {{"ZE_AFFINITY_MASK", "0.1"}}},
      {"board-vga", {"1111"}, {}},
  });
  // The gpu column counts within the rank's own view, so rank 2 sees 0f as its GPU 0. Adapters
  // follow the GPU's node, not the rank's: rank 2 runs on node 3 but is given mlx5_0 of node 7. An
  // unknown GPU node prints as "?" and leaves the adapters empty.
  EXPECT_EQ(table_of(rep, options{}),
            "\n"
            " host          rank gpu bus                       gpu node cpu nodes adapters\n"
            " nvidia-8gpu      0   0 0000:07:00.0                     7 7         mlx5_0\n"
            " nvidia-8gpu      1 none (hidden by CUDA_VISIBLE_DEVICES=) 0-1\n"
            " nvidia-8gpu      2   0 0000:0f:00.0                     7 3         mlx5_0\n"
            " nvidia-8gpu      3   0 0000:87:00.0                     3 3         mlx5_1\n"
            " nvidia-8gpu      3   1 0000:bd:00.0                     1 3\n"
            " nvidia-8gpu      4   0 0000:47:00.0                     5 3\n"
            " nvidia-8gpu      5   -                                    3\n"
            " amd-8gcd         6   0 0000:c6:00.0                     0 0         hsn0\n"
            " amd-8gcd         7   0 0000:d1:00.0                     3 3         hsn1\n"
            " intel-nonuma     8   0 0000:29:00.0                     ? 0\n"
            " board-vga        9   -                                    0\n");
}

TEST(GpuRows, NoVariablesSeeEveryGpuAndNoTopologyNoNodes) {
  report rep = gpu_job({{"intel-nonuma", {"..11"}, {}}});
  // Only the topology goes; the devices stay, so the GPUs keep their bus addresses while the cpu
  // nodes column is empty.
  rep.hosts[0].topology.reset();
  rep.ranks[0].gpu_variables.reset();
  EXPECT_EQ(table_of(rep, options{}),
            "\n"
            " host          rank gpu bus          gpu node cpu nodes adapters\n"
            " intel-nonuma     0   0 0000:29:00.0        ?\n"
            " intel-nonuma     0   1 0000:9a:00.0        ?\n");
}

TEST(GpuRows, CompactFoldsHostsOfOneLayoutAndTheSameRows) {
  const std::string m = cpus_of(nv16, {14, 15});
  // Hosts #1 and #3 agree in layout and GPU, as do #2 and #5, which gives two groups of two. Host
  // #4 has the GPU of #1, but its CPU 0 lies on node 0 instead of 7, so it stands alone. The
  // groups print by first host, hence the ranks 0, 1 and 3.
  const report rep = gpu_job({
      {"nvidia-8gpu#1", {m}, {{"CUDA_VISIBLE_DEVICES", "0"}}},
      {"nvidia-8gpu#2", {m}, {{"CUDA_VISIBLE_DEVICES", "1"}}},  // another GPU
      {"nvidia-8gpu#3", {m}, {{"CUDA_VISIBLE_DEVICES", "0"}}},
      {"nvidia-8gpu#4", {cpus_of(nv16, {0})}, {{"CUDA_VISIBLE_DEVICES", "0"}}},  // another layout
      {"nvidia-8gpu#5", {m}, {{"CUDA_VISIBLE_DEVICES", "1"}}},
  });
  options opts;
  opts.compact = true;
  EXPECT_EQ(table_of(rep, opts),
            "\n"
            " host           rank gpu bus          gpu node cpu nodes adapters\n"
            " nvidia-8gpu#1     0   0 0000:07:00.0        7 7         mlx5_0\n"
            "  same GPUs on: nvidia-8gpu#3\n"
            " nvidia-8gpu#2     1   0 0000:0f:00.0        7 7         mlx5_0\n"
            "  same GPUs on: nvidia-8gpu#5\n"
            " nvidia-8gpu#4     3   0 0000:07:00.0        7 0         mlx5_0\n");
  // Without -compact every host has its rows.
  EXPECT_EQ(table_of(rep, options{}).find("same GPUs"), std::string::npos);
}

// GPUs hidden on purpose say by what; a list ended at an entry naming no
// GPU, or one of a runtime the host lacks, does not.
TEST(GpuRows, HiddenGpusSayWhichSetting) {
  // CPU 2 lies on node 1, the cpu node expected for all the nvidia-8gpu ranks below.
  const std::string m = cpus_of(nv16, {2});
  const report rep = gpu_job({
      {"nvidia-8gpu", {m}, {{"CUDA_VISIBLE_DEVICES", "-1"}}},
      {"nvidia-8gpu", {m}, {{"CUDA_VISIBLE_DEVICES", "NoDevFiles"}}},
      {"nvidia-8gpu", {m}, {{"CUDA_VISIBLE_DEVICES", "9"}}},
      {"nvidia-8gpu", {m}, {{"CUDA_VISIBLE_DEVICES", "-1,3"}, {"ROCR_VISIBLE_DEVICES", "-1"}}},
      {"amd-8gcd", {"1......."}, {{"ROCR_VISIBLE_DEVICES", "0"}, {"HIP_VISIBLE_DEVICES", "-1"}}},
      {"amd-8gcd", {"1......."}, {{"GPU_DEVICE_ORDINAL", "-1"}}},
  });
  // Rank 2 shows a plain "-" because its list ended at an unknown entry, which is not a hidden
  // setting. Rank 3 names only the CUDA variable, with its whole value "-1,3", although its ROCR
  // variable is -1 as well.
  EXPECT_EQ(table_of(rep, options{}),
            "\n"
            " host         rank gpu bus                                 gpu node cpu nodes adapters\n"
            " nvidia-8gpu     0 none (hidden by CUDA_VISIBLE_DEVICES=-1)         1\n"
            " nvidia-8gpu     1 none (hidden by CUDA_VISIBLE_DEVICES=NoDevFiles) 1\n"
            " nvidia-8gpu     2   -                                              1\n"
            " nvidia-8gpu     3 none (hidden by CUDA_VISIBLE_DEVICES=-1,3)       1\n"
            " amd-8gcd        4 none (hidden by HIP_VISIBLE_DEVICES=-1)          0\n"
            " amd-8gcd        5 none (hidden by GPU_DEVICE_ORDINAL=-1)           0\n");
}

TEST(GpuRows, CompactFoldsHostsHiddenAlike) {
  const std::string m = cpus_of(nv16, {14, 15});
  // All three hosts have the same CPUs and no visible GPU, so only hidden_by tells their rows
  // apart. If same_row left that field out, host #2 would fold into the group of #1 and its own
  // setting would be lost from the table.
  const report rep = gpu_job({
      {"nvidia-8gpu#1", {m}, {{"CUDA_VISIBLE_DEVICES", "-1"}}},
      {"nvidia-8gpu#2", {m}, {{"CUDA_VISIBLE_DEVICES", ""}}},  // hidden otherwise
      {"nvidia-8gpu#3", {m}, {{"CUDA_VISIBLE_DEVICES", "-1"}}},
  });
  options opts;
  opts.compact = true;
  EXPECT_EQ(table_of(rep, opts),
            "\n"
            " host           rank gpu bus                         gpu node cpu nodes adapters\n"
            " nvidia-8gpu#1     0 none (hidden by CUDA_VISIBLE_DEVICES=-1) 7\n"
            "  same GPUs on: nvidia-8gpu#3\n"
            " nvidia-8gpu#2     1 none (hidden by CUDA_VISIBLE_DEVICES=)   7\n");
}
