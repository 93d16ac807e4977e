/* A library's pool of busy threads, started beside the program's OpenMP
 * team: each spins from from_ms to to_ms after the pool's start (sleeping
 * before and after) until busypool_stop, when each tells the program's
 * oracle line (busy_tell). Bound where the program asks. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_POOL 64

static pthread_t pool[MAX_POOL];
static int pool_size;
static volatile int stopping;
static long busy_from, busy_to;
static struct timespec started;

static long since_start_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
}

/* Writes the oracle line of thread tid of this process. */
void busy_tell(int tid) {
  char path[96], line[256];
  long long migrations = -1, run = -1;
  snprintf(path, sizeof path, "/proc/self/task/%d/sched", tid);
  FILE *f = fopen(path, "r");
  if (f) {
    while (fgets(line, sizeof line, f))
      if (strncmp(line, "se.nr_migrations", 16) == 0) sscanf(strchr(line, ':') + 1, "%lld", &migrations);
    fclose(f);
  }
  snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
  f = fopen(path, "r");
  if (f) {
    if (fscanf(f, "%lld", &run) != 1) run = -1;
    fclose(f);
  }
  printf("task %d migrations %lld run %lld\n", tid, migrations, run);
  fflush(stdout);
}

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;

/* Sleeps until the window, spins through it, then waits for the stop:
 * no wake-ups outside the window, which on a crowded CPU would each wait
 * for it and so want it. */
static void *spin(void *arg) {
  long t = since_start_ms();
  if (t < busy_from) usleep((useconds_t)(busy_from - t) * 1000);
  volatile unsigned long n = 0;
  while (!stopping && since_start_ms() < busy_to) ++n;
  pthread_mutex_lock(&lock);
  while (!stopping) pthread_cond_wait(&wake, &lock);
  pthread_mutex_unlock(&lock);
  busy_tell(gettid());
  return arg;
}

/* Starts n threads (at most 64) busy from from_ms to to_ms; with cpu >= 0
 * each bound to that CPU alone. 0, or pthread_create's error. */
int busypool_start(int n, long from_ms, long to_ms, int cpu) {
  clock_gettime(CLOCK_MONOTONIC, &started);
  busy_from = from_ms;
  busy_to = to_ms;
  for (pool_size = 0; pool_size < n && pool_size < MAX_POOL; ++pool_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    }
    int r = pthread_create(&pool[pool_size], &attr, spin, NULL);
    pthread_attr_destroy(&attr);
    if (r != 0) return r;
  }
  return 0;
}

/* Ends the pool's threads. */
void busypool_stop(void) {
  pthread_mutex_lock(&lock);
  stopping = 1;
  pthread_cond_broadcast(&wake);
  pthread_mutex_unlock(&lock);
  for (int i = 0; i < pool_size; ++i) pthread_join(pool[i], NULL);
}
