/*
 * Checks the mapping from wait statuses and exec errors to endings, and forks a child to watch a
 * real death by signal, as end_as never returns.
 */
#include "runstatus.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A wait status as the kernel makes it.
int exited(int code) { return code << 8; }
// The signal sits in the low seven bits; the core flag, 0x80, stays clear.
int killed(int sig) { return sig; }

TEST(RunStatus, EndsAsTheProgramEnded) {
  const struct {
    int wait_status;
    bool strict_problem;
    int status, signal;
  } cases[] = {
      {exited(0), false, 0, 0},         {exited(3), false, 3, 0},
      {exited(0), true, 2, 0},          {exited(3), true, 3, 0},
      {exited(2), true, 2, 0},          {exited(255), false, 255, 0},
      {killed(SIGSEGV), false, 0, SIGSEGV}, {killed(SIGTERM), true, 0, SIGTERM},
  };
  for (const auto &c : cases) {
    // A hand-made status that is neither would test ending_of's fallback to 1 instead of the case
    // meant.
    ASSERT_TRUE(WIFEXITED(c.wait_status) || WIFSIGNALED(c.wait_status));
    const ending e = ending_of(c.wait_status, c.strict_problem);
    EXPECT_EQ(e.status, c.status) << c.wait_status << " " << c.strict_problem;
    EXPECT_EQ(e.signal, c.signal) << c.wait_status << " " << c.strict_problem;
  }
}

TEST(RunStatus, EndingBySignalRaisesItWithoutACore) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGQUIT, SIG_IGN);  // a handler or an ignore of its own is replaced
    // Does not return, so the child never reaches the parent's checks below.
    end_as({0, SIGQUIT});
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  // SIGQUIT's default action dumps core, so the flag could be set here were the core limit not 0.
  EXPECT_FALSE(WCOREDUMP(status));
}

TEST(RunStatus, ExecFailuresAsAShellGives) {
  EXPECT_EQ(exec_failure_status(ENOENT), 127);
  EXPECT_EQ(exec_failure_status(EACCES), 126);
  EXPECT_EQ(exec_failure_status(EISDIR), 126);
  EXPECT_EQ(exec_failure_status(ENOEXEC), 126);
  EXPECT_EQ(exec_failure_status(ENOTDIR), 126);
}

}  // namespace
