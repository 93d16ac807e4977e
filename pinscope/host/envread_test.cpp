/*
 * Exercises the environment readers on real variables and on files in a temporary folder, with
 * environ texts parsed straight from strings. The tests change this process's own environment, so
 * they unset or restore what they touch.
 */
#include "envread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

TEST(ReadGpuEnv, SetEmptyAndUnsetVariables) {
  setenv("CUDA_VISIBLE_DEVICES", "1,0", 1);
  setenv("ZE_AFFINITY_MASK", "", 1);
  unsetenv("ROCR_VISIBLE_DEVICES");
  const gpu_env env = read_gpu_env();
  unsetenv("CUDA_VISIBLE_DEVICES");
  unsetenv("ZE_AFFINITY_MASK");
  // A variable set to nothing must stay distinct from one that is not set: an empty string against
  // nullopt.
  EXPECT_EQ(env.cuda_visible_devices, "1,0");
  EXPECT_EQ(env.ze_affinity_mask, "");
  EXPECT_EQ(env.rocr_visible_devices, std::nullopt);
}

TEST(EnvironVars, Cases) {
  using vars = std::map<std::string, std::string>;
  // The texts hold NULs, so each is built with an explicit length; without it the string would end
  // at the first NUL.
  const struct {
    const char *what;
    std::string text;
    vars want;
  } cases[] = {
      {"entries", std::string("A=1\0B=x y\0", 10), {{"A", "1"}, {"B", "x y"}}},
      {"the last without its NUL", std::string("A=1\0B=2", 7), {{"A", "1"}, {"B", "2"}}},
      {"an empty value, a value with =", std::string("A=\0B=c=d\0", 9), {{"A", ""}, {"B", "c=d"}}},
      {"entries without a name or =", std::string("junk\0=v\0\0A=1\0", 13), {{"A", "1"}}},
      {"a name twice: the first", std::string("A=1\0A=2\0", 8), {{"A", "1"}}},
      {"none", "", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(environ_vars(c.text), c.want) << c.what;
}

TEST(ReadProcessEnviron, AFileOrWhyNot) {
  char dir[] = "/tmp/environ_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string proc = dir;
  ASSERT_EQ(mkdir((proc + "/42").c_str(), 0700), 0);
  {
    // The inner block closes the stream, so the text is in the file before it is read back.
    std::ofstream f(proc + "/42/environ", std::ios::binary);
    // The 29 bytes take in the literal's own closing NUL, an empty entry that is dropped, so two
    // variables remain.
    f << std::string("OMP_NUM_THREADS=3\0PATH=/bin\0", 29);
  }
  const process_environ got = read_process_environ(42, proc);
  ASSERT_TRUE(got.vars);
  EXPECT_EQ(got.vars->at("OMP_NUM_THREADS"), "3");
  EXPECT_EQ(got.vars->size(), 2u);
  const process_environ gone = read_process_environ(43, proc);
  EXPECT_FALSE(gone.vars);
  EXPECT_EQ(gone.error, std::strerror(ENOENT));
  std::remove((proc + "/42/environ").c_str());
  rmdir((proc + "/42").c_str());
  rmdir(dir);
}

TEST(LauncherRank, RankAndSizeFromTheLauncherVariables) {
  const char *names[] = {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "SLURM_PROCID",
                         "OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "SLURM_NTASKS"};
  // Values are copied, since unsetenv and setenv may invalidate what getenv returned. Clearing all
  // six keeps a launcher that started the test from deciding the results.
  std::string saved[6];
  bool had[6];
  for (int i = 0; i < 6; ++i) {
    const char *v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
    unsetenv(names[i]);
  }
  EXPECT_EQ(launcher_rank(), 0);
  EXPECT_EQ(launcher_size(), 1);
  setenv("SLURM_PROCID", "5", 1);
  // PMI_RANK comes before SLURM_PROCID in the search, so this shows that a bad value falls through
  // to the next name.
  setenv("PMI_RANK", "x", 1);  // not a number: passed over
  setenv("SLURM_NTASKS", "8", 1);
  EXPECT_EQ(launcher_rank(), 5);
  EXPECT_EQ(launcher_size(), 8);
  setenv("OMPI_COMM_WORLD_RANK", "3", 1);
  EXPECT_EQ(launcher_rank(), 3);
  for (int i = 0; i < 6; ++i) {
    // had tells a variable that was empty from one that was absent, which saved alone can't.
    if (had[i])
      setenv(names[i], saved[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}
