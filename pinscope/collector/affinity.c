/* The wrapped calls that change a thread's CPU set: sched_setaffinity,
 * pthread_setaffinity_np and syscall's SYS_sched_setaffinity (LLVM's
 * OpenMP runtime binds through it). Each notes the change it made to the
 * thread's record, and tells pinscope-run's sampler before and after. */
#define _GNU_SOURCE
#include "attributes.h"
#include "real.h"
#include "shared.h"
#include "threads.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static TLS int aff_depth; /* inside an interposed affinity call */

REAL_FUNCTION(real_sched_setaffinity, "sched_setaffinity")
REAL_FUNCTION(real_pthread_setaffinity_np, "pthread_setaffinity_np")
REAL_FUNCTION(real_syscall, "syscall")

typedef long (*syscall_t)(long, ...);

/* A sched_setaffinity of pid's set, by the libc function or, with sys, the
 * raw call through syscall. */
static int set_by_tid(pid_t pid, size_t size, const void *mask, syscall_t sys, void *caller) {
  typedef int (*fn_t)(pid_t, size_t, const cpu_set_t *);
  fn_t real = sys ? NULL : (fn_t)real_of(&real_sched_setaffinity, caller);
  if (!sys && !real) {
    errno = ENOSYS;
    return -1;
  }
#define CALL_REAL() (sys ? (int)sys(SYS_sched_setaffinity, (long)pid, (long)size, (long)mask) \
                         : real(pid, size, mask))
  if (!active() || aff_depth) return CALL_REAL();
  pid_t tid = pid ? pid : gettid();
  pthread_mutex_lock(&thr_lock);
  struct thr *t = thr_by_tid(tid);
  const unsigned long seq = t ? t->seq : 0;
  pthread_mutex_unlock(&thr_lock);
  if (!t) return CALL_REAL();
  unsigned char before[set_size()], after[set_size()];
  int got = tid_cpus(tid, before);
  const size_t told = tell_coming_change(t, seq);
  ++aff_depth;
  int r = CALL_REAL();
  int e = errno;
  --aff_depth;
  if (got == 0 && tid_cpus(tid, after) == 0)
    note_change(t, seq, before, after, sys ? "syscall" : "sched_setaffinity", told);
  else
    tell_no_change(t, seq, told);
  errno = e;
  return r;
#undef CALL_REAL
}

API int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t *mask) {
  return set_by_tid(pid, size, mask, NULL, CALLER);
}

API int pthread_setaffinity_np(pthread_t th, size_t size, const cpu_set_t *set) {
  typedef int (*fn_t)(pthread_t, size_t, const cpu_set_t *);
  fn_t real = (fn_t)real_of(&real_pthread_setaffinity_np, CALLER);
  if (!real) return ENOSYS;
  if (!active() || aff_depth) return real(th, size, set);
  pthread_mutex_lock(&thr_lock);
  struct thr *t = thr_by_self(th);
  const unsigned long seq = t ? t->seq : 0;
  pthread_mutex_unlock(&thr_lock);
  if (!t) return real(th, size, set);
  size_t s = set_size();
  unsigned char before[s], after[s];
  memset(before, 0, s);
  memset(after, 0, s);
  int got = pthread_getaffinity_np(th, s, (cpu_set_t *)before);
  const size_t told = tell_coming_change(t, seq);
  ++aff_depth;
  int r = real(th, size, set);
  --aff_depth;
  if (got == 0 && pthread_getaffinity_np(th, s, (cpu_set_t *)after) == 0)
    note_change(t, seq, before, after, "pthread_setaffinity_np", told);
  else
    tell_no_change(t, seq, told);
  return r;
}

/* libc's syscall: SYS_sched_setaffinity is noted (LLVM's OpenMP runtime
 * binds through it), every other number passes as it came. */
API long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
  syscall_t real = (syscall_t)real_of(&real_syscall, CALLER);
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  if (number == SYS_sched_setaffinity)
    return set_by_tid((pid_t)a[0], (size_t)a[1], (const void *)a[2], real, CALLER);
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
