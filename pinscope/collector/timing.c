/* The benchmark's build: the sums of our own time (see timing.h). */
#ifdef PINSCOPE_TIMING
#define _GNU_SOURCE
#include "timing.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

struct timing timing;
struct timing_slot timing_slots[TIMING_SLOTS];
/* Goes on counting past TIMING_SLOTS, since timing_slot() caps the index and not the counter: with
   600 threads it reads 600, and the last 89 of them share slot 511. */
int timing_nslots;
TLS struct timing_slot *timing_my_slot;

/* Without a non-empty PINSCOPE_TIMING_FILE, or when the file cannot be opened, nothing is written
   and no error is told. */
void timing_write(void) {
  const char *prefix = getenv("PINSCOPE_TIMING_FILE");
  if (!prefix || !*prefix) return;
  /* What one TIME_BEGIN and TIME_REGION cost themselves, to take away. */
  struct timing_slot probe = {0};
  long long best = -1;
  /* The fastest of five rounds counts, so that a round in which the thread lost its CPU does not
     raise the figure. Each round times 1000 pairs of clock reads, so a best of 45000 ns is printed
     as 45.0. */
  for (int round = 0; round < 5; ++round) {
    const long long t0 = now_ns();
    for (int i = 0; i < 1000; ++i) {
      const long long t = now_ns();
      probe.ns += now_ns() - t;
      ++probe.calls;
    }
    const long long d = now_ns() - t0;
    if (best < 0 || d < best) best = d;
  }
  long long region = 0, calls = 0, long_ns = 0, long_calls = 0, start_ns = 0, starts = 0;
  /* Runs over the whole array, as timing_nslots may exceed it; slots no thread took are zero and
     add nothing. */
  for (int i = 0; i < TIMING_SLOTS; ++i) {
    start_ns += timing_slots[i].start_ns;
    starts += timing_slots[i].starts;
    region += timing_slots[i].ns;
    calls += timing_slots[i].calls;
    long_ns += timing_slots[i].long_ns;
    long_calls += timing_slots[i].long_calls;
  }
  char name[4096], line[1024];
  snprintf(name, sizeof name, "%s.%d", prefix, (int)getpid());
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  /* n is the length of the full text even if it were cut, so line must stay large enough for every
     field or the write would read past it. */
  int n = snprintf(line, sizeof line,
                   "start_ns %lld\ninit_ns %lld\nclaim_ns %lld\n"
                   "exchange_ns %lld\npull_ns %lld\n"
                   "handover_ns %lld\nregion_ns %lld\nregions %lld\nregion_calls %lld\n"
                   "long_ns %lld\nlong_calls %lld\nfirst_region_ns %lld\nthread_begin_ns %lld\n"
                   "nthreads %d\nclock_pair_ns %.1f\nteam_start_ns %lld\nteam_starts %lld\n",
                   timing.start, timing.init, timing.claim, timing.exchange,
                   timing.pull, timing.handover, region, timing.regions, calls, long_ns,
                   long_calls, timing.first_region, timing.thread_begin, timing_nslots, (double)best / 1000.0, start_ns, starts);
  ssize_t w = write(fd, line, (size_t)n);
  (void)w;
  close(fd);
}
#else
/* ISO C wants something in every file. */
typedef int timing_unused;
#endif
