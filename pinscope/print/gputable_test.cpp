/*
 * Checks the GPU table by comparing its whole printed text with literal lines, so alignment,
 * column widths and the absence of trailing blanks are all tested at once. The cases cover
 * ordinary rows, columns wider than their titles, ranks whose GPUs were hidden, and a table with
 * no GPU.
 */
#include "gputable.h"

#include <gtest/gtest.h>

#include "testio.h"

namespace {

TEST(GpuTable, RowsWithAndWithoutGpu) {
  const std::vector<gpu_row> rows = {
      {"n001", 0, 0, "0000:c1:00.0", 3, {3}, {"mlx5_0", "hsn0"}},
      {"n001", 1, std::nullopt, "", -1, {0}, {}},
  };
  // The second row's gpu_node is -1 too, yet its cell is blank: "?" appears only for a row that
  // has a GPU.
  EXPECT_EQ(printed([&](std::FILE *out) { print_gpu_table(out, rows); }),
            " host  rank gpu bus          gpu node cpu nodes adapters\n"
            " n001     0   0 0000:c1:00.0        3 3         mlx5_0,hsn0\n"
            " n001     1   -                       0\n");
}

TEST(GpuTable, WideColumnsAndUnknownNode) {
  // Five-digit ranks outgrow the 4 of "rank", and the 12 characters of the node list outgrow "cpu
  // nodes". The last row has neither CPU nodes nor adapters, so its line must end at the GPU's
  // node.
  const std::vector<gpu_row> rows = {
      {"gpu-node-17", 12345, 1, "0000:29:00.0", -1, {0, 2, 4, 6, 8, 10}, {}},
      {"gpu-node-17", 12345, 10, "0000:9a:00.0", 2, {0, 2, 4, 6, 8, 10}, {"eth0"}},
      {"n2", 3, 0, "0000:07:00.0", 7, {}, {}},
  };
  EXPECT_EQ(printed([&](std::FILE *out) { print_gpu_table(out, rows); }),
            " host          rank gpu bus          gpu node cpu nodes    adapters\n"
            " gpu-node-17  12345   1 0000:29:00.0        ? 0,2,4,6,8,10\n"
            " gpu-node-17  12345  10 0000:9a:00.0        2 0,2,4,6,8,10 eth0\n"
            " n2               3   0 0000:07:00.0        7\n");
}

TEST(GpuTable, HiddenGpusSpanTheirCellsAndWidenTheBusColumn) {
  // Rank 2 has no GPU and no hidden_by, so it falls back to "-" amid the spanning cells.
  const std::vector<gpu_row> rows = {
      {"n001", 0, 0, "0000:c1:00.0", 3, {3}, {"hsn0"}},
      {"n001", 1, std::nullopt, "", -1, {0}, {}, {"CUDA_VISIBLE_DEVICES=-1"}},
      {"n001", 2, std::nullopt, "", -1, {1}, {}},
      {"n001", 3, std::nullopt, "", -1, {2}, {}, {"CUDA_VISIBLE_DEVICES=", "ZE_AFFINITY_MASK="}},
  };
  // The longest hidden cell has 57 characters, which makes the bus column 57 - 13 = 44 wide; the
  // 40 characters of rank 1's cell are padded to match.
  EXPECT_EQ(printed([&](std::FILE *out) { print_gpu_table(out, rows); }),
            " host  rank gpu bus                                          gpu node cpu nodes adapters\n"
            " n001     0   0 0000:c1:00.0                                        3 3         hsn0\n"
            " n001     1 none (hidden by CUDA_VISIBLE_DEVICES=-1)                  0\n"
            " n001     2   -                                                       1\n"
            " n001     3 none (hidden by CUDA_VISIBLE_DEVICES=, ZE_AFFINITY_MASK=) 2\n");
  // A cell that fits the columns as they are leaves them so.
  const std::vector<gpu_row> narrow = {
      {"n", 0, 0, "0000:0000:c1:00.0000000000000", 3, {3}, {}},
      {"n", 1, std::nullopt, "", -1, {0}, {}, {"HIP_VISIBLE_DEVICES=-1"}},
  };
  // The hidden cell's 39 characters need a bus width of only 26, less than the bus id already
  // takes.
  EXPECT_EQ(printed([&](std::FILE *out) { print_gpu_table(out, narrow); }),
            " host  rank gpu bus                           gpu node cpu nodes adapters\n"
            " n        0   0 0000:0000:c1:00.0000000000000        3 3\n"
            " n        1 none (hidden by HIP_VISIBLE_DEVICES=-1)    0\n");
}

TEST(GpuTable, NoGpuAnywhere) {
  const std::vector<gpu_row> rows = {{"vm", 0, std::nullopt, "", -1, {0}, {}}};
  // With no bus id to measure, the bus column stays at the 3 of its title.
  EXPECT_EQ(printed([&](std::FILE *out) { print_gpu_table(out, rows); }),
            " host  rank gpu bus gpu node cpu nodes adapters\n"
            " vm       0   -              0\n");
}

}  // namespace
