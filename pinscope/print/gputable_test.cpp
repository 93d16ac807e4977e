#include "gputable.h"

#include <gtest/gtest.h>

#include "testio.h"

namespace {

TEST(GpuTable, RowsWithAndWithoutGpu) {
  const std::vector<gpu_row> rows = {
      {"n001", 0, 0, "0000:c1:00.0", 3, {3}, {"mlx5_0", "hsn0"}},
      {"n001", 1, std::nullopt, "", -1, {0}, {}},
  };
  EXPECT_EQ(printed([&](std::FILE *out) { print_gpu_table(out, rows); }),
            " host  rank gpu bus          gpu node cpu nodes adapters\n"
            " n001     0   0 0000:c1:00.0        3 3         mlx5_0,hsn0\n"
            " n001     1   -                       0\n");
}

TEST(GpuTable, WideColumnsAndUnknownNode) {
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

TEST(GpuTable, NoGpuAnywhere) {
  const std::vector<gpu_row> rows = {{"vm", 0, std::nullopt, "", -1, {0}, {}}};
  EXPECT_EQ(printed([&](std::FILE *out) { print_gpu_table(out, rows); }),
            " host  rank gpu bus gpu node cpu nodes adapters\n"
            " vm       0   -              0\n");
}

}  // namespace
