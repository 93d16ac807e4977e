/* Whether the collector acts at all, decided from the environment at the
 * first need, and the messages without a descriptor it sends pinscope-run's
 * sampler on the shared socket ("quiet", "walk"; see frames.h for the
 * protocol). */
#ifndef PINSCOPE_COLLECTOR_SHARED_H
#define PINSCOPE_COLLECTOR_SHARED_H

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

/* Whether the collector acts: RUN_UNKNOWN until active() first ran. */
enum { RUN_UNKNOWN, RUN_ACTIVE, RUN_OFF };
extern int run_state;
/* The shared socket (PINSCOPE_RUN_FD), -1 where the collector is off. */
extern int shared_fd;
/* Our pid where this is the process pinscope-run started (PINSCOPE_RUN_PID),
 * else 0. */
extern pid_t started_pid;
/* Guards the decision of active(); held across fork. */
extern pthread_mutex_t init_lock;
/* Guards the messages owed; held across fork. */
extern pthread_mutex_t tell_lock;

/* active()'s decision, at its first call. */
int active_decide(void);

/* Whether this process has a pinscope-run to talk to; decided at the
 * first call, from the environment alone. */
static inline int active(void) {
  int s = __atomic_load_n(&run_state, __ATOMIC_ACQUIRE);
  if (s != RUN_UNKNOWN) return s == RUN_ACTIVE;
  return active_decide();
}

/* Whether fd still is the file of identity dev/ino, keeping errno; a
 * program may close our descriptors and get their numbers for its own
 * files, into which nothing of ours may go. */
int still_ours(int fd, dev_t dev, ino_t ino);

/* Whether the shared socket is still there, checked before every use;
 * once it was not, never again: the program runs on as without
 * pinscope-run (whose parent says the rank closed its descriptor). */
int shared_here(void);

/* Tells the parent's sampler that a start that walks threads over the
 * CPUs begins (on 1) or is over (on 0). Each message is sent whole or
 * not at all, keeping errno; where the socket is full (the parent reads
 * late) the sender waits for room, at most a second, and once a wait has
 * run out no later message waits. A "quiet 0" that finds no room is owed
 * and sent with the next message or by tell_owed. */
void tell_quiet(int on);

/* Tells the parent's sampler that thread tid's count of changes that
 * lasted went from "from" to "to" now: a rise opens a run of changes, a
 * fall folded the runs above "to" away (the thread's set was put back),
 * and the sampler leaves out what it saw of the thread while they were
 * open. */
void tell_walk(pid_t tid, size_t from, size_t to);

/* Sends the "quiet 0" messages still owed, waiting for room a second at
 * most (before the report: a window closed is closed for the parent too). */
void tell_owed(void);

/* In a forked child: no message owed, and not the process pinscope-run
 * started. */
void shared_forked(void);

#endif
