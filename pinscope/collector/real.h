/* Finding the functions the collector wraps, in the global scope or, for
 * a library loaded with RTLD_LOCAL, in its caller's own; and the one line
 * the collector says on standard error. */
#ifndef PINSCOPE_COLLECTOR_REAL_H
#define PINSCOPE_COLLECTOR_REAL_H

#include <stddef.h>
#include <pthread.h>

/* Where a wrapped function lives: the global scope's next definition, or,
 * where that has none, the one of each caller library's own scope. */
struct realfn {
  const char *name;
  void *global;
  int looked;
  struct {
    void *base, *fn;
  } local[4];
};

/* Guards the lookups at a call; held across fork. */
extern pthread_mutex_t resolve_lock;

/* The base address of this library. */
void *self_base(void);
/* Whether p lies in this library. */
int is_ours(void *p);
/* The symbol "name" in the dependency scope of the library holding addr;
 * NULL where there is none or it is ours. */
void *scope_symbol(void *addr, const char *name);
/* Looks r up in the global scope: at the library's load, by the
 * constructor REAL_FUNCTION gives it, so that no wrapper's first call (in
 * an allocator, a signal handler, a forked child) goes into the loader for
 * a function of the global scope. */
void look_global(struct realfn *r);

/* Defines the struct realfn var for the function fname, looked up in the
 * global scope as the library loads. */
#define REAL_FUNCTION(var, fname)                                                        \
  static struct realfn var = {.name = fname};                                          \
  __attribute__((constructor)) static void look_##var(void) { look_global(&var); }

/* real_of's way where the load found no function in the global scope:
 * the lookups at a call, below. */
void *real_lookup(struct realfn *r, void *caller);

/* The function r wraps for a call from caller; NULL where none is found.
 * Only a function the global scope lacked at the load is looked up at a
 * call (once for each calling library: the global scope again, then the
 * caller's own, for a library loaded with RTLD_LOCAL), outside every lock. */
static inline void *real_of(struct realfn *r, void *caller) {
  if (__atomic_load_n(&r->looked, __ATOMIC_ACQUIRE)) {
    void *g = __atomic_load_n(&r->global, __ATOMIC_RELAXED);
    if (g) return g;
  }
  return real_lookup(r, caller);
}

/* One line on standard error, prefixed with our name. */
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The n bytes at p on standard error, as they are (pinscope-run's own
 * text, which the program writes for it); where standard error does not
 * take them (closed, full for a second), the rest is dropped. */
void say_text(const char *p, size_t n);

#endif
