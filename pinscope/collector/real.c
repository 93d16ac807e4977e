/* Finding the functions the collector wraps (see real.h). */
#define _GNU_SOURCE
#include "real.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

/* Finds the definitions behind the collector's wrappers and writes its messages to standard error.
   look_global caches what RTLD_NEXT gives; where that is nothing, real_lookup searches the calling
   library's own scope and keeps the answer in r->local under resolve_lock. Both paths drop a
   result that is_ours places in this library, since calling it would lead back into the wrapper. */
pthread_mutex_t resolve_lock = PTHREAD_MUTEX_INITIALIZER;

void *self_base(void) {
  static void *base;
  void *b = __atomic_load_n(&base, __ATOMIC_ACQUIRE);
  if (!b) {
    Dl_info info;
    if (dladdr((void *)&self_base, &info)) b = info.dli_fbase;
    __atomic_store_n(&base, b, __ATOMIC_RELEASE);
  }
  return b;
}

int is_ours(void *p) {
  Dl_info info;
  return p && dladdr(p, &info) && info.dli_fbase == self_base();
}

void *scope_symbol(void *addr, const char *name) {
  Dl_info info;
  if (!addr || !dladdr(addr, &info) || !info.dli_fname || !info.dli_fname[0]) return NULL;
  /* RTLD_NOLOAD yields a handle only for a library already loaded, so a lookup never loads one;
     dlclose below drops just this extra reference. */
  void *h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return NULL;
  void *p = dlsym(h, name);
  dlclose(h);
  return is_ours(p) ? NULL : p;
}

void look_global(struct realfn *r) {
  void *p = dlsym(RTLD_NEXT, r->name);
  if (is_ours(p)) p = NULL;
  __atomic_store_n(&r->global, p, __ATOMIC_RELAXED);
  /* Stored after global, with release, so a reader that sees looked set also sees global, even
     when that is NULL. */
  __atomic_store_n(&r->looked, 1, __ATOMIC_RELEASE);
}

/* A function the global scope lacked at the load, looked up at a call
 * (see real_of). */
void *real_lookup(struct realfn *r, void *caller) {
  if (!__atomic_load_n(&r->looked, __ATOMIC_ACQUIRE)) look_global(r);
  void *g = __atomic_load_n(&r->global, __ATOMIC_RELAXED);
  if (g) return g;
  Dl_info info;
  if (!caller || !dladdr(caller, &info)) return NULL;
  pthread_mutex_lock(&resolve_lock);
  void *fn = NULL;
  int found = 0;
  /* Slots fill from the front and are not cleared, so an empty base ends the search. found is
     separate from fn because a cached NULL is an answer too. */
  for (int i = 0; i < 4 && r->local[i].base && !found; ++i)
    if (r->local[i].base == info.dli_fbase) {
      fn = r->local[i].fn;
      found = 1;
    }
  pthread_mutex_unlock(&resolve_lock);
  if (found) return fn;
  /* A library loaded since with RTLD_GLOBAL: the global scope first. */
  look_global(r);
  g = __atomic_load_n(&r->global, __ATOMIC_RELAXED);
  if (g) return g;
  fn = scope_symbol(caller, r->name);
  pthread_mutex_lock(&resolve_lock);
  /* With all four slots taken the answer is returned uncached. */
  for (int i = 0; i < 4; ++i)
    if (!r->local[i].base) {
      r->local[i].base = info.dli_fbase;
      r->local[i].fn = fn;
      break;
    }
  pthread_mutex_unlock(&resolve_lock);
  return fn;
}

void say(const char *fmt, ...) {
  char line[512];
  int n = snprintf(line, sizeof line, "pinscope-run: ");
  va_list ap;
  va_start(ap, fmt);
  n += vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, ap);
  va_end(ap);
  /* vsnprintf returns the length it wanted, so a cut message is clamped to 510, where the newline
     replaces the terminator and 511 bytes go out. */
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  ssize_t w = write(2, line, (size_t)n);
  (void)w;
}

void say_text(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(2, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      struct pollfd out = {2, POLLOUT, 0};
      if (poll(&out, 1, 1000) > 0) continue;
    }
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}
