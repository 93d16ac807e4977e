/* A program without MPI or OpenMP for pinscope-run's job tests. It writes
 * each argument on a line of its own, then PLAIN_VAR's value ("unset" when
 * unset), then copies its standard input to its standard output, and ends
 * as its arguments say:
 *   noinput    leaves its standard input unread (Hydra gives ranks other
 *              than 0 a pipe that stays open until the job ends)
 *   status=N   exits with status N (the default 0)
 *   signal=N   raises signal N with its default action
 *   usr1=S     counts SIGUSR1 for S seconds, having written "ready" to the
 *              file READY (the next argument), then writes "usr1 COUNT" */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t usr1;
static void on_usr1(int s) {
  (void)s;
  ++usr1;
}

int main(int argc, char **argv) {
  int status = 0, sig = 0, seconds = 0, input = 1;
  const char *ready = NULL;
  for (int i = 1; i < argc; ++i) {
    printf("arg %s\n", argv[i]);
    if (strcmp(argv[i], "noinput") == 0) input = 0;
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
    signal(SIGUSR1, on_usr1);
    FILE *f = fopen(ready, "w");
    if (f) {
      fputs("ready\n", f);
      fclose(f);
    }
    struct timespec end, now;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    do {
      usleep(10000);
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec < end.tv_nsec));
    printf("usr1 %d\n", (int)usr1);
  }
  fflush(stdout);
  if (sig) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}
