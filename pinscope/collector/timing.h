/* The benchmark's build: our own time, measured.
 * Built with PINSCOPE_TIMING (bench/pinscope-run.sh builds it so; the
 * collector that is installed never is), the collector sums the time it
 * spends in its own work at each point that uses the macros below and, at
 * the end of the process, writes the sums to the file
 * PINSCOPE_TIMING_FILE.PID names. Without PINSCOPE_TIMING the macros are
 * nothing and no code of this is built. */
#ifndef PINSCOPE_COLLECTOR_TIMING_H
#define PINSCOPE_COLLECTOR_TIMING_H

#ifdef PINSCOPE_TIMING
#include "attributes.h"

#include <sys/types.h>
#include <time.h>

/* The sums of the points of work, in ns (and the counts). */
struct timing {
  long long start, init, claim, exchange, pull, handover, regions, first_region,
      thread_begin;
  pid_t pid; /* the process whose claim was answered yes: it writes */
};
extern struct timing timing;

/* The time in the regions' own work, summed per thread in a slot of its
 * own (no thread waits for another's cache line); a thread beyond the
 * last slot shares it. A call of more than 20 us was held up by more than
 * its work (the thread lost its CPU, a first lookup): counted apart. */
struct timing_slot {
  long long ns, calls, long_ns, long_calls, start_ns, starts;
  char pad[16];
} __attribute__((aligned(64))); /* a cache line each */
#define TIMING_SLOTS 512
extern struct timing_slot timing_slots[TIMING_SLOTS];
extern int timing_nslots;
extern TLS struct timing_slot *timing_my_slot;

/* The caller's slot, taken at its first call. */
static inline struct timing_slot *timing_slot(void) {
  if (!timing_my_slot) {
    int i = __atomic_fetch_add(&timing_nslots, 1, __ATOMIC_RELAXED);
    timing_my_slot = &timing_slots[i < TIMING_SLOTS ? i : TIMING_SLOTS - 1];
  }
  return timing_my_slot;
}

/* CLOCK_MONOTONIC in ns. */
static inline long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Writes the sums to the file PINSCOPE_TIMING_FILE.PID names, where that
 * is set. */
void timing_write(void);

/* TIME_BEGIN(v) notes the time in v; TIME_ADD(field, v) adds what passed
 * since to timing.field, TIME_REGION(v) to the caller's slot, counting a
 * call; TIME_COUNT(field) counts one. */
#define TIME_BEGIN(v) const long long v = now_ns()
#define TIME_ADD(field, v) __atomic_fetch_add(&timing.field, now_ns() - (v), __ATOMIC_RELAXED)
#define TIME_REGION(v) \
  do { \
    struct timing_slot *s_ = timing_slot(); \
    const long long d_ = now_ns() - (v); \
    if (d_ > 20000) { \
      s_->long_ns += d_; \
      ++s_->long_calls; \
    } else { \
      s_->ns += d_; \
      ++s_->calls; \
    } \
  } while (0)
#define TIME_COUNT(field) __atomic_fetch_add(&timing.field, 1, __ATOMIC_RELAXED)
/* The wrapper's own part of a team's start, on the thread that starts it;
 * the process's first (the lookups of the real functions) apart. */
#define TIME_MASTER(v) \
  do { \
    if (TIME_COUNT(regions) == 0) { \
      TIME_ADD(first_region, v); \
    } else { \
      struct timing_slot *s_ = timing_slot(); \
      const long long d_ = now_ns() - (v); \
      if (d_ <= 20000) { \
        s_->start_ns += d_; \
        ++s_->starts; \
      } \
    } \
  } while (0)
#else
#define TIME_BEGIN(v) ((void)0)
#define TIME_ADD(field, v) ((void)0)
#define TIME_REGION(v) ((void)0)
#define TIME_MASTER(v) ((void)0)
#define TIME_COUNT(field) ((void)0)
#endif

#endif
