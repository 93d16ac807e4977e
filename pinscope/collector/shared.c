/* Whether the collector acts, and its messages on the shared socket (see
 * shared.h). */
#define _GNU_SOURCE
#include "shared.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int run_state;
int shared_fd = -1;
static dev_t shared_dev; /* the shared socket's identity, taken with shared_fd */
static ino_t shared_ino;
static int shared_lost;  /* shared_fd was found closed or another file: never used again */
pid_t started_pid;
pthread_mutex_t init_lock = PTHREAD_MUTEX_INITIALIZER;

/* Whether id, PINSCOPE_RUN_ID's "DEV:INO" (where set), names the file
 * st: a process started from one that closed the descriptor may inherit
 * a socket of the program's own under its number. */
static int is_run_id(const char *id, const struct stat *st) {
  if (!id) return 1;
  unsigned long long dev, ino;
  char tail;
  return sscanf(id, "%llu:%llu%c", &dev, &ino, &tail) == 2 && dev == (unsigned long long)st->st_dev &&
         ino == (unsigned long long)st->st_ino;
}

int active_decide(void) {
  int s;
  pthread_mutex_lock(&init_lock);
  s = __atomic_load_n(&run_state, __ATOMIC_ACQUIRE);
  if (s == RUN_UNKNOWN) {
    s = RUN_OFF;
    const char *fd = getenv("PINSCOPE_RUN_FD");
    char *end;
    long n = fd && *fd ? strtol(fd, &end, 10) : -1;
    struct stat st;
    int type = 0;
    socklen_t len = sizeof type;
    if (fd && *fd && !*end && n >= 0 && n < 1 << 20 && fstat((int)n, &st) == 0 &&
        S_ISSOCK(st.st_mode) &&
        getsockopt((int)n, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET &&
        is_run_id(getenv("PINSCOPE_RUN_ID"), &st)) {
      shared_fd = (int)n;
      shared_dev = st.st_dev;
      shared_ino = st.st_ino;
      const char *pid = getenv("PINSCOPE_RUN_PID");
      if (pid && *pid && strtol(pid, &end, 10) == (long)getpid() && !*end) started_pid = getpid();
      s = RUN_ACTIVE;
    }
    __atomic_store_n(&run_state, s, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&init_lock);
  return s == RUN_ACTIVE;
}

int still_ours(int fd, dev_t dev, ino_t ino) {
  if (fd < 0) return 0;
  const int saved = errno;
  struct stat st;
  const int same = fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
  errno = saved;
  return same;
}

int shared_here(void) {
  if (shared_fd < 0 || __atomic_load_n(&shared_lost, __ATOMIC_RELAXED)) return 0;
  if (still_ours(shared_fd, shared_dev, shared_ino)) return 1;
  __atomic_store_n(&shared_lost, 1, __ATOMIC_RELAXED);
  return 0;
}

/* The messages without a descriptor on the shared socket. Each is sent
 * whole or not at all; where the socket is full (the parent reads late)
 * the sender waits for room, at most wait_ms, and once a wait has run out
 * no later message waits but the last ones. */
static int congested;
static int quiet_owed; /* "quiet 0" messages that found no room, sent with the next message */
pthread_mutex_t tell_lock = PTHREAD_MUTEX_INITIALIZER; /* guards quiet_owed */

/* Sends the n bytes at msg; 0, or -1 where they were not sent. */
static int tell_raw(const char *msg, size_t n, int wait_ms) {
  for (int waited = 0;;) {
    ssize_t w = send(shared_fd, msg, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0) return 0;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited >= wait_ms) {
      if (waited > 0) __atomic_store_n(&congested, 1, __ATOMIC_RELAXED);
      return -1;
    }
    struct pollfd p = {shared_fd, POLLOUT, 0};
    poll(&p, 1, 10);
    waited += 10;
  }
}

/* Sends the "quiet 0" messages still owed; the caller holds tell_lock. */
static void pay_quiet(int wait_ms) {
  char msg[48];
  int n = snprintf(msg, sizeof msg, "quiet %d 0", (int)getpid());
  while (quiet_owed > 0 && tell_raw(msg, (size_t)n, wait_ms) == 0) --quiet_owed;
}

/* Sends msg (n bytes) after what is owed, keeping errno: the caller's
 * code runs on as if nothing was sent. A "quiet 0" that finds no room is
 * owed and sent with the next message or at the report. */
static void tell(const char *msg, int n, int is_quiet_end) {
  if (shared_fd < 0) return;
  const int saved = errno;
  const int wait_ms = __atomic_load_n(&congested, __ATOMIC_RELAXED) ? 0 : 1000;
  pthread_mutex_lock(&tell_lock);
  if (shared_here()) {
    pay_quiet(wait_ms);
    if (tell_raw(msg, (size_t)n, wait_ms) != 0 && is_quiet_end) ++quiet_owed;
  }
  pthread_mutex_unlock(&tell_lock);
  errno = saved;
}

/* Tells the parent's sampler that a start that walks threads over the
 * CPUs begins (on 1) or is over (on 0). */
void tell_quiet(int on) {
  char msg[48];
  int n = snprintf(msg, sizeof msg, "quiet %d %d", (int)getpid(), on);
  tell(msg, n, !on);
}

/* Tells the parent's sampler that thread tid's count of changes that
 * lasted went from "from" to "to" now: a rise opens a run of changes, a
 * fall folded the runs above "to" away (the thread's set was put back),
 * and the sampler leaves out what it saw of the thread while they were
 * open. */
void tell_walk(pid_t tid, size_t from, size_t to) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char msg[96];
  int n = snprintf(msg, sizeof msg, "walk %d %d %zu %zu %lld", (int)getpid(), (int)tid, from, to,
                   (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
  tell(msg, n, 0);
}

void tell_owed(void) {
  pthread_mutex_lock(&tell_lock);
  if (shared_here()) pay_quiet(1000);
  pthread_mutex_unlock(&tell_lock);
}

void shared_forked(void) {
  quiet_owed = 0;
  started_pid = 0;
}
