#include "envread.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ReadGpuEnv, SetEmptyAndUnsetVariables) {
  setenv("CUDA_VISIBLE_DEVICES", "1,0", 1);
  setenv("ZE_AFFINITY_MASK", "", 1);
  unsetenv("ROCR_VISIBLE_DEVICES");
  const gpu_env env = read_gpu_env();
  unsetenv("CUDA_VISIBLE_DEVICES");
  unsetenv("ZE_AFFINITY_MASK");
  EXPECT_EQ(env.cuda_visible_devices, "1,0");
  EXPECT_EQ(env.ze_affinity_mask, "");
  EXPECT_EQ(env.rocr_visible_devices, std::nullopt);
}
