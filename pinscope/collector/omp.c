/* The OpenMP numbers of the threads, from both sources: libgomp's team
 * starts, wrapped (each outlined function passes through gomp_run, which
 * asks the runtime), and LLVM's runtime's tools interface (OMPT). The
 * first team's start is a quiet window for pinscope-run's sampler. */
#define _GNU_SOURCE
#include "omp.h"

#include "attributes.h"
#include "real.h"
#include "shared.h"
#include "threads.h"
#include "timing.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#ifdef PINSCOPE_OMPT
#include PINSCOPE_OMPT
#endif

/* The OpenMP runtime's first team: 0 before, 1 while it starts, 2 after. */
static int team_start;

/* Opens the quiet window of the first team start. */
static void team_start_begins(void) {
  int before = 0;
  /* Read first: an exchange, even one that fails, takes the cache line
   * from the threads that read their neighbours on it, at every team. */
  if (__atomic_load_n(&team_start, __ATOMIC_ACQUIRE) == 0 &&
      __atomic_compare_exchange_n(&team_start, &before, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    tell_quiet(1);
}

/* Closes it, on the team's thread 0 at its first region. */
static void team_start_ends(int num) {
  int open = 1;
  if (num == 0 && __atomic_load_n(&team_start, __ATOMIC_ACQUIRE) == 1 &&
      __atomic_compare_exchange_n(&team_start, &open, 2, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    tell_quiet(0);
}

static TLS int omp_noted_num, omp_noted_level; /* number + 1, level + 1 last noted */
static TLS struct thr *omp_noted_team;          /* the team's starter last noted */
static TLS struct thr *my_starter;              /* the caller's record, once looked up */

static int ompt_on; /* the tools interface gives the numbers */

/* The caller's record as the thread that starts a team (several threads
 * of a process may each start teams of their own at once); NULL where it
 * has none. */
static struct thr *team_starter(void) {
  if (my_thr) return my_thr;
  if (!my_starter) {
    pthread_mutex_lock(&thr_lock);
    my_starter = thr_me();
    pthread_mutex_unlock(&thr_lock);
  }
  return my_starter;
}

/* Notes the caller's OpenMP number num at nesting level in the team that
 * team_by started, found by from ("gomp", "ompt"), when it differs from
 * the last one noted. A thread's number is its number in the last
 * outermost region it joined, its team that region's; one only ever in
 * nested teams keeps no number, only its lowest level. */
static void note_omp(int num, int level, const char *from, struct thr *team_by) {
  if (level <= 0 || num < 0) return;
  if (omp_noted_num == num + 1 && omp_noted_level == level + 1 && omp_noted_team == team_by)
    return;
  omp_noted_num = num + 1;
  omp_noted_level = level + 1;
  omp_noted_team = team_by;
  pthread_mutex_lock(&thr_lock);
  struct thr *t = thr_me();
  if (t && !(strcmp(t->number_from, "ompt") == 0 && strcmp(from, "ompt") != 0)) {
    if (level == 1) {
      t->omp_thread = num;
      t->omp_level = 1;
      t->number_from = from;
      t->omp_team_by = team_by;
      if (team_by) team_by->starts_team = 1;
    } else if (t->omp_thread < 0 && (t->omp_level == 0 || level < t->omp_level)) {
      t->omp_level = level;
      t->number_from = from;
    }
  }
  pthread_mutex_unlock(&thr_lock);
}

/* libgomp's team starts. Each passes the outlined function through
 * gomp_run, which notes the thread's number; the first word of gomp_call
 * is that of the program's data, which GOMP_parallel_reductions reads. */
struct gomp_call {
  void *first_word;
  void (*fn)(void *);
  void *data;
  int (*num)(void);
  int (*level)(void);
  struct thr *starter; /* the thread that starts the team */
};

static void gomp_run(void *p) {
  struct gomp_call *c = p;
  TIME_BEGIN(t);
  const int num = c->num();
  team_start_ends(num);
  note_omp(num, c->level(), "gomp", c->starter);
  TIME_REGION(t);
  c->fn(c->data);
}

/* Fills c for a team of fn and data started through real; 0 where the
 * team is to start unwrapped. */
static int gomp_wrap(struct gomp_call *c, void *real, void (*fn)(void *), void *data,
                     int reductions) {
  static int (*found_num)(void), (*found_level)(void);
  static int looked;
  if (!active() || __atomic_load_n(&ompt_on, __ATOMIC_RELAXED)) return 0;
  /* Looked up with no lock held (the loader takes its own): threads that
   * come here at once find the same functions. */
  if (!__atomic_load_n(&looked, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&found_num, (int (*)(void))scope_symbol(real, "omp_get_thread_num"),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&found_level, (int (*)(void))scope_symbol(real, "omp_get_level"),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&looked, 1, __ATOMIC_RELEASE);
  }
  int (*num)(void) = __atomic_load_n(&found_num, __ATOMIC_RELAXED);
  int (*level)(void) = __atomic_load_n(&found_level, __ATOMIC_RELAXED);
  if (!num || !level) return 0;
  team_start_begins();
  c->first_word = reductions ? *(void **)data : NULL;
  c->fn = fn;
  c->data = data;
  c->num = num;
  c->level = level;
  c->starter = team_starter();
  return 1;
}

static void gomp_missing(const char *name) {
  say("%s not found: the region runs on one thread", name);
}

#define GOMP_SYNC(NAME, PARAMS, ARGS)                                                   \
  REAL_FUNCTION(real_##NAME, #NAME)                                                     \
  API void NAME(void (*fn)(void *), void *data PARAMS) {                               \
    TIME_BEGIN(t);                                                                      \
    void (*real)(void (*)(void *), void * PARAMS) = real_of(&real_##NAME, CALLER);      \
    if (!real) {                                                                        \
      gomp_missing(#NAME);                                                              \
      fn(data);                                                                         \
      return;                                                                           \
    }                                                                                   \
    struct gomp_call c;                                                                 \
    int wrapped = gomp_wrap(&c, (void *)real, fn, data, 0);                             \
    TIME_MASTER(t);                                                                     \
    if (wrapped)                                                                        \
      real(gomp_run, &c ARGS);                                                          \
    else                                                                                \
      real(fn, data ARGS);                                                              \
  }
#define P(...) , __VA_ARGS__
GOMP_SYNC(GOMP_parallel, P(unsigned nt, unsigned flags), P(nt, flags))
GOMP_SYNC(GOMP_parallel_sections, P(unsigned nt, unsigned count, unsigned flags),
          P(nt, count, flags))
#define LOOP_PARAMS P(unsigned nt, long start, long end, long incr, long chunk, unsigned flags)
#define LOOP_ARGS P(nt, start, end, incr, chunk, flags)
#define RUNTIME_PARAMS P(unsigned nt, long start, long end, long incr, unsigned flags)
#define RUNTIME_ARGS P(nt, start, end, incr, flags)
GOMP_SYNC(GOMP_parallel_loop_static, LOOP_PARAMS, LOOP_ARGS)
GOMP_SYNC(GOMP_parallel_loop_dynamic, LOOP_PARAMS, LOOP_ARGS)
GOMP_SYNC(GOMP_parallel_loop_guided, LOOP_PARAMS, LOOP_ARGS)
GOMP_SYNC(GOMP_parallel_loop_nonmonotonic_dynamic, LOOP_PARAMS, LOOP_ARGS)
GOMP_SYNC(GOMP_parallel_loop_nonmonotonic_guided, LOOP_PARAMS, LOOP_ARGS)
GOMP_SYNC(GOMP_parallel_loop_runtime, RUNTIME_PARAMS, RUNTIME_ARGS)
GOMP_SYNC(GOMP_parallel_loop_nonmonotonic_runtime, RUNTIME_PARAMS, RUNTIME_ARGS)
GOMP_SYNC(GOMP_parallel_loop_maybe_nonmonotonic_runtime, RUNTIME_PARAMS, RUNTIME_ARGS)

REAL_FUNCTION(real_GOMP_parallel_reductions, "GOMP_parallel_reductions")
API unsigned GOMP_parallel_reductions(void (*fn)(void *), void *data, unsigned nt,
                                      unsigned flags) {
  unsigned (*real)(void (*)(void *), void *, unsigned, unsigned) =
      real_of(&real_GOMP_parallel_reductions, CALLER);
  if (!real) {
    say("GOMP_parallel_reductions not found: the program cannot go on");
    abort();
  }
  struct gomp_call c;
  if (gomp_wrap(&c, (void *)real, fn, data, 1)) return real(gomp_run, &c, nt, flags);
  return real(fn, data, nt, flags);
}

/* The older pairs: X_start starts the team, the caller runs fn itself as
 * thread 0, GOMP_parallel_end ends it. The calls of the starts still open
 * are kept per thread until their end. */
static TLS struct gomp_call *gomp_open[16];
static TLS int gomp_depth;

#define GOMP_START(NAME, PARAMS, ARGS)                                                  \
  REAL_FUNCTION(real_##NAME, #NAME)                                                     \
  API void NAME(void (*fn)(void *), void *data PARAMS) {                               \
    void (*real)(void (*)(void *), void * PARAMS) = real_of(&real_##NAME, CALLER);      \
    if (!real) {                                                                        \
      gomp_missing(#NAME);                                                              \
      if (gomp_depth < 16) gomp_open[gomp_depth] = NULL;                                \
      ++gomp_depth;                                                                     \
      return;                                                                           \
    }                                                                                   \
    struct gomp_call *c = gomp_depth < 16 ? malloc(sizeof *c) : NULL;                   \
    if (c && !gomp_wrap(c, (void *)real, fn, data, 0)) {                                \
      free(c);                                                                          \
      c = NULL;                                                                         \
    }                                                                                   \
    if (gomp_depth < 16) gomp_open[gomp_depth] = c;                                     \
    ++gomp_depth;                                                                       \
    if (c) {                                                                            \
      real(gomp_run, c ARGS);                                                           \
      note_omp(c->num(), c->level(), "gomp", c->starter);                               \
    } else {                                                                            \
      real(fn, data ARGS);                                                              \
    }                                                                                   \
    /* The team has started; its thread 0, the caller, runs fn itself. */               \
    team_start_ends(0);                                                                 \
  }
GOMP_START(GOMP_parallel_start, P(unsigned nt), P(nt))
GOMP_START(GOMP_parallel_sections_start, P(unsigned nt, unsigned count), P(nt, count))
#define LOOP_START_PARAMS P(unsigned nt, long start, long end, long incr, long chunk)
#define LOOP_START_ARGS P(nt, start, end, incr, chunk)
GOMP_START(GOMP_parallel_loop_static_start, LOOP_START_PARAMS, LOOP_START_ARGS)
GOMP_START(GOMP_parallel_loop_dynamic_start, LOOP_START_PARAMS, LOOP_START_ARGS)
GOMP_START(GOMP_parallel_loop_guided_start, LOOP_START_PARAMS, LOOP_START_ARGS)
GOMP_START(GOMP_parallel_loop_runtime_start, P(unsigned nt, long start, long end, long incr),
           P(nt, start, end, incr))

REAL_FUNCTION(real_GOMP_parallel_end, "GOMP_parallel_end")
API void GOMP_parallel_end(void) {
  void (*real)(void) = real_of(&real_GOMP_parallel_end, CALLER);
  if (real) real();
  if (gomp_depth > 0 && --gomp_depth < 16) {
    free(gomp_open[gomp_depth]);
    gomp_open[gomp_depth] = NULL;
  }
}

/* ---- LLVM's runtime: the tools interface ---- */
#ifdef PINSCOPE_OMPT
static int (*ompt_level)(void);

static void on_thread_begin(ompt_thread_t type, ompt_data_t *data) {
  (void)data;
  if (type != ompt_thread_worker) return;
  TIME_BEGIN(t0);
  pthread_mutex_lock(&thr_lock);
  struct thr *t = thr_me();
  if (t) t->omp_worker = 1;
  pthread_mutex_unlock(&thr_lock);
  TIME_ADD(thread_begin, t0);
}

/* A region's start, on the thread that starts it: the region's data names
 * that thread, for its team's implicit tasks. */
static void on_parallel_begin(ompt_data_t *task, const ompt_frame_t *frame,
                              ompt_data_t *parallel, unsigned int requested, int flags,
                              const void *codeptr) {
  (void)task, (void)frame, (void)requested, (void)flags, (void)codeptr;
  if (parallel) parallel->ptr = team_starter();
}

static void on_implicit_task(ompt_scope_endpoint_t endpoint, ompt_data_t *parallel,
                             ompt_data_t *task, unsigned int actual, unsigned int index,
                             int flags) {
  (void)task, (void)actual;
  if (endpoint != ompt_scope_begin || (flags & ompt_task_initial)) return;
  TIME_BEGIN(t);
  team_start_ends((int)index);
  note_omp((int)index, ompt_level ? ompt_level() : 1, "ompt", parallel ? parallel->ptr : NULL);
  if (index == 0) TIME_COUNT(regions);
  TIME_REGION(t);
}

static int ompt_initialize(ompt_function_lookup_t lookup, int device, ompt_data_t *data) {
  (void)device, (void)data;
  ompt_set_callback_t set = (ompt_set_callback_t)lookup("ompt_set_callback");
  if (!set) return 0;
  ompt_level = (int (*)(void))scope_symbol((void *)lookup, "omp_get_level");
  if (!ompt_level) ompt_level = (int (*)(void))dlsym(RTLD_DEFAULT, "omp_get_level");
  set(ompt_callback_thread_begin, (ompt_callback_t)on_thread_begin);
  set(ompt_callback_implicit_task, (ompt_callback_t)on_implicit_task);
  set(ompt_callback_parallel_begin, (ompt_callback_t)on_parallel_begin);
  __atomic_store_n(&ompt_on, 1, __ATOMIC_RELAXED);
  team_start_begins();
  return 1;
}

static void ompt_finalize(ompt_data_t *data) { (void)data; }

/* Declines where another tool is asked for or may be: OMP_TOOL_LIBRARIES
 * set, OMP_TOOL=disabled, ThreadSanitizer (whose Archer loads itself). */
API ompt_start_tool_result_t *ompt_start_tool(unsigned int omp_version,
                                              const char *runtime_version) {
  (void)omp_version, (void)runtime_version;
  static ompt_start_tool_result_t result = {ompt_initialize, ompt_finalize, {0}};
  const char *libs = getenv("OMP_TOOL_LIBRARIES"), *tool = getenv("OMP_TOOL");
  if (!active() || (libs && *libs) || (tool && strcmp(tool, "disabled") == 0) ||
      dlsym(RTLD_DEFAULT, "__tsan_init"))
    return NULL;
  return &result;
}
#endif

void omp_forked(void) {
  my_starter = NULL;
  omp_noted_team = NULL;
}
