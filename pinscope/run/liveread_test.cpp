#include "liveread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>

#include "affinity.h"
#include "gpuenv.h"

namespace {

// A thread id no kernel gives (above the largest pid_max): the thread of a
// host of 2048 CPUs, whose kernel refuses a set smaller than its own (as
// Linux does) and which may run on CPUs 5 and 1500.
constexpr pid_t big_host_thread = 0x3ffffff0;

}  // namespace

// This test program's sched_getaffinity: the C library's for every other
// id (what its wrapper does around the system call), the big host's for
// big_host_thread.
extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set) {
  if (pid == big_host_thread) {
    if (size < 2048 / 8) {
      errno = EINVAL;
      return -1;
    }
    std::memset(set, 0, size);
    CPU_SET_S(5, size, set);
    CPU_SET_S(1500, size, set);
    return 0;
  }
  const long copied = syscall(SYS_sched_getaffinity, pid, size, set);
  if (copied < 0) return -1;
  std::memset(reinterpret_cast<char *>(set) + copied, 0, size - static_cast<std::size_t>(copied));
  return 0;
}

namespace {

TEST(RunLiveRead, ReadsAThreadOfALiveProcess) {
  const int tid = static_cast<int>(gettid());
  const std::vector<outside_thread> got = read_threads(getpid(), {tid, 0x3fffffff});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].cpus);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(static_cast<int>(got[0].cpus->size()), CPU_COUNT(&set));
  for (int c : *got[0].cpus) EXPECT_TRUE(CPU_ISSET(c, &set)) << c;
  EXPECT_GE(got[0].last_cpu, 0);
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(got[0].name, name);
  // A thread that is not there.
  EXPECT_FALSE(got[1].cpus);
  EXPECT_EQ(got[1].last_cpu, -1);
  EXPECT_EQ(got[1].name, "");
  EXPECT_EQ(own_cpus(), *got[0].cpus);
}

// On a host of more CPUs than a cpu_set_t holds a thread's set is read
// whole, and as pinscope's own reader reads it.
TEST(RunLiveRead, ReadsASetOfAHostLargerThanACpuSet) {
  const std::vector<outside_thread> got = read_threads(getpid(), {big_host_thread});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].cpus) << "the set was not read";
  EXPECT_EQ(*got[0].cpus, (std::vector<int>{5, 1500}));
  const std::optional<cpubits> same = read_affinity(big_host_thread);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->count(), 2u);
  EXPECT_TRUE((*same)[1500]);
}

}  // namespace

namespace {

// The env part reads the variables of the process it is given, which a
// run.sh between may have set, not pinscope-run's own; of a process it
// cannot read, pinscope-run's own.
TEST(RunLiveRead, EnvIsTheProcesssOwn) {
  setenv("OMP_NUM_THREADS", "1", 1);
  unsetenv("OMP_PLACES");
  setenv("OMP_PROC_BIND", "false", 1);
  setenv("CUDA_VISIBLE_DEVICES", "0", 1);
  // A shell started with other values, that says it runs (its environ
  // is empty until its new program has started) and waits on its input.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char sh[] = "/bin/sh", c[] = "-c", script[] = "echo up; read line";
  char *argv[] = {sh, c, script, nullptr};
  char v1[] = "OMP_NUM_THREADS=7", v2[] = "OMP_PLACES={0},{1}", v3[] = "CUDA_VISIBLE_DEVICES=1,0";
  char *envp[] = {v1, v2, v3, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, sh, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  ASSERT_EQ(spawned, 0);
  char up[3] = {};
  EXPECT_EQ(read(out[0], up, sizeof up), 3);
  close(out[0]);
  const nlohmann::json env = read_env(child);
  close(in[1]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(env["omp_num_threads"], "7");
  EXPECT_EQ(env["omp_places"], "{0},{1}");
  EXPECT_TRUE(env["omp_proc_bind"].is_null()) << env["omp_proc_bind"];
  EXPECT_EQ(env["gpu_variables"], gpu_env_to_wire(gpu_env_of([&](const char *name) -> const char * {
              return std::string(name) == "CUDA_VISIBLE_DEVICES" ? "1,0" : nullptr;
            })));

  // A process that is not there: pinscope-run's own, with a line saying so.
  testing::internal::CaptureStderr();
  const nlohmann::json own = read_env(0x3fffffff);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(own["omp_num_threads"], "1");
  EXPECT_EQ(own["omp_proc_bind"], "false");
  EXPECT_NE(said.find("pinscope-run: the environment of process 1073741823 cannot be read ("),
            std::string::npos)
      << said;
  unsetenv("OMP_NUM_THREADS");
  unsetenv("OMP_PROC_BIND");
  unsetenv("CUDA_VISIBLE_DEVICES");
}

}  // namespace

namespace {

// A child that has ended but is not reaped is a zombie: it no longer
// lives on, yet it is still this process's descendant.
TEST(RunLiveRead, TellsALiveProcessFromAZombieAndItsAncestry) {
  EXPECT_TRUE(lives_on(getpid()));
  EXPECT_FALSE(lives_on(0x3fffffff));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(lives_on(child));
  EXPECT_TRUE(descends_from(child, getpid()));
  EXPECT_FALSE(descends_from(getpid(), child));
  EXPECT_FALSE(is_step_daemon(getpid()));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(descends_from(child, getpid()));  // gone
}

}  // namespace
