/* A hybrid program of busy threads for pinscope-run's sampling tests. Its
 * arguments:
 *   team=T      an OpenMP team of T threads, each busy for the run (none: 0)
 *   pool=P      a pool of P busy threads of a library of its own (busypool)
 *   poolcpu     the pool's threads bound to the first CPU of the process
 *   from=MS to=MS  the pool busy only in that window of the run
 *   ms=MS       the run's length (default 1500)
 *   mem=MIB     MIB MiB allocated and touched by the main thread before the run
 *   free        that memory freed again before MPI_Finalize
 *   nompi       no MPI at all
 *   walk=C,C... before the run the main thread is stepped by libwalk over
 *               those CPUs, busy walkms=MS (default 300) on each, and given
 *               its set back (walkstay: left on the last one)
 *   idle=N      N threads more that sleep for the run (started first)
 *   oldstart    the team started through the older pair of calls
 *               (GOMP_parallel_start, GOMP_parallel_end), its thread 0
 *               running the region itself
 * At its end each thread still there writes "task TID migrations N run NS"
 * (its /proc/self/task/TID/sched nr_migrations and schedstat time on a
 * CPU), the pool's threads as they stop, for the tests' oracles. */
#define _GNU_SOURCE
#include <dirent.h>
#include <mpi.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int busypool_start(int n, long from_ms, long to_ms, int cpu);
void busypool_stop(void);
void busy_tell(int tid);
int walk_over(const int *cpus, int n, long ms, int stay);
/* libgomp's older team start, as compilers before GCC 4.9 called it. */
void GOMP_parallel_start(void (*fn)(void *), void *data, unsigned num_threads);
void GOMP_parallel_end(void);

/* An idle thread: sleeps until the pipe it reads is closed. */
static void *sleep_on(void *data) {
  char c;
  while (read(*(const int *)data, &c, 1) < 0) {
  }
  return NULL;
}

/* The team's busy region: spins until the time *data (ms) is reached. */
static double now_ms(void);
static void spin_until(void *data) {
  const double end = *(const double *)data;
  volatile unsigned long n = 0;
  while (now_ms() < end) ++n;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  int team = 0, pool = 0, idle = 0, poolcpu = 0, use_mpi = 1, free_it = 0, oldstart = 0, walkstay = 0;
  long from = 0, to = -1, ms = 1500, mib = 0, walkms = 300;
  int walk[64], nwalk = 0;
  for (int i = 1; i < argc; ++i) {
    if (sscanf(argv[i], "team=%d", &team) == 1 || sscanf(argv[i], "pool=%d", &pool) == 1 ||
        sscanf(argv[i], "idle=%d", &idle) == 1 ||
        sscanf(argv[i], "from=%ld", &from) == 1 || sscanf(argv[i], "to=%ld", &to) == 1 ||
        sscanf(argv[i], "ms=%ld", &ms) == 1 || sscanf(argv[i], "mem=%ld", &mib) == 1 ||
        sscanf(argv[i], "walkms=%ld", &walkms) == 1)
      continue;
    if (strncmp(argv[i], "walk=", 5) == 0) {
      for (char *p = argv[i] + 5; *p && nwalk < 64;) {
        walk[nwalk++] = (int)strtol(p, &p, 10);
        if (*p == ',') ++p;
        else break;
      }
      continue;
    }
    if (strcmp(argv[i], "poolcpu") == 0) poolcpu = 1;
    else if (strcmp(argv[i], "free") == 0) free_it = 1;
    else if (strcmp(argv[i], "nompi") == 0) use_mpi = 0;
    else if (strcmp(argv[i], "oldstart") == 0) oldstart = 1;
    else if (strcmp(argv[i], "walkstay") == 0) walkstay = 1;
    else {
      fprintf(stderr, "busy: unknown argument %s\n", argv[i]);
      return 1;
    }
  }
  if (to < 0) to = ms;
  if (use_mpi) MPI_Init(&argc, &argv);
  char *memory = NULL;
  if (mib > 0) {
    memory = malloc((size_t)mib << 20);
    if (memory) memset(memory, 1, (size_t)mib << 20);
  }
  int first = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  int sleepers[2] = {-1, -1};
  pthread_t *idlers = idle > 0 ? calloc((size_t)idle, sizeof *idlers) : NULL;
  if (idle > 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 << 10);
    if (!idlers || pipe(sleepers) != 0) return 1;
    for (int i = 0; i < idle; ++i)
      if (pthread_create(&idlers[i], &attr, sleep_on, &sleepers[0]) != 0) {
        fprintf(stderr, "busy: idle thread %d not started\n", i);
        return 1;
      }
    pthread_attr_destroy(&attr);
  }
  if (nwalk > 0 && walk_over(walk, nwalk, walkms, walkstay) != nwalk) fprintf(stderr, "busy: a step of the walk failed\n");
  if (pool > 0 && busypool_start(pool, from, to, poolcpu ? first : -1) != 0) return 1;
  double end = now_ms() + (double)ms;
  if (team > 0 && oldstart) {
    GOMP_parallel_start(spin_until, &end, (unsigned)team);
    spin_until(&end);
    GOMP_parallel_end();
  } else if (team > 0) {
#pragma omp parallel num_threads(team)
    {
      volatile unsigned long n = 0;
      while (now_ms() < end) ++n;
    }
  } else {
    while (now_ms() < end) usleep(1000);
  }
  if (pool > 0) busypool_stop();
  if (idle > 0) {
    close(sleepers[1]);
    for (int i = 0; i < idle; ++i) pthread_join(idlers[i], NULL);
    close(sleepers[0]);
    free(idlers);
  }
  if (memory && free_it) {
    free(memory);
    memory = NULL;
  }
  DIR *d = opendir("/proc/self/task");
  if (d) {
    struct dirent *e;
    while ((e = readdir(d)))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') busy_tell(atoi(e->d_name));
    closedir(d);
  }
  if (use_mpi) MPI_Finalize();
  free(memory);
  return 0;
}
