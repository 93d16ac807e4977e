/* The wrapped pthread_create: each thread the program starts gets its
 * record, with its start chain and start set, before it runs; its end
 * gives the record's slot back. */
#define _GNU_SOURCE
#include "attributes.h"
#include "real.h"
#include "shared.h"
#include "threads.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

REAL_FUNCTION(real_pthread_create, "pthread_create")

struct start {
  void *(*fn)(void *);
  void *arg;
  struct thr *t;
};

static void note_end(void *p) {
  struct thr *t = p;
  pthread_mutex_lock(&thr_lock);
  t->ended = 1;
  thr_retire(t);
  pthread_mutex_unlock(&thr_lock);
  my_thr = NULL;
}

static void *thread_start(void *p) {
  struct start s = *(struct start *)p;
  free(p);
  pthread_mutex_lock(&thr_lock);
  s.t->tid = gettid();
  s.t->self = pthread_self();
  s.t->has_self = 1;
  pthread_mutex_unlock(&thr_lock);
  my_thr = s.t;
  void *r;
  pthread_cleanup_push(note_end, s.t);
  r = s.fn(s.arg);
  pthread_cleanup_pop(1);
  return r;
}

API int pthread_create(pthread_t *th, const pthread_attr_t *attr, void *(*fn)(void *),
                       void *arg) {
  typedef int (*fn_t)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  fn_t real = (fn_t)real_of(&real_pthread_create, CALLER);
  if (!real) return EAGAIN;
  if (!active()) return real(th, attr, fn, arg);
  size_t len, s = set_size();
  char *chain = chain_now(&len);
  unsigned char *start = malloc(s), given[s];
  struct start *st = malloc(sizeof *st);
  int bound = attr && pthread_attr_getaffinity_np(attr, s, (cpu_set_t *)given) == 0 &&
              !cpus_all(given, s);
  if (start && tid_cpus(0, start) != 0) {
    free(start);
    start = NULL;
  }
  struct thr *t = NULL;
  if (chain && st) {
    pthread_mutex_lock(&thr_lock);
    thr_main();
    t = thr_new();
    if (t) {
      t->creating = 1;
      t->started_by = chain;
      t->start_cpus = start;
      chain = NULL;
      start = NULL;
      if (bound && t->start_cpus)
        changes_add(&t->changes, t->start_cpus, given, s, chain_caller(t->started_by),
                    t->started_by, len, "pthread_attr_setaffinity_np");
    }
    pthread_mutex_unlock(&thr_lock);
  }
  free(chain);
  free(start);
  if (!t) {
    free(st);
    return real(th, attr, fn, arg);
  }
  st->fn = fn;
  st->arg = arg;
  st->t = t;
  int r = real(th, attr, thread_start, st);
  pthread_mutex_lock(&thr_lock);
  t->creating = 0;
  if (r != 0) {
    t->dropped = 1;
    thr_retire(t);
  } else {
    if (!t->has_self) {
      t->self = *th;
      t->has_self = 1;
    }
    /* A thread that has not yet run is listed by its id all the same: the
     * kernel's clock of a thread names its id (the thread cannot end while
     * the thr_lock holds it in thread_start). */
    clockid_t clock;
    if (!t->tid && pthread_getcpuclockid(*th, &clock) == 0) t->tid = (pid_t)~(clock >> 3);
    /* One that ended already gives its slot back now. */
    if (t->ended) thr_retire(t);
  }
  pthread_mutex_unlock(&thr_lock);
  if (r != 0) free(st);
  return r;
}
