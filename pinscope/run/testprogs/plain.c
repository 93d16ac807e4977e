/* A program without MPI or OpenMP for pinscope-run's job tests. It writes
 * each argument on a line of its own, then PLAIN_VAR's value ("unset" when
 * unset), then copies its standard input to its standard output, and ends
 * as its arguments say:
 *   noinput    leaves its standard input unread (Hydra gives ranks other
 *              than 0 a pipe that stays open until the job ends)
 *   status=N   exits with status N (the default 0)
 *   signal=N   raises signal N with its default action
 *   usr1=S     counts SIGUSR1 for S seconds, having written "ready" to the
 *              file READY (the next argument), then writes "usr1 COUNT";
 *              each one counted adds a line "signal" to READY as it comes
 *              (there even when the program is killed before its end)
 *   count=N    counts signal N in place of SIGUSR1
 *   own-group  puts itself in a process group of its own first
 *   kill0      once ready, a child of its own sends the counted signal to
 *              the program's process group (kill(0, N)) and exits
 *   start      writes, first, the signals ignored ("ignored N..."), those
 *              blocked ("blocked N...") and the open descriptors but the
 *              standard three ("fds N...") it started with, and
 *              PINSCOPE_RUN_FD ("run_fd N", "run_fd unset") */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t usr1;
static int log_fd = -1;
static void on_usr1(int s) {
  (void)s;
  ++usr1;
  if (log_fd >= 0) (void)!write(log_fd, "signal\n", 7);
}

/* The "start" lines. */
static void print_start(void) {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, NULL, &mask);
  printf("ignored");
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa;
    if (sigaction(s, NULL, &sa) == 0 && sa.sa_handler == SIG_IGN) printf(" %d", s);
  }
  printf("\nblocked");
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&mask, s) == 1) printf(" %d", s);
  printf("\nfds");
  DIR *d = opendir("/proc/self/fd");
  struct dirent *e;
  while (d && (e = readdir(d)) != NULL) {
    const int fd = atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d)) printf(" %d", fd);
  }
  if (d) closedir(d);
  const char *run_fd = getenv("PINSCOPE_RUN_FD");
  printf("\nrun_fd %s\n", run_fd ? run_fd : "unset");
}

int main(int argc, char **argv) {
  int status = 0, sig = 0, seconds = 0, input = 1, counted = SIGUSR1, kill0 = 0;
  const char *ready = NULL;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "start") == 0) print_start();
  for (int i = 1; i < argc; ++i) {
    printf("arg %s\n", argv[i]);
    if (strcmp(argv[i], "noinput") == 0) input = 0;
    if (strncmp(argv[i], "count=", 6) == 0) counted = atoi(argv[i] + 6);
    if (strcmp(argv[i], "own-group") == 0) setpgid(0, 0);
    if (strcmp(argv[i], "kill0") == 0) kill0 = 1;
    if (strncmp(argv[i], "status=", 7) == 0) status = atoi(argv[i] + 7);
    if (strncmp(argv[i], "signal=", 7) == 0) sig = atoi(argv[i] + 7);
    if (strncmp(argv[i], "usr1=", 5) == 0 && i + 1 < argc) {
      seconds = atoi(argv[i] + 5);
      ready = argv[i + 1];
    }
  }
  const char *var = getenv("PLAIN_VAR");
  printf("var %s\n", var ? var : "unset");
  char buf[4096];
  size_t n;
  fflush(stdout);
  if (input && !isatty(0))
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) fwrite(buf, 1, n, stdout);
  if (ready) {
    signal(counted, on_usr1);
    log_fd = open(ready, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd >= 0) (void)!write(log_fd, "ready\n", 6);
    if (kill0) {
      const pid_t helper = fork();
      if (helper == 0) {
        signal(counted, SIG_IGN); /* the helper is in the group too: not counted */
        kill(0, counted);
        _exit(0);
      }
      if (helper > 0) waitpid(helper, NULL, 0);
    }
    struct timespec end, now;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    do {
      usleep(10000);
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec < end.tv_nsec));
    printf("usr1 %d\n", (int)usr1);
    if (log_fd >= 0) close(log_fd);
  }
  fflush(stdout);
  if (sig) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}
