/* The threads of this process and the changes of their CPU sets (see
 * threads.h). */
#define _GNU_SOURCE
#include "threads.h"

#include "real.h"
#include "shared.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Keeps a record per known thread in a slot table and notes the lasting changes of its CPU set,
   telling the parent's sampler through tell_walk. A change is announced by tell_coming_change,
   then settled by note_change, or by tell_no_change where nothing came of it. During MPI_Init only
   a thread's first earlier set is kept, and close_init_changes turns it into one change at the
   end. Those four take thr_lock themselves; the functions that make, find and retire records take
   no lock. */
size_t set_size(void) {
  static size_t size;
  size_t s = __atomic_load_n(&size, __ATOMIC_RELAXED);
  if (s) return s;
  /* The kernel refuses a buffer smaller than its own CPU mask, so the size doubles from 128 bytes
     until a call succeeds; if none does, s ends at 65536. */
  for (s = 128; s < (1u << 16); s *= 2) {
    unsigned char *b = malloc(s);
    int r = b ? sched_getaffinity(0, s, (cpu_set_t *)b) : -1;
    free(b);
    if (r == 0) break;
  }
  __atomic_store_n(&size, s, __ATOMIC_RELAXED);
  return s;
}

/* buf must hold set_size() bytes; the result is 0, or -1 with errno set, and buf is then all zero. */
int tid_cpus(pid_t tid, unsigned char *buf) {
  memset(buf, 0, set_size());
  return sched_getaffinity(tid, set_size(), (cpu_set_t *)buf);
}

pthread_mutex_t thr_lock = PTHREAD_MUTEX_INITIALIZER;
struct thr **threads;  /* by slot, MAX_THREADS of them once made; NULL where never used */
struct slots thread_slots = {.cap = MAX_THREADS};
struct thr *main_thr;  /* the main thread's record */
/* Numbers each record as it is made. Slots are reused, so code that let go of thr_lock compares
   seq to learn whether its pointer still means the same thread. */
static unsigned long next_seq;
int in_mpi_init;         /* the outermost MPI_Init is running */
TLS struct thr *my_thr;  /* the caller's record where we started it */

/* Frees what record t holds and zeroes it. */
static void thr_empty(struct thr *t) {
  free(t->started_by);
  free(t->start_cpus);
  changes_free(&t->changes);
  free(t->init_before);
  free(t->init_chain);
  memset(t, 0, sizeof *t);
}

struct thr *thr_new(void) {
  if (!threads) threads = calloc(MAX_THREADS, sizeof *threads);
  if (!threads) return NULL;
  const long i = slots_take(&thread_slots);
  if (i < 0) return NULL;
  struct thr *t = threads[i];
  if (t) {
    /* A reused record is emptied here and not in thr_retire, so an ended thread's data stays
       readable until its slot is taken again. */
    thr_empty(t);
  } else if (!(t = threads[i] = calloc(1, sizeof *t))) {
    slots_give(&thread_slots, (size_t)i, SLOT_DROPPED);
    return NULL;
  }
  t->slot = (size_t)i;
  t->seq = next_seq++;
  /* Thread number 0 is a valid OpenMP number, so -1 stands for none. */
  t->omp_thread = -1;
  t->number_from = "none";
  return t;
}

void thr_retire(struct thr *t) {
  /* A record still marked creating or starts_team keeps its slot. */
  if (t->creating || t->starts_team) return;
  const int told_more = t->changes.n > 0 || t->omp_thread >= 0 || t->omp_level > 0 || t->omp_worker;
  slots_give(&thread_slots, t->slot, t->dropped ? SLOT_DROPPED : told_more ? SLOT_CHANGED : SLOT_PLAIN);
}

struct thr *thr_main(void) {
  if (!main_thr) {
    struct thr *t = thr_new();
    if (!t) return NULL;
    t->is_main = 1;
    t->tid = getpid();
    main_thr = t;
  }
  struct thr *t = main_thr;
  /* Another thread may have made this record, and pthread_self only names its caller, so the
     handle waits until the main thread itself comes here. */
  if (!t->has_self && gettid() == t->tid) {
    t->self = pthread_self();
    t->has_self = 1;
  }
  return t;
}

/* thr_main runs first so that the main thread can be found even before anything else recorded it.
   Ended records are skipped because the system may give their tid to a new thread. */
struct thr *thr_by_tid(pid_t tid) {
  thr_main();
  for (size_t i = 0; i < thread_slots.used; ++i)
    if (threads[i] && threads[i]->tid == tid && !threads[i]->ended && !threads[i]->dropped)
      return threads[i];
  return NULL;
}

struct thr *thr_by_self(pthread_t th) {
  thr_main();
  for (size_t i = 0; i < thread_slots.used; ++i)
    if (threads[i] && threads[i]->has_self && pthread_equal(threads[i]->self, th) &&
        !threads[i]->ended && !threads[i]->dropped)
      return threads[i];
  return NULL;
}

/* Lists the libraries on the call stack, innermost first, without this one and with neighbouring
   repeats merged. Each name ends in a NUL and an empty name closes the list: libfoo.so, libfoo.so,
   prog gives 10 + 5 + 1 = 16 bytes. The caller frees the result. */
char *chain_now(size_t *len) {
  void *frames[64];
  int n = backtrace(frames, 64);
  struct text t = {0};
  const char *prev = NULL;
  for (int i = 0; i < n; ++i) {
    Dl_info info;
    /* A return address points past its call, possibly into the next function; one byte less lies
       within the call. */
    if (!dladdr((char *)frames[i] - 1, &info) || info.dli_fbase == self_base()) continue;
    const char *name = info.dli_fname && info.dli_fname[0] ? lib_basename(info.dli_fname)
                                                             : program_invocation_short_name;
    if (prev && strcmp(prev, name) == 0) continue;
    text_put(&t, name, strlen(name) + 1);
    prev = t.p + t.n - strlen(name) - 1;
  }
  text_put(&t, "", 1);
  if (t.failed) {
    text_free(&t);
    *len = 0;
    return NULL;
  }
  *len = t.n;
  return t.p;
}

size_t tell_coming_change(struct thr *t, unsigned long seq) {
  if (__atomic_load_n(&in_mpi_init, __ATOMIC_RELAXED)) return NOT_TOLD;
  pthread_mutex_lock(&thr_lock);
  const size_t n = t->changes.n;
  const pid_t tid = t->seq == seq ? t->tid : 0;
  pthread_mutex_unlock(&thr_lock);
  if (tid <= 0) return NOT_TOLD;
  /* Sent after unlocking, since the send may wait for room in the socket. With 2 changes noted
     this tells 2 to 3 and returns 3, which the caller hands on as told. */
  tell_walk(tid, n, n + 1);
  return n + 1;
}

void tell_no_change(struct thr *t, unsigned long seq, size_t told) {
  if (told == NOT_TOLD) return;
  pthread_mutex_lock(&thr_lock);
  const size_t n = t->changes.n;
  const pid_t tid = t->seq == seq ? t->tid : 0;
  pthread_mutex_unlock(&thr_lock);
  /* Takes the announced rise back, such as 3 to 2, unless the count has meanwhile reached what was
     told. */
  if (tid > 0 && n != told) tell_walk(tid, told, n);
}

void note_change(struct thr *t, unsigned long seq, const unsigned char *before,
                        const unsigned char *after, const char *call, size_t told) {
  size_t len;
  char *chain = chain_now(&len);
  if (!chain) {
    /* Without a chain the change is not recorded, so an announced rise must be withdrawn. */
    tell_no_change(t, seq, told);
    return;
  }
  size_t from = 0, to = 0;
  pid_t tid = 0;
  pthread_mutex_lock(&thr_lock);
  if (t->seq != seq) {
    /* Its thread ended meanwhile: nothing to note. */
  } else if (__atomic_load_n(&in_mpi_init, __ATOMIC_RELAXED)) {
    from = to = t->changes.n;
    tid = t->tid;
    /* Later changes inside MPI_Init leave the first set in place, as the whole call is to count
       from there. */
    if (!t->init_before) {
      t->init_before = malloc(set_size());
      if (t->init_before) {
        memcpy(t->init_before, before, set_size());
        t->init_chain = chain;
        t->init_chain_len = len;
        /* The record owns the chain now; clearing the pointer keeps the free below from releasing
           it. */
        chain = NULL;
      }
    }
  } else {
    from = t->changes.n;
    changes_add(&t->changes, before, after, set_size(), chain_caller(chain), chain, len, call);
    to = t->changes.n;
    tid = t->tid;
  }
  pthread_mutex_unlock(&thr_lock);
  free(chain);
  /* The sampler already stands at told, so the message starts there. From 2 with 3 told, a count
     of 3 sends nothing, while a fold to 1 sends 3 to 1. */
  if (told != NOT_TOLD) from = told;
  if (tid <= 0) return;
  if (from != to) tell_walk(tid, from, to);
}

void close_init_changes(const char *lib) {
  unsigned char *now = malloc(set_size());
  struct told {
    pid_t tid;
    size_t from, to;
  } *told = NULL;
  size_t ntold = 0;
  pthread_mutex_lock(&thr_lock);
  /* Asks for at least one element, as calloc of none may return NULL. If this allocation fails,
     the changes are still recorded but not told. */
  told = calloc(thread_slots.used ? thread_slots.used : 1, sizeof *told);
  for (size_t i = 0; i < thread_slots.used; ++i) {
    struct thr *t = threads[i];
    if (!t || !t->init_before) continue;
    const size_t from = t->changes.n;
    /* Compares only the ends: a thread that went from CPUs 0-7 to 0, to 1 and back to 0 is passed
       on as 0-7 to 0. */
    if (now && !t->ended && t->tid && tid_cpus(t->tid, now) == 0)
      changes_add(&t->changes, t->init_before, now, set_size(), lib, t->init_chain,
                  t->init_chain_len, "MPI_Init");
    if (told && t->changes.n != from && t->tid > 0) told[ntold++] = (struct told){t->tid, from, t->changes.n};
    free(t->init_before);
    free(t->init_chain);
    t->init_before = NULL;
    t->init_chain = NULL;
  }
  pthread_mutex_unlock(&thr_lock);
  free(now);
  /* The counts MPI_Init changed, as of its end (its samples were left out). */
  for (size_t i = 0; i < ntold; ++i) tell_walk(told[i].tid, told[i].from, told[i].to);
  free(told);
}

struct thr *threads_forked(void) {
  /* Only the forking thread exists in the child, so the slots start afresh and it becomes the main
     thread, whatever it was in the parent. The threads array stays, and thr_new empties an old
     record when it takes its slot. */
  slots_free(&thread_slots);
  main_thr = NULL;
  struct thr *t = thr_new();
  if (t) {
    t->is_main = 1;
    t->tid = gettid();
    t->self = pthread_self();
    t->has_self = 1;
    main_thr = t;
  }
  /* Replaces the pointer to the parent's record, with NULL where no new one could be made. */
  my_thr = t;
  return t;
}
