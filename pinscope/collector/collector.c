/* pinscope's collector: preloaded into the program pinscope-run starts, it
 * notes what only the inside of a process sees (who started each thread,
 * who changed its CPU set, its OpenMP number) and tells pinscope-run over
 * the descriptor it inherited. It depends on glibc alone and finds every
 * function it wraps at run time; see doc/pinscope-run.md and, for the
 * protocol, frames.h. Its files, one concern each: real.c finds the
 * functions it wraps, shared.c decides whether it acts and sends the
 * sampler's messages, threads.c keeps the threads' records, affinity.c,
 * create.c, omp.c and mpi_calls.c wrap the calls it watches, frames.c
 * talks to pinscope-run, inside.c holds the pieces of what it tells (the
 * text, the names of libraries, the lists of changes), timing.c measures
 * its own time in the benchmarks' build. Here: the start and the end of
 * the process, and fork. */
#define _GNU_SOURCE
#include "frames.h"
#include "mpi_calls.h"
#include "omp.h"
#include "real.h"
#include "shared.h"
#include "threads.h"
#include "timing.h"

#include <execinfo.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

/* Every lock is held across fork (in this order, which no other path
 * nests otherwise), so that the child inherits none held by a thread it
 * has not. */
static void before_fork(void) {
  pthread_mutex_lock(&init_lock);
  pthread_mutex_lock(&resolve_lock);
  pthread_mutex_lock(&tell_lock);
  pthread_mutex_lock(&thr_lock);
}
static void after_fork_parent(void) {
  pthread_mutex_unlock(&thr_lock);
  pthread_mutex_unlock(&tell_lock);
  pthread_mutex_unlock(&resolve_lock);
  pthread_mutex_unlock(&init_lock);
}
/* A forked child keeps only the thread that forked, as its main thread,
 * and is not the process pinscope-run started. */
static void after_fork_child(void) {
  pthread_mutex_init(&thr_lock, NULL);
  pthread_mutex_init(&tell_lock, NULL);
  pthread_mutex_init(&resolve_lock, NULL);
  pthread_mutex_init(&init_lock, NULL);
  shared_forked();
  /* The list starts again: every slot is taken again from the first. */
  threads_forked();
  omp_forked();
  frames_forked();
  mpi_forked();
}

__attribute__((constructor)) static void collector_start(void) {
  TIME_BEGIN(t);
  if (!active()) return;
  pthread_mutex_lock(&thr_lock);
  thr_main();
  pthread_mutex_unlock(&thr_lock);
  /* backtrace loads its unwinder at the first call: here, not in a wrapper. */
  void *frame[2];
  backtrace(frame, 2);
  set_size();
  pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  TIME_ADD(start, t);
}

/* The one place where the end of the process is handled, from the
 * destructor: what is to be taken at the exit belongs here. A rank that
 * claimed at MPI_Init and never reached MPI_Finalize hands its side over
 * marked "exit" and closes; the process pinscope-run started, where no
 * one claimed at MPI_Init, claims now and hands over its own report. */
static void at_exit_path(void) {
  uint32_t n;
  const struct mpi_rank mpi = mpi_unfinished();
  if (private_here() && mpi.unfinished) {
    free(exchange("exit", mpi.kind, mpi.rank, mpi.size, &n));
  } else if (!claimed && started_pid == getpid() && claim("exit")) {
    char *record = exchange("exit", "none", 0, 1, &n);
    if (record && put_frame(private_fd, record, n) == 0) wait_done();
    free(record);
  }
  private_close();
}

__attribute__((destructor)) static void collector_end(void) {
  if (__atomic_load_n(&run_state, __ATOMIC_ACQUIRE) != RUN_ACTIVE || silent) return;
  at_exit_path();
#ifdef PINSCOPE_TIMING
  if (timing.pid == getpid()) timing_write();
#endif
}
