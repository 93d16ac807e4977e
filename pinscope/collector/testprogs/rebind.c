/* A library that binds its caller's thread to one CPU itself, as libraries
 * that pin their user's threads do. */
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
