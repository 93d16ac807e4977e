/* A library that probes the machine as some do: it steps the calling
 * thread over CPUs one at a time, busy on each for a while, and then gives
 * the thread back the set it had (or, asked to, leaves it on the last). */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Steps the caller over the n CPUs of cpus, busy for ms on each, then puts
 * its set back unless stay; the number of steps that took. */
int walk_over(const int *cpus, int n, long ms, int stay) {
  cpu_set_t start, one;
  if (pthread_getaffinity_np(pthread_self(), sizeof start, &start) != 0) return 0;
  int steps = 0;
  for (int i = 0; i < n; ++i) {
    CPU_ZERO(&one);
    CPU_SET(cpus[i], &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) continue;
    ++steps;
    const double end = now_ms() + (double)ms;
    volatile unsigned long spin = 0;
    while (now_ms() < end) ++spin;
  }
  if (!stay) pthread_setaffinity_np(pthread_self(), sizeof start, &start);
  return steps;
}
