/* The collector's side of its talk with pinscope-run (see frames.h). */
#define _GNU_SOURCE
#include "frames.h"
#include "real.h"

#include "inside.h"
#include "shared.h"
#include "threads.h"
#include "timing.h"

#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

int private_fd = -1;
static dev_t private_dev; /* the private socket's identity, taken at the claim */
static ino_t private_ino;
int claimed;
int silent;

/* Writes the n bytes at p whole; 0, or -1. */
static int put_all(int fd, const void *p, size_t n) {
  const char *c = p;
  while (n) {
    ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    c += w;
    n -= (size_t)w;
  }
  return 0;
}

/* Reads n bytes whole into p; 0, or -1 at an error or the peer's end. */
static int get_all(int fd, void *p, size_t n) {
  char *c = p;
  while (n) {
    ssize_t r = recv(fd, c, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    c += r;
    n -= (size_t)r;
  }
  return 0;
}

int put_frame(int fd, const void *p, uint32_t n) {
  return put_all(fd, &n, sizeof n) || put_all(fd, p, n) ? -1 : 0;
}

/* A frame, malloc'd (nul-terminated beyond its length), its length in *n;
 * NULL at an error, the peer's end or a frame longer than MAX_FRAME. */
char *get_frame(int fd, uint32_t *n) {
  if (get_all(fd, n, sizeof *n) || *n > MAX_FRAME) return NULL;
  char *p = malloc((size_t)*n + 1);
  if (!p) return NULL;
  if (get_all(fd, p, *n)) {
    free(p);
    return NULL;
  }
  p[*n] = '\0';
  return p;
}

/* Whether the private socket is still there; where the program closed it
 * (its number may be the program's own file now), it is forgotten, never
 * closed nor used again. */
int private_here(void) {
  if (private_fd >= 0 && !still_ours(private_fd, private_dev, private_ino)) private_fd = -1;
  return private_fd >= 0;
}

/* Closes the private socket where it is still ours. */
void private_close(void) {
  if (private_here()) close(private_fd);
  private_fd = -1;
}

/* Claims the report for this process; 1 where pinscope-run said yes. */
int claim(const char *why) {
  claimed = 1;
  if (!shared_here()) {
    silent = 1;
    return 0;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  char msg[64];
  int n = snprintf(msg, sizeof msg, "claim %d %s", (int)getpid(), why);
  struct iovec iov = {msg, (size_t)n};
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } u;
  memset(&u, 0, sizeof u);
  struct msghdr mh = {0};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = u.buf;
  mh.msg_controllen = sizeof u.buf;
  struct cmsghdr *cm = CMSG_FIRSTHDR(&mh);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(cm), &sv[1], sizeof(int));
  ssize_t w;
  do w = sendmsg(shared_fd, &mh, MSG_NOSIGNAL);
  while (w < 0 && errno == EINTR);
  close(sv[1]);
  uint32_t len;
  char *answer = w == n ? get_frame(sv[0], &len) : NULL;
  int yes = answer && strcmp(answer, "yes") == 0;
  free(answer);
  if (yes) {
#ifdef PINSCOPE_TIMING
    timing.pid = getpid();
#endif
    struct stat st;
    if (fstat(sv[0], &st) == 0) {
      private_fd = sv[0];
      private_dev = st.st_dev;
      private_ino = st.st_ino;
    } else {
      close(sv[0]);
      silent = 1;
      return 0;
    }
  } else {
    close(sv[0]);
    silent = 1;
  }
  return yes;
}

/* The OpenMP runtime among the loaded libraries: "libgomp", "libomp" or "". */
static int find_runtime(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  const char *name = lib_basename(info->dlpi_name ? info->dlpi_name : "");
  const char **found = data;
  if (strncmp(name, "libgomp", 7) == 0) *found = "libgomp";
  else if (lib_is_openmp(name)) *found = "libomp";
  return **found != '\0';
}

/* The order of INSIDE's list: the main thread first, then by start. */
static int by_start(const void *a, const void *b) {
  const struct thr *x = *(struct thr *const *)a, *y = *(struct thr *const *)b;
  if (x->is_main != y->is_main) return x->is_main ? -1 : 1;
  return x->seq < y->seq ? -1 : x->seq > y->seq;
}

/* The threads INSIDE lists, in its order, each one's pos set (others'
 * 0), their count in *n. Under thr_lock; malloc'd, NULL when memory ran out. */
static struct thr **listed_threads(size_t *n) {
  struct thr **list = malloc((thread_slots.used + 1) * sizeof *list);
  *n = 0;
  if (!list) return NULL;
  for (size_t i = 0; i < thread_slots.used; ++i) {
    struct thr *t = threads[i];
    if (!t) continue;
    t->pos = 0;
    if (!t->dropped && t->tid != 0) list[(*n)++] = t;
  }
  qsort(list, *n, sizeof *list, by_start);
  for (size_t i = 0; i < *n; ++i) list[i]->pos = i + 1;
  return list;
}

/* Each listed thread's team: the top-level teams the threads were last
 * in, numbered 0.. in the order of the threads that started them in the
 * list; -1 for a thread in none. Under thr_lock; malloc'd, NULL when memory
 * ran out. */
static int *team_numbers(struct thr **list, size_t n) {
  int *starts = calloc(n + 1, sizeof *starts), *team = malloc((n + 1) * sizeof *team);
  if (!starts || !team) {
    free(starts);
    free(team);
    return NULL;
  }
  for (size_t i = 0; i < n; ++i) {
    const struct thr *by = list[i]->omp_team_by;
    team[i] = by && by->pos ? (int)by->pos - 1 : -1;
    if (team[i] >= 0) starts[team[i]] = 1;
  }
  int k = 0;
  for (size_t j = 0; j < n; ++j)
    if (starts[j]) starts[j] = ++k;
  for (size_t i = 0; i < n; ++i)
    if (team[i] >= 0) team[i] = starts[team[i]] - 1;
  free(starts);
  return team;
}

/* Appends thread th of INSIDE's list, in team number team (-1: none). */
static void inside_thread(struct text *t, const struct thr *th, int team) {
  text_puts(t, "{\"tid\":");
  text_int(t, th->tid);
  text_puts(t, th->is_main ? ",\"main\":true" : ",\"main\":false");
  text_puts(t, ",\"kind\":");
  text_json_string(t, th->omp_worker ? "openmp"
                                     : thread_kind(th->is_main, th->omp_thread >= 0,
                                                   th->started_by));
  text_puts(t, ",\"omp_thread\":");
  if (th->omp_thread >= 0)
    text_int(t, th->omp_thread);
  else
    text_puts(t, "null");
  text_puts(t, ",\"omp_team\":");
  if (th->omp_thread >= 0 && team >= 0)
    text_int(t, team);
  else
    text_puts(t, "null");
  text_puts(t, ",\"omp_level\":");
  text_int(t, th->omp_level);
  text_puts(t, ",\"number_from\":");
  text_json_string(t, th->number_from);
  text_puts(t, ",\"library\":");
  text_json_string(t, th->is_main ? "" : chain_caller(th->started_by));
  text_puts(t, ",\"started_by\":");
  text_json_chain(t, th->started_by);
  text_puts(t, ",\"start_cpus\":");
  text_json_cpus(t, th->start_cpus, set_size());
  text_puts(t, th->ended ? ",\"ended\":true" : ",\"ended\":false");
  text_puts(t, ",\"changes\":[");
  for (const struct change *c = th->changes.first; c; c = c->next) {
    text_puts(t, c == th->changes.first ? "{\"cpus\":" : ",{\"cpus\":");
    text_json_cpus(t, c->after, set_size());
    text_puts(t, ",\"by\":");
    text_json_string(t, c->by);
    text_puts(t, ",\"chain\":");
    text_json_chain(t, c->chain);
    text_puts(t, ",\"call\":");
    text_json_string(t, c->call);
    text_puts(t, "}");
  }
  text_puts(t, "]}");
}

/* The INSIDE message: this process's threads as the protocol gives them,
 * sent at end ("finalize" or "exit"). */
static void inside_json(struct text *t, const char *end, const char *mpi, int rank, int size) {
  const char *runtime = "";
  dl_iterate_phdr(find_runtime, &runtime);
  text_puts(t, "{\"pid\":");
  text_int(t, getpid());
  text_puts(t, ",\"end\":");
  text_json_string(t, end);
  text_puts(t, ",\"mpi\":");
  text_json_string(t, mpi);
  text_puts(t, ",\"rank\":");
  text_int(t, rank);
  text_puts(t, ",\"size\":");
  text_int(t, size);
  text_puts(t, ",\"omp_runtime\":");
  text_json_string(t, runtime);
  pthread_mutex_lock(&thr_lock);
  thr_main();
  text_puts(t, ",\"not_kept\":");
  text_int(t, thread_slots.not_kept);
  text_puts(t, ",\"threads\":[");
  size_t n = 0;
  struct thr **list = listed_threads(&n);
  if (!list) t->failed = 1;
  int *team = list ? team_numbers(list, n) : NULL;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) text_puts(t, ",");
    inside_thread(t, list[i], team ? team[i] : -1);
  }
  pthread_mutex_unlock(&thr_lock);
  free(list);
  free(team);
  text_puts(t, "]}");
}

/* Reads SAY and writes its text on standard error: what pinscope-run has
 * to tell at this point goes out through the program, which holds the
 * rank's output. 0 where the frame did not come. */
static int take_say(void) {
  uint32_t n;
  char *text = get_frame(private_fd, &n);
  if (!text) return 0;
  say_text(text, n);
  free(text);
  return 1;
}

/* Sends INSIDE marked end and returns the RECORD (its length in *n), NULL
 * where the exchange failed; the private socket is closed then. */
char *exchange(const char *end, const char *mpi, int rank, int size, uint32_t *n) {
  /* A window closed before the report is closed for the parent too. */
  if (!private_here()) return NULL;
  tell_owed();
  struct text t = {0};
  inside_json(&t, end, mpi, rank, size);
  char *record = NULL;
  if (!t.failed && put_frame(private_fd, t.p, (uint32_t)t.n) == 0 && take_say())
    record = get_frame(private_fd, n);
  text_free(&t);
  if (!record) private_close();
  return record;
}

/* Waits for SAY and DONE and closes the private socket. */
void wait_done(void) {
  uint32_t n;
  if (private_here() && take_say()) free(get_frame(private_fd, &n));
  private_close();
}

void frames_forked(void) {
  claimed = 1;
  private_close();
}
