/* pinscope's collector: preloaded into the program pinscope-run starts, it
 * notes what only the inside of a process sees (who started each thread,
 * who changed its CPU set, its OpenMP number) and tells pinscope-run over
 * the descriptor it inherited. It depends on glibc alone and finds every
 * function it wraps at run time; see doc/pinscope-run.md and the protocol below.
 *
 * Protocol with pinscope-run (both sides keep to it):
 * - PINSCOPE_RUN_FD names a SOCK_SEQPACKET socket shared by the whole process
 *   tree, PINSCOPE_RUN_ID its identity "DEV:INO" (st_dev and st_ino, in
 *   decimal; where unset, any such socket), PINSCOPE_RUN_PID pinscope-run's
 *   pid. Unset, not a number or not that socket: the collector does
 *   nothing at all. Its identity (device
 *   and inode) is taken then and checked before every use of it, and of
 *   the private socket below: one the program closed (its number may name
 *   a file of the program's own by then) is never used again, and the
 *   collector does nothing more: the program runs as without pinscope-run,
 *   whose parent, seeing no claim, says that the rank closed its
 *   descriptor.
 * - A collector claims at the outermost MPI_Init/MPI_Init_thread ("mpi") or,
 *   in the process pinscope-run started, at exit ("exit"): one message
 *   "claim <pid> <why>" carrying (SCM_RIGHTS) one end of a new SOCK_STREAM
 *   pair, the private socket, on which the answer is one frame "yes"/"no".
 * - Frames: a 4-byte length in host order, then that many bytes; a length
 *   beyond 256 MiB (MAX_FRAME) is a broken peer, whose socket is closed.
 * - After "yes": INSIDE (our JSON: the threads kept, at most MAX_THREADS,
 *   and "not_kept", how many its list left out) -> RECORD (the parent's,
 *   opaque) <-; at
 *   MPI_Finalize rank 0 pulls the other ranks' records by point-to-point
 *   messages (see "The records' way to rank 0" below) and sends `size`
 *   frames, in rank order: its own record, then each other rank's (an
 *   empty frame for a rank that had none, the frame "unobserved" for one
 *   that did not answer: it did not run under pinscope-run, or came too
 *   late), then waits for the empty frame DONE. With one rank or no MPI
 *   its own record is the one frame. A rank other than 0 sends nothing
 *   more after its RECORD.
 * - The end mark: INSIDE's "end" says where the process sends it,
 *   "finalize" (inside MPI_Finalize) or "exit" (at the process's exit).
 *   A process that claimed at MPI_Init and exits without MPI_Finalize sends
 *   INSIDE with "end":"exit", reads its RECORD and closes with no more
 *   frames, whatever its rank: the parent says the rank ended before
 *   MPI_Finalize and holds its record. It answers no ask then: rank 0
 *   reports it as not answering, unless the launcher ends the job first
 *   (it ends the job of a rank gone without MPI_Finalize), and the parent
 *   of a rank 0 ended there, its records never sent, says so. A process
 *   that claimed at its exit ("exit", no MPI) marks its INSIDE "exit" too:
 *   that is its normal end.
 * - A process that ends without its destructor (a signal, _exit) sends
 *   nothing more: the parent sees the socket's end.
 * - Any process may send "quiet <pid> 1" on the shared socket (no descriptor)
 *   as the outermost MPI_Init starts and as the OpenMP runtime starts its
 *   first team, and "quiet <pid> 0" once either is over: the parent's
 *   sampler leaves out the samples between, in which the library walks the
 *   main thread over every CPU.
 * - Any process may send "walk <pid> <tid> <from> <to> <ns>" (no
 *   descriptor, ns its CLOCK_MONOTONIC time) when the count of thread
 *   tid's changes that lasted (changes_add) goes from "from" to "to": just
 *   before each call that may change its set (outside MPI_Init) a rise by
 *   one, and after it the count where it differs; at the end of MPI_Init
 *   the counts its one change per thread moved. A rise opens runs of
 *   changes, a fall folded those above "to" away, and the sampler leaves
 *   out the thread's samples taken while they were open. INSIDE's changes
 *   give each thread's last count. These
 *   messages never block the program for long: one that finds the socket
 *   full waits at most a second for room ("quiet 0" is sent later where
 *   it found none). */
#define _GNU_SOURCE
#include "record.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "attributes.h"
#include "timing.h"

#include "omp.h"
#include "real.h"
#include "shared.h"
#include "threads.h"

/* ---- Talking to pinscope-run ---- */

static int private_fd = -1;
static dev_t private_dev; /* the private socket's identity, taken at the claim */
static ino_t private_ino;
static int claimed;  /* a claim was made (answered yes or no) */
static int silent;   /* the answer was no, or the MPI library is unknown */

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

static int put_frame(int fd, const void *p, uint32_t n) {
  return put_all(fd, &n, sizeof n) || put_all(fd, p, n) ? -1 : 0;
}

/* The longest frame either side sends: a length beyond it is a broken
 * peer (pinscope-run's parent.cpp holds the same bound). */
#define MAX_FRAME (256u << 20)

/* A frame, malloc'd (nul-terminated beyond its length), its length in *n;
 * NULL at an error, the peer's end or a frame longer than MAX_FRAME. */
static char *get_frame(int fd, uint32_t *n) {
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
static int private_here(void) {
  if (private_fd >= 0 && !still_ours(private_fd, private_dev, private_ino)) private_fd = -1;
  return private_fd >= 0;
}

/* Closes the private socket where it is still ours. */
static void private_close(void) {
  if (private_here()) close(private_fd);
  private_fd = -1;
}

/* Claims the report for this process; 1 where pinscope-run said yes. */
static int claim(const char *why) {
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
    struct thr *th = list[i];
    text_puts(t, i == 0 ? "{\"tid\":" : ",{\"tid\":");
    text_int(t, th->tid);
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
    if (th->omp_thread >= 0 && team && team[i] >= 0)
      text_int(t, team[i]);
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
    for (struct change *c = th->changes.first; c; c = c->next) {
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
  pthread_mutex_unlock(&thr_lock);
  free(list);
  free(team);
  text_puts(t, "]}");
}

/* Sends INSIDE marked end and returns the RECORD (its length in *n), NULL
 * where the exchange failed; the private socket is closed then. */
static char *exchange(const char *end, const char *mpi, int rank, int size, uint32_t *n) {
  /* A window closed before the report is closed for the parent too. */
  if (!private_here()) return NULL;
  tell_owed();
  struct text t = {0};
  inside_json(&t, end, mpi, rank, size);
  char *record = NULL;
  if (!t.failed && put_frame(private_fd, t.p, (uint32_t)t.n) == 0)
    record = get_frame(private_fd, n);
  text_free(&t);
  if (!record) private_close();
  return record;
}

/* Waits for DONE and closes the private socket. */
static void wait_done(void) {
  uint32_t n;
  if (private_here()) free(get_frame(private_fd, &n));
  private_close();
}

/* ---- MPI ---- */

enum { NO_MPI, OPENMPI, MPICH };

/* The records' way to rank 0 at MPI_Finalize, on MPI_COMM_WORLD and by
 * point-to-point messages alone: a rank may run without a collector (a
 * wrapper that observes rank 0 only, an MPMD launch), and a collective of
 * ours would meet that rank's own. Rank 0, inside its MPI_Finalize, asks
 * every other rank (one int, TAG_ASK); rank 0's program has completed all
 * its own communication then, so nothing of its own can be mistaken for
 * ours, and no other rank sends us anything before it is asked. A
 * rank still receiving with MPI_ANY_SOURCE and MPI_ANY_TAG after rank 0
 * entered MPI_Finalize could take the ask (doc/pinscope-run.md says so).
 * A rank that runs the collector waits
 * for the ask, answers with its record's length (TAG_LENGTH), and sends
 * the record (TAG_RECORD) once rank 0 says go (TAG_GO, 1); rank 0 says
 * stop (TAG_GO, 0) to each rank whose answer had not come when it stopped
 * waiting. Both sides wait at most wait_ns (PINSCOPE_RUN_WAIT seconds,
 * else 10) from their own entry into MPI_Finalize, an observed rank other
 * than 0 that long and two seconds more, polling with short sleeps. A rank
 * that never answered is one that did not run under pinscope-run (or came
 * too late): its messages stay unreceived, small enough to be sent without
 * a receive, and go with its MPI_Finalize. */
enum { TAG_ASK = 32001, TAG_LENGTH = 32002, TAG_GO = 32003, TAG_RECORD = 32004 };

/* A request or a status, large enough for either library's. */
typedef union {
  void *p;
  int i;
  char bytes[8];
} mpi_request;
typedef union {
  char bytes[64];
  long long align;
} mpi_status;

typedef int (*mpi_p2p_fn)(void *, int, intptr_t, int, int, intptr_t, mpi_request *);

static struct {
  int flavour, ready, rank, size, finalized;
  intptr_t world, t_int, t_byte;
  mpi_p2p_fn isend, irecv;
  int (*test)(mpi_request *, int *, mpi_status *);
  int (*wait)(mpi_request *, mpi_status *);
  int (*cancel)(mpi_request *);
  int (*request_free)(mpi_request *);
} mpi;

static int init_depth, finalize_depth;

/* The MPI library's symbol "name", for the library whose MPI_Init is at
 * real: the global scope's first (a program's copy of a predefined handle
 * lies there), else the one in that library's own scope. */
static void *mpi_symbol(void *real, const char *name) {
  void *p = dlsym(RTLD_DEFAULT, name);
  return p && !is_ours(p) ? p : scope_symbol(real, name);
}

/* After the real MPI_Init (found at real): the library's kind and handles
 * and the claim. Nothing here talks to another rank: a rank without the
 * collector would not join it. */
static void after_init(void *real) {
  void *world = mpi_symbol(real, "ompi_mpi_comm_world");
  int (*version)(char *, int *) = mpi_symbol(real, "PMPI_Get_library_version");
  int (*comm_rank)(intptr_t, int *) = mpi_symbol(real, "PMPI_Comm_rank");
  int (*comm_size)(intptr_t, int *) = mpi_symbol(real, "PMPI_Comm_size");
  mpi.isend = (mpi_p2p_fn)mpi_symbol(real, "PMPI_Isend");
  mpi.irecv = (mpi_p2p_fn)mpi_symbol(real, "PMPI_Irecv");
  mpi.test = mpi_symbol(real, "PMPI_Test");
  mpi.wait = mpi_symbol(real, "PMPI_Wait");
  mpi.cancel = mpi_symbol(real, "PMPI_Cancel");
  mpi.request_free = mpi_symbol(real, "PMPI_Request_free");
  if (world) {
    mpi.flavour = OPENMPI;
    mpi.world = (intptr_t)world;
    mpi.t_int = (intptr_t)mpi_symbol(real, "ompi_mpi_int");
    mpi.t_byte = (intptr_t)mpi_symbol(real, "ompi_mpi_byte");
  } else if (version) {
    static char text[8192];
    int len = 0;
    if (version(text, &len) == 0 && (strstr(text, "MPICH") || strstr(text, "Intel(R) MPI") ||
                                      strstr(text, "MVAPICH"))) {
      mpi.flavour = MPICH;
      mpi.world = 0x44000000;
      mpi.t_int = 0x4c000405;
      mpi.t_byte = 0x4c00010d;
    }
  }
  if (!mpi.flavour || !comm_rank || !comm_size || !mpi.isend || !mpi.irecv || !mpi.test ||
      !mpi.wait || !mpi.cancel || !mpi.request_free || !mpi.t_int || !mpi.t_byte) {
    Dl_info info;
    say("%s: an MPI library pinscope-run does not know: no report",
        dladdr(real, &info) && info.dli_fname ? lib_basename(info.dli_fname) : "?");
    mpi.flavour = NO_MPI;
    silent = 1;
    return;
  }
  if (comm_rank(mpi.world, &mpi.rank) || comm_size(mpi.world, &mpi.size)) {
    say("the MPI library would not tell the rank: no report");
    silent = 1;
    return;
  }
  mpi.ready = 1;
  TIME_BEGIN(t_claim);
  if (!claimed && !silent) claim("mpi");
  TIME_ADD(claim, t_claim);
}

/* The outermost MPI_Init/MPI_Init_thread around the real one (rf). */
static int init_common(struct realfn *rf, void *caller, int *argc, char ***argv, int thread,
                       int required, int *provided) {
  void *real = real_of(rf, caller);
  if (!real) {
    say("%s not found", rf->name);
    return 1;
  }
#define CALL() \
  (thread ? ((int (*)(int *, char ***, int, int *))real)(argc, argv, required, provided) \
          : ((int (*)(int *, char ***))real)(argc, argv))
  if (__atomic_fetch_add(&init_depth, 1, __ATOMIC_ACQ_REL) != 0 || !active()) {
    int r = CALL();
    __atomic_fetch_sub(&init_depth, 1, __ATOMIC_ACQ_REL);
    return r;
  }
  __atomic_store_n(&in_mpi_init, 1, __ATOMIC_RELAXED);
  tell_quiet(1);
  int r = CALL();
  tell_quiet(0);
  __atomic_store_n(&in_mpi_init, 0, __ATOMIC_RELAXED);
  TIME_BEGIN(t);
  Dl_info info;
  close_init_changes(dladdr(real, &info) && info.dli_fname ? lib_basename(info.dli_fname) : "");
  if (r == 0) after_init(real);
  TIME_ADD(init, t);
  __atomic_fetch_sub(&init_depth, 1, __ATOMIC_ACQ_REL);
  return r;
#undef CALL
}

REAL_FUNCTION(real_mpi_init, "MPI_Init")
REAL_FUNCTION(real_pmpi_init, "PMPI_Init")
REAL_FUNCTION(real_mpi_init_thread, "MPI_Init_thread")
REAL_FUNCTION(real_pmpi_init_thread, "PMPI_Init_thread")
REAL_FUNCTION(real_mpi_finalize, "MPI_Finalize")
REAL_FUNCTION(real_pmpi_finalize, "PMPI_Finalize")
REAL_FUNCTION(real_mpi_session_init, "MPI_Session_init")
REAL_FUNCTION(real_pmpi_session_init, "PMPI_Session_init")

API int MPI_Init(int *argc, char ***argv) {
  return init_common(&real_mpi_init, CALLER, argc, argv, 0, 0, NULL);
}
API int PMPI_Init(int *argc, char ***argv) {
  return init_common(&real_pmpi_init, CALLER, argc, argv, 0, 0, NULL);
}
API int MPI_Init_thread(int *argc, char ***argv, int required, int *provided) {
  return init_common(&real_mpi_init_thread, CALLER, argc, argv, 1, required, provided);
}
API int PMPI_Init_thread(int *argc, char ***argv, int required, int *provided) {
  return init_common(&real_pmpi_init_thread, CALLER, argc, argv, 1, required, provided);
}

/* The record frame for a rank that never answered rank 0: it did not run
 * under pinscope-run (or reached MPI_Finalize after rank 0 stopped
 * waiting), as against the empty frame of a rank that had no record. */
static const char unobserved_frame[] = "unobserved";

static long long clock_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* How long the exchange at MPI_Finalize waits for the other side:
 * PINSCOPE_RUN_WAIT seconds (a number from 0 to 3600), else 10. */
static long long wait_ns(void) {
  const char *v = getenv("PINSCOPE_RUN_WAIT");
  char *end;
  double s = v && *v ? strtod(v, &end) : -1;
  if (!v || !*v || *end || !(s >= 0 && s <= 3600)) s = 10;
  return (long long)(s * 1e9);
}

/* A short sleep between two polls, *ns long: each one without progress
 * doubles it, up to 2 ms, so that a wait costs no CPU to speak of and an
 * answer that comes at once is taken at once. */
enum { NAP_FIRST = 20000, NAP_MOST = 2000000 };
static void nap(long *ns) {
  struct timespec ts = {0, *ns};
  nanosleep(&ts, NULL);
  if (*ns < NAP_MOST) *ns = *ns * 2 < NAP_MOST ? *ns * 2 : NAP_MOST;
}

/* Whether the request r is complete (it is freed then). */
static int done(mpi_request *r) {
  int flag = 0;
  mpi_status st;
  return mpi.test(r, &flag, &st) == 0 && flag;
}

/* Sends the int v to rank to on tag, without waiting for a receive: the
 * request is tested a little and freed where still open (a send of one
 * int completes without its receive). */
static void send_int(const int *v, int to, int tag) {
  mpi_request r;
  if (mpi.isend((void *)v, 1, mpi.t_int, to, tag, mpi.world, &r)) return;
  long ns = NAP_FIRST;
  for (int i = 0; i < 60; ++i) {
    if (done(&r)) return;
    nap(&ns);
  }
  mpi.request_free(&r);
}

/* Receives into buf (count of type) from rank from on tag, waiting until
 * deadline (CLOCK_MONOTONIC ns; 0: for as long as it takes); 1 where it
 * came, -1 where the receive was cancelled at the deadline (a message
 * may have come first: the caller's sentinel value in buf tells), 0 where
 * it could not be started. */
static int receive_until(void *buf, int count, intptr_t type, int from, int tag, long long deadline) {
  mpi_request r;
  if (mpi.irecv(buf, count, type, from, tag, mpi.world, &r)) return 0;
  long ns = NAP_FIRST;
  while (!done(&r)) {
    if (deadline && clock_ns() > deadline) {
      mpi_status st;
      mpi.cancel(&r);
      mpi.wait(&r, &st);
      return -1;
    }
    nap(&ns);
  }
  return 1;
}

/* One rank's answer on rank 0's side. */
struct answer {
  int length;       /* -1 until its length came */
  int state;        /* 0 asked, 1 its record on its way, 2 complete, 3 given up */
  char *record;
  mpi_request length_req, record_req;
};

/* Rank 0: takes rank k's length (come now) and starts its record. */
static void start_record(struct answer *a, int k) {
  static const int go = 1;
  a->record = a->length <= (int)MAX_FRAME ? malloc((size_t)a->length + 1) : NULL;
  if (!a->record ||
      mpi.irecv(a->record, a->length, mpi.t_byte, k, TAG_RECORD, mpi.world, &a->record_req)) {
    /* No room (or a length beyond any record): the rank is told to stop
     * and counts as one that did not answer. */
    free(a->record);
    a->record = NULL;
    a->state = 3;
    static const int stop = 0;
    send_int(&stop, k, TAG_GO);
    return;
  }
  a->state = 1;
  send_int(&go, k, TAG_GO);
}

/* Rank 0: asks every other rank for its record and hands the job's
 * records to its parent, in rank order, with unobserved_frame for each
 * rank that did not answer before the bound (own: rank 0's record, n its
 * length; send_frames: 0 where its parent is gone, and only the ranks'
 * waits are served). */
static void pull_records(const char *own, uint32_t n, int send_frames, long long start) {
  struct answer *a = calloc((size_t)mpi.size, sizeof *a);
  if (!a) return; /* the other ranks give up at their bound */
  static const int ask = 1;
  for (int k = 1; k < mpi.size; ++k) {
    a[k].length = -1;
    if (mpi.irecv(&a[k].length, 1, mpi.t_int, k, TAG_LENGTH, mpi.world, &a[k].length_req))
      a[k].state = 3;
    else
      send_int(&ask, k, TAG_ASK);
  }
  const long long deadline = start + wait_ns();
  long ns = NAP_FIRST;
  for (;;) {
    int waiting = 0, receiving = 0, moved = 0;
    for (int k = 1; k < mpi.size; ++k) {
      if (a[k].state == 0 && done(&a[k].length_req)) {
        start_record(&a[k], k);
        moved = 1;
      }
      if (a[k].state == 1 && done(&a[k].record_req)) {
        a[k].state = 2;
        moved = 1;
      }
      waiting += a[k].state == 0;
      receiving += a[k].state == 1;
    }
    if (!receiving && (!waiting || clock_ns() > deadline)) break;
    if (moved)
      ns = NAP_FIRST;
    else
      nap(&ns);
  }
  /* The ranks that never answered: their receive cancelled (a length that
   * came meanwhile is taken still), then told to stop. */
  static const int stop = 0;
  for (int k = 1; k < mpi.size; ++k) {
    if (a[k].state != 0) continue;
    mpi_status st;
    mpi.cancel(&a[k].length_req);
    mpi.wait(&a[k].length_req, &st);
    if (a[k].length >= 0) {
      start_record(&a[k], k);
      long wait = NAP_FIRST;
      while (a[k].state == 1 && !done(&a[k].record_req)) nap(&wait);
      if (a[k].state == 1) a[k].state = 2;
    } else {
      a[k].state = 3;
      send_int(&stop, k, TAG_GO);
    }
  }
  TIME_ADD(pull, start);
  TIME_BEGIN(t_handover);
  int ok = send_frames && private_here() && put_frame(private_fd, own ? own : "", own ? n : 0) == 0;
  for (int k = 1; ok && k < mpi.size; ++k)
    ok = a[k].state == 2 ? put_frame(private_fd, a[k].record, (uint32_t)a[k].length) == 0
                         : put_frame(private_fd, unobserved_frame, sizeof unobserved_frame - 1) == 0;
  if (ok) wait_done();
  for (int k = 1; k < mpi.size; ++k) free(a[k].record);
  free(a);
  TIME_ADD(handover, t_handover);
}

/* A rank other than 0: waits for rank 0's ask and, on it, sends its
 * record (n bytes; none where record is NULL) once rank 0 says go. */
static void answer_rank0(const char *record, uint32_t n, long long start) {
  int asked = -1;
  receive_until(&asked, 1, mpi.t_int, 0, TAG_ASK, start + wait_ns() + 2000000000LL);
  if (asked != 1) {
    say("rank %d: rank 0 did not reach MPI_Finalize under pinscope-run within %g s of this "
        "rank: no report",
        mpi.rank, (double)(wait_ns() + 2000000000LL) / 1e9);
    return;
  }
  int length = record ? (int)n : 0, go = -1;
  send_int(&length, 0, TAG_LENGTH);
  /* Rank 0 says go or stop to every rank it asked, before it leaves. */
  receive_until(&go, 1, mpi.t_int, 0, TAG_GO, 0);
  if (go != 1) {
    say("rank %d reached MPI_Finalize after rank 0 stopped waiting: not in the report", mpi.rank);
    return;
  }
  mpi_request r;
  long ns = NAP_FIRST;
  if (mpi.isend((void *)(record ? record : ""), length, mpi.t_byte, 0, TAG_RECORD, mpi.world, &r) == 0)
    while (!done(&r)) nap(&ns);
}

/* Every rank's part of the report at MPI_Finalize: its record from its
 * parent, pulled by rank 0, which hands them to its parent. */
static void report_at_finalize(void) {
  const long long start = clock_ns();
  uint32_t n = 0;
  const char *kind = mpi.flavour == OPENMPI ? "openmpi" : "mpich";
  TIME_BEGIN(t_exchange);
  const int had_private = private_here();
  char *record = had_private ? exchange("finalize", kind, mpi.rank, mpi.size, &n) : NULL;
  TIME_ADD(exchange, t_exchange);
  if (!record) n = 0;
  if (mpi.size > 1 && mpi.rank == 0) {
    pull_records(record, n, record != NULL, start);
  } else if (mpi.size > 1) {
    TIME_BEGIN(t_pull);
    answer_rank0(record, n, start);
    TIME_ADD(pull, t_pull);
  } else {
    TIME_BEGIN(t_handover);
    if (record && private_here() && put_frame(private_fd, record, n) == 0) wait_done();
    TIME_ADD(handover, t_handover);
  }
  free(record);
  private_close();
}

static int finalize_common(struct realfn *rf, void *caller) {
  int (*real)(void) = real_of(rf, caller);
  if (!real) {
    say("%s not found", rf->name);
    return 1;
  }
  if (__atomic_fetch_add(&finalize_depth, 1, __ATOMIC_ACQ_REL) == 0 && mpi.ready &&
      !mpi.finalized) {
    mpi.finalized = 1;
    report_at_finalize();
  }
  int r = real();
  __atomic_fetch_sub(&finalize_depth, 1, __ATOMIC_ACQ_REL);
  return r;
}

API int MPI_Finalize(void) { return finalize_common(&real_mpi_finalize, CALLER); }
API int PMPI_Finalize(void) { return finalize_common(&real_pmpi_finalize, CALLER); }

/* Sessions: said once, then passed on. */
static int session_common(struct realfn *rf, void *caller, intptr_t info, intptr_t handler,
                          void *session) {
  static int told;
  int (*real)(intptr_t, intptr_t, void *) = real_of(rf, caller);
  if (active() && !__atomic_exchange_n(&told, 1, __ATOMIC_RELAXED))
    say("MPI sessions get no report");
  if (!real) {
    say("%s not found", rf->name);
    return 1;
  }
  return real(info, handler, session);
}
API int MPI_Session_init(intptr_t info, intptr_t handler, void *session) {
  return session_common(&real_mpi_session_init, CALLER, info, handler, session);
}
API int PMPI_Session_init(intptr_t info, intptr_t handler, void *session) {
  return session_common(&real_pmpi_session_init, CALLER, info, handler, session);
}

/* ---- Start and end of the process ---- */

/* Every lock is held across fork (in this order, which no other path
 * nests otherwise), so that the child inherits none held by a thread it
 * has not. */
static void before_fork(void) {
  pthread_mutex_lock(&init_lock);
  pthread_mutex_lock(&resolve_lock);
  pthread_mutex_lock(&tell_lock);
  pthread_mutex_lock(&thr_lock);
}
static void after_fork_parent(void) {
  pthread_mutex_unlock(&thr_lock);
  pthread_mutex_unlock(&tell_lock);
  pthread_mutex_unlock(&resolve_lock);
  pthread_mutex_unlock(&init_lock);
}
/* A forked child keeps only the thread that forked, as its main thread,
 * and is not the process pinscope-run started. */
static void after_fork_child(void) {
  pthread_mutex_init(&thr_lock, NULL);
  pthread_mutex_init(&tell_lock, NULL);
  pthread_mutex_init(&resolve_lock, NULL);
  pthread_mutex_init(&init_lock, NULL);
  shared_forked();
  /* The list starts again: every slot is taken again from the first. */
  threads_forked();
  omp_forked();
  claimed = 1; /* a forked copy of the program reports nothing */
  private_close();
  mpi.ready = 0;
}

__attribute__((constructor)) static void collector_start(void) {
  TIME_BEGIN(t);
  if (!active()) return;
  pthread_mutex_lock(&thr_lock);
  thr_main();
  pthread_mutex_unlock(&thr_lock);
  /* backtrace loads its unwinder at the first call: here, not in a wrapper. */
  void *frame[2];
  backtrace(frame, 2);
  set_size();
  pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  TIME_ADD(start, t);
}

/* The one place where the end of the process is handled, from the
 * destructor: what is to be taken at the exit belongs here. A rank that
 * claimed at MPI_Init and never reached MPI_Finalize hands its side over
 * marked "exit" and closes; the process pinscope-run started, where no
 * one claimed at MPI_Init, claims now and hands over its own report. */
static void at_exit_path(void) {
  uint32_t n;
  if (private_here() && mpi.ready && !mpi.finalized) {
    free(exchange("exit", mpi.flavour == OPENMPI ? "openmpi" : "mpich", mpi.rank, mpi.size, &n));
  } else if (!claimed && started_pid == getpid() && claim("exit")) {
    char *record = exchange("exit", "none", 0, 1, &n);
    if (record && put_frame(private_fd, record, n) == 0) wait_done();
    free(record);
  }
  private_close();
}

__attribute__((destructor)) static void collector_end(void) {
  if (__atomic_load_n(&run_state, __ATOMIC_ACQUIRE) != RUN_ACTIVE || silent) return;
  at_exit_path();
#ifdef PINSCOPE_TIMING
  if (timing.pid == getpid()) timing_write();
#endif
}
