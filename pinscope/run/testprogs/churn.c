/* An MPI program for pinscope-run's job tests that starts and joins many
 * short threads. Each rank writes "rank R threads N sum S" (S: the sum of
 * what its threads computed, the same on every run) and ends with status 0.
 * Its arguments:
 *   threads=N  threads started and joined in all (the default 1000)
 *   at=K       threads alive at once, started and joined K at a time (1)
 *   bind=K     every K-th thread binds itself to one CPU of the
 *              process's set (its last): a change of CPU set that lasts
 *              to the thread's end (0: none does)
 *   time       writes "finalize_ms T" on standard error: how long
 *              MPI_Finalize took, and "vmhwm_kib K": its own peak of
 *              resident memory then */
#define _GNU_SOURCE
#include <mpi.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct job {
  long n;
  int bind;
  int cpu;
  long result;
};

static void *work(void *p) {
  struct job *j = p;
  if (j->bind && j->cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(j->cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  long s = 0;
  for (long i = 0; i <= j->n % 100; ++i) s += i * (j->n % 7 + 1);
  j->result = s;
  return NULL;
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  long threads = 1000, at = 1, bind = 0;
  int timed = 0;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "threads=", 8) == 0) threads = atol(argv[i] + 8);
    else if (strncmp(argv[i], "at=", 3) == 0) at = atol(argv[i] + 3);
    else if (strncmp(argv[i], "bind=", 5) == 0) bind = atol(argv[i] + 5);
    else if (strcmp(argv[i], "time") == 0) timed = 1;
    else {
      fprintf(stderr, "churn: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (at < 1) at = 1;
  MPI_Init(&argc, &argv);
  int rank;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  cpu_set_t set;
  int last = -1;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) last = c;
  pthread_t *tids = calloc((size_t)at, sizeof *tids);
  struct job *jobs = calloc((size_t)at, sizeof *jobs);
  long sum = 0;
  for (long done = 0; done < threads;) {
    long k = threads - done < at ? threads - done : at;
    for (long i = 0; i < k; ++i) {
      jobs[i] = (struct job){done + i, bind > 0 && (done + i) % bind == bind - 1, last, 0};
      if (pthread_create(&tids[i], NULL, work, &jobs[i]) != 0) {
        fprintf(stderr, "churn: pthread_create failed\n");
        return 3;
      }
    }
    for (long i = 0; i < k; ++i) {
      pthread_join(tids[i], NULL);
      sum += jobs[i].result;
    }
    done += k;
  }
  printf("rank %d threads %ld sum %ld\n", rank, threads, sum);
  fflush(stdout);
  const double t0 = now_ms();
  MPI_Finalize();
  if (timed) {
    const double took = now_ms() - t0;
    char line[256];
    long hwm = -1;
    FILE *f = fopen("/proc/self/status", "r");
    while (f && fgets(line, sizeof line, f))
      if (strncmp(line, "VmHWM:", 6) == 0) hwm = atol(line + 6);
    if (f) fclose(f);
    fprintf(stderr, "finalize_ms %.1f\nvmhwm_kib %ld\n", took, hwm);
  }
  free(tids);
  free(jobs);
  return 0;
}
