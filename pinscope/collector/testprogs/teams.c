/* A program of several OpenMP teams at once, for pinscope-run's job tests:
 * between MPI_Init_thread and MPI_Finalize its main thread starts two
 * threads of its own, one after the other, and each of them starts an
 * OpenMP team of two threads; the four threads meet at a barrier inside
 * their regions, so that both teams run at the same time. With "bind",
 * thread N of the team of the K-th thread binds itself to the (2K+N)-th
 * CPU the process may use (modulo their count). Each OpenMP thread writes
 * "team K thread N cpus LIST" on standard output (LIST its own set, after
 * the binding). */
#define _GNU_SOURCE
#include <mpi.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

static pthread_barrier_t all_four;
static cpu_set_t allowed;
static int bind;

/* The i-th CPU (modulo their count) the process may run on. */
static int nth_cpu(int i) {
  int n = CPU_COUNT(&allowed), k = i % n;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed) && k-- == 0) return c;
  return 0;
}

/* The set of the calling thread as a CPU list. */
static void own_cpus(char *text, size_t size) {
  cpu_set_t set;
  size_t n = 0;
  text[0] = '\0';
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE && n + 8 < size; ++c)
    if (CPU_ISSET(c, &set)) n += (size_t)snprintf(text + n, size - n, n ? ",%d" : "%d", c);
}

static void *team(void *arg) {
  const int k = (int)(long)arg;
#pragma omp parallel num_threads(2)
  {
    const int n = omp_get_thread_num();
    if (bind) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(nth_cpu(2 * k + n), &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    /* Both teams at once; a smaller team than asked for would wait forever. */
    if (omp_get_num_threads() == 2) pthread_barrier_wait(&all_four);
    char cpus[4096];
    own_cpus(cpus, sizeof cpus);
#pragma omp critical
    printf("team %d thread %d cpus %s\n", k, n, cpus);
  }
  return NULL;
}

int main(int argc, char **argv) {
  int provided;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "bind") == 0) bind = 1;
  sched_getaffinity(0, sizeof allowed, &allowed);
  pthread_barrier_init(&all_four, NULL, 4);
  pthread_t threads[2];
  for (long k = 0; k < 2; ++k) pthread_create(&threads[k], NULL, team, (void *)k);
  for (int k = 0; k < 2; ++k) pthread_join(threads[k], NULL);
  fflush(stdout);
  MPI_Finalize();
  return 0;
}
