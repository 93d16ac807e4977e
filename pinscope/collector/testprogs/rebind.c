/* A library that binds its caller's thread to one CPU itself, as libraries
 * that pin their user's threads do, or steps it over CPUs and puts its set
 * back, as libraries that probe the machine do. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>

/* Binds the calling thread to CPU cpu; pthread_setaffinity_np's status. */
int rebind_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

/* Steps the calling thread over each CPU it may use, one at a time, then
 * gives it back the set it had; the number of steps made. */
int walk_cpus(void) {
  cpu_set_t start, one;
  if (pthread_getaffinity_np(pthread_self(), sizeof start, &start) != 0) return 0;
  int steps = 0;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &start)) {
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) ++steps;
    }
  pthread_setaffinity_np(pthread_self(), sizeof start, &start);
  return steps;
}
