/* A hybrid MPI+OpenMP program for the collector's tests. Its arguments say
 * what it does beyond one parallel region between MPI_Init_thread and
 * MPI_Finalize:
 *   nompi      calls no MPI function at all
 *   rebind     each OpenMP thread binds itself to one CPU through
 *              librebind (thread i to the i-th CPU it may use, modulo)
 *   walk       each OpenMP thread is stepped by librebind over each CPU
 *              it may use and given its set back
 *   pool       libpool starts a pool of its own beside the team
 *   exit       exits with status 3 before MPI_Finalize
 *   exit=R, abort=R, signal=R
 *              rank R alone ends before MPI_Finalize: exits with status
 *              3, calls MPI_Abort with 4, or is ended by SIGTERM; the
 *              other ranks go to MPI_Finalize with no barrier, so that
 *              nothing of the program's own waits for rank R
 *   system=CMD runs CMD through system() before the region
 *   errno      sets errno to ERANGE before its first region, whose
 *              thread 0 writes "errno N" with what it finds there
 *   oldstart   starts its only team through the older pair of calls
 *              (GOMP_parallel_start, GOMP_parallel_end) instead
 * Each OpenMP thread writes "omp N level L tid T" on standard output; then
 * a task reduction, a dynamic loop and sections (the other entries of a
 * team's start) write "sums 5050 5050 3". */
#define _GNU_SOURCE
#include <errno.h>
#include <mpi.h>
#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int rebind_to(int cpu);
int walk_cpus(void);
/* libgomp's older team start, as compilers before GCC 4.9 called it. */
void GOMP_parallel_start(void (*fn)(void *), void *data, unsigned num_threads);
void GOMP_parallel_end(void);

static void old_region(void *data) {
  (void)data;
#pragma omp critical
  printf("omp %d level %d tid %d\n", omp_get_thread_num(), omp_get_level(), gettid());
}
int pool_start(void);
void pool_stop(void);

/* The i-th CPU (modulo their count) the process may run on. */
static int nth_cpu(const cpu_set_t *allowed, int i) {
  int n = CPU_COUNT(allowed), k = i % n;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, allowed) && k-- == 0) return c;
  return 0;
}

int main(int argc, char **argv) {
  int use_mpi = 1, rebind = 0, walk = 0, pool = 0, early = 0, oldstart = 0, keep_errno = 0;
  int exit_rank = -1, abort_rank = -1, signal_rank = -1;
  const char *command = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "nompi") == 0) use_mpi = 0;
    else if (strcmp(argv[i], "rebind") == 0) rebind = 1;
    else if (strcmp(argv[i], "walk") == 0) walk = 1;
    else if (strcmp(argv[i], "pool") == 0) pool = 1;
    else if (strcmp(argv[i], "exit") == 0) early = 1;
    else if (strcmp(argv[i], "oldstart") == 0) oldstart = 1;
    else if (strcmp(argv[i], "errno") == 0) keep_errno = 1;
    else if (strncmp(argv[i], "exit=", 5) == 0) exit_rank = atoi(argv[i] + 5);
    else if (strncmp(argv[i], "abort=", 6) == 0) abort_rank = atoi(argv[i] + 6);
    else if (strncmp(argv[i], "signal=", 7) == 0) signal_rank = atoi(argv[i] + 7);
    else if (strncmp(argv[i], "system=", 7) == 0) command = argv[i] + 7;
  }
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (use_mpi) {
    int provided;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  }
  if (pool && pool_start() != 0) fprintf(stderr, "testprog: no pool\n");
  if (command && system(command) != 0) fprintf(stderr, "testprog: %s failed\n", command);
  if (oldstart) {
    GOMP_parallel_start(old_region, NULL, 0);
    old_region(NULL);
    GOMP_parallel_end();
    if (use_mpi) MPI_Finalize();
    return 0;
  }
  if (keep_errno) errno = ERANGE;
#pragma omp parallel
  {
    if (keep_errno && omp_get_thread_num() == 0) {
      const int seen = errno;
      printf("errno %d\n", seen);
    }
    if (rebind) rebind_to(nth_cpu(&allowed, omp_get_thread_num()));
    if (walk) walk_cpus();
#pragma omp critical
    printf("omp %d level %d tid %d\n", omp_get_thread_num(), omp_get_level(), gettid());
  }
  long tasks = 0, loop = 0;
  int sections = 0;
#pragma omp parallel reduction(task, + : tasks)
  {
#pragma omp single
    for (int i = 1; i <= 100; ++i) {
#pragma omp task in_reduction(+ : tasks)
      tasks += i;
    }
  }
#pragma omp parallel for schedule(dynamic) reduction(+ : loop)
  for (int i = 1; i <= 100; ++i) loop += i;
#pragma omp parallel sections reduction(+ : sections)
  {
#pragma omp section
    sections += 1;
#pragma omp section
    sections += 2;
  }
  printf("sums %ld %ld %d\n", tasks, loop, sections);
  fflush(stdout);
  if (early) exit(3);
  if (use_mpi) {
    int rank;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == exit_rank) exit(3);
    if (rank == abort_rank) MPI_Abort(MPI_COMM_WORLD, 4);
    if (rank == signal_rank) raise(SIGTERM);
    if (exit_rank < 0 && abort_rank < 0 && signal_rank < 0) MPI_Barrier(MPI_COMM_WORLD);
    MPI_Finalize();
  }
  if (pool) pool_stop();
  return 0;
}
