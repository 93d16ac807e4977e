/*
 * Works out the exit status or signal to end with, then ends the process so that its parent's
 * waitpid reports just that.
 */
#include "runstatus.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int exec_failure_status(int error) { return error == ENOENT ? 127 : 126; }

ending ending_of(int wait_status, bool strict_problem) {
  if (WIFSIGNALED(wait_status)) return {0, WTERMSIG(wait_status)};
  // Neither exited nor killed counts as failure 1.
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
  return {status == 0 && strict_problem ? 2 : status, 0};
}

void end_as(const ending &e) {
  if (e.signal == 0) std::exit(e.status);
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(e.signal, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, e.signal);
  // While blocked, the signal would stay pending and raise would return.
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(e.signal);
  _exit(128 + e.signal);
}
