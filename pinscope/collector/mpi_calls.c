/* The MPI wrappers: MPI_Init and MPI_Init_thread (the claim, the change
 * MPI_Init made to each thread's set), MPI_Finalize (the records' way to
 * rank 0 and to pinscope-run) and MPI_Session_init, each also as PMPI_.
 * No MPI library is linked: its functions and handles are found at run
 * time, for Open MPI and for MPICH and the libraries derived from it. */
#define _GNU_SOURCE
#include "mpi_calls.h"

#include "attributes.h"
#include "frames.h"
#include "real.h"
#include "inside.h"
#include "shared.h"
#include "threads.h"
#include "timing.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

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

/* Rank 0: takes the answers of the ranks asked (a, by rank) as they
 * come, until every one is complete or, the deadline passed, none is on
 * its way. */
static void await_answers(struct answer *a, long long deadline) {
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
}

/* Rank 0: the ranks that never answered: their receive cancelled (a
 * length that came meanwhile is taken still), then told to stop. */
static void stop_the_unanswered(struct answer *a) {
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
}

/* Rank 0: hands its own record (own, n bytes) and each other rank's (or
 * unobserved_frame) to its parent, in rank order, and waits for DONE. */
static void hand_over(const char *own, uint32_t n, const struct answer *a) {
  int ok = private_here() && put_frame(private_fd, own ? own : "", own ? n : 0) == 0;
  for (int k = 1; ok && k < mpi.size; ++k)
    ok = a[k].state == 2 ? put_frame(private_fd, a[k].record, (uint32_t)a[k].length) == 0
                         : put_frame(private_fd, unobserved_frame, sizeof unobserved_frame - 1) == 0;
  if (ok) wait_done();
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
  await_answers(a, start + wait_ns());
  stop_the_unanswered(a);
  TIME_ADD(pull, start);
  TIME_BEGIN(t_handover);
  if (send_frames) hand_over(own, n, a);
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

/* INSIDE's "mpi" for the library found. */
static const char *mpi_kind(void) { return mpi.flavour == OPENMPI ? "openmpi" : "mpich"; }

/* Every rank's part of the report at MPI_Finalize: its record from its
 * parent, pulled by rank 0, which hands them to its parent. */
static void report_at_finalize(void) {
  const long long start = clock_ns();
  uint32_t n = 0;
  TIME_BEGIN(t_exchange);
  const int had_private = private_here();
  char *record = had_private ? exchange("finalize", mpi_kind(), mpi.rank, mpi.size, &n) : NULL;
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

struct mpi_rank mpi_unfinished(void) {
  struct mpi_rank r = {mpi.ready && !mpi.finalized, mpi_kind(), mpi.rank, mpi.size};
  return r;
}

void mpi_forked(void) { mpi.ready = 0; }
