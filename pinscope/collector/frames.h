/* The collector's side of its talk with pinscope-run: the claim, the
 * frames on the private socket and the INSIDE document.
 *
 * Protocol with pinscope-run (both sides keep to it):
 *
 * The shared socket. PINSCOPE_RUN_FD names a SOCK_SEQPACKET socket shared
 * by the whole process tree, PINSCOPE_RUN_ID its identity "DEV:INO"
 * (st_dev and st_ino, in decimal; where unset, any such socket),
 * PINSCOPE_RUN_PID the pid of the process pinscope-run started (the one
 * pinscope-run became by its exec, or its child). Unset, not a number or not that
 * socket: the collector does nothing at all. Its identity (device and
 * inode) is taken then and checked before every use of it, and of the
 * private socket below: one the program closed (its number may name a
 * file of the program's own by then) is never used again, and the
 * collector does nothing more: the program runs as without pinscope-run,
 * whose parent, seeing no claim, says that the rank closed its
 * descriptor.
 *
 * The claim. A collector claims at the outermost MPI_Init/MPI_Init_thread
 * ("mpi") or, in the process pinscope-run started, at exit ("exit"): one
 * message "claim <pid> <why>" carrying (SCM_RIGHTS) one end of a new
 * SOCK_STREAM pair, the private socket, on which the answer is one frame
 * "yes"/"no". pinscope-run answers yes to the first claim only (one
 * process of the tree reports: the rank it started, or the first
 * program of a script to claim) and no to every later one; a collector
 * answered no says nothing more. A forked child never claims: a forked
 * copy of the program reports nothing.
 *
 * Frames: a 4-byte length in host order, then that many bytes; a length
 * beyond 256 MiB (MAX_FRAME) is a broken peer, whose socket is closed.
 * After "yes" the collector sends INSIDE (below), and pinscope-run
 * answers with SAY, then RECORD (its own, opaque to the collector). SAY
 * is text the collector writes on its standard error as it is (often
 * none): pinscope-run's watcher holds none of the rank's output, and what
 * it has to tell while the program waits for it goes out through the
 * program. At
 * MPI_Finalize rank 0 pulls the other ranks' records by point-to-point
 * messages (see "The records' way to rank 0" in mpi_calls.c) and sends
 * `size` frames, in rank order: its own record, then each other rank's
 * (an empty frame for a rank that had none, the frame "unobserved" for
 * one that did not answer: it did not run under pinscope-run, or came too
 * late), then waits for SAY (the report, where it goes to standard error)
 * and the empty frame DONE. With one rank or no MPI
 * its own record is the one frame. A rank other than 0 sends nothing more
 * after its RECORD.
 *
 * INSIDE, one JSON object:
 *   pid          the process's pid
 *   end          where it is sent: "finalize" (inside MPI_Finalize) or
 *                "exit" (at the process's exit)
 *   mpi          the MPI library: "openmpi", "mpich", or "none"
 *   rank, size   its rank and the job's size (0 and 1 without MPI)
 *   omp_runtime  the OpenMP runtime loaded: "libgomp", "libomp" or ""
 *   not_kept     how many threads the list left out (it keeps at most
 *                MAX_THREADS, live and ended)
 *   threads      the threads kept, the main thread first, then by start;
 *                each an object:
 *     tid          its thread id
 *     main         whether it is the main thread (the process's first)
 *     kind         "openmp", "main", "mpi" or "other" (thread_kind; a
 *                  worker the tools interface named is "openmp")
 *     omp_thread   its OpenMP number in the last outermost region it
 *                  joined, or null
 *     omp_team     that region's team, numbered 0.. in the list's order
 *                  of the threads that started them, or null
 *     omp_level    1 with a number, else the lowest nesting level of the
 *                  teams it was in (0: none)
 *     number_from  where its number came from: "gomp", "ompt" or "none"
 *     library      its starter: the first library of started_by that is
 *                  not plumbing ("" for the main thread)
 *     started_by   the library file names of its creator's stack,
 *                  innermost first ([] for the main thread)
 *     start_cpus   its set as it started (null for the main thread:
 *                  pinscope-run knows that one)
 *     ended        whether it ended
 *     changes      the changes of its set that lasted, in time order, each
 *                  {cpus: the set after, by: the library that made it,
 *                  chain: the caller's stack as started_by, call:
 *                  "sched_setaffinity", "pthread_setaffinity_np",
 *                  "syscall", "pthread_attr_setaffinity_np", "MPI_Init"
 *                  or "omp start"}; their count is the thread's last in
 *                  the "walk" messages
 *
 * How a process ends, and its frames on the private socket (-> the
 * collector's, <- pinscope-run's), after the claim and its "yes":
 *   at MPI_Finalize              -> INSIDE "end":"finalize"  <- SAY RECORD;
 *     (claim "mpi")              rank 0 then -> its record and each other
 *                                rank's  <- SAY DONE; another rank nothing
 *                                more
 *   at exit after MPI_Init,      -> INSIDE "end":"exit"  <- SAY RECORD,
 *     without MPI_Finalize       closes (whatever its rank)
 *     (claim "mpi")
 *   at exit without MPI          -> INSIDE "end":"exit", "mpi":"none"
 *     (claim "exit")             <- SAY RECORD  -> RECORD  <- SAY DONE
 *   killed (a signal, _exit:     nothing more: pinscope-run sees the
 *     no destructor)             socket's end
 * A rank ended at exit after MPI_Init is said by the parent to have ended
 * before MPI_Finalize, and holds its record; it answers no ask, so rank 0
 * reports it as not answering, unless the launcher ends the job first
 * (it ends the job of a rank gone without MPI_Finalize), and the parent
 * of a rank 0 ended so, its records never sent, says so. For a process
 * without MPI "exit" is its normal end.
 *
 * Messages without a descriptor, on the shared socket, from any process:
 * - "quiet <pid> 1" as the outermost MPI_Init starts and as the OpenMP
 *   runtime starts its first team, and "quiet <pid> 0" once either is
 *   over: the parent's sampler leaves out the samples between, in which
 *   the library walks the main thread over every CPU.
 * - "walk <pid> <tid> <from> <to> <ns>" (ns its CLOCK_MONOTONIC time) when
 *   the count of thread tid's changes that lasted (changes_add) goes from
 *   "from" to "to": just before each call that may change its set
 *   (outside MPI_Init) a rise by one, and after it the count where it
 *   differs; at the end of MPI_Init the counts its one change per thread
 *   moved. A rise opens runs of changes, a fall folded those above "to"
 *   away, and the sampler leaves out the thread's samples taken while they
 *   were open.
 * These messages never block the program for long: one that finds the
 * socket full waits at most a second for room ("quiet 0" is sent later
 * where it found none). */
#ifndef PINSCOPE_COLLECTOR_FRAMES_H
#define PINSCOPE_COLLECTOR_FRAMES_H

#include <stdint.h>

/* The longest frame either side sends: a length beyond it is a broken
 * peer (pinscope-run's parent.cpp holds the same bound). */
#define MAX_FRAME (256u << 20)

/* The private socket, -1 before the claim was answered yes and once
 * closed or found gone. */
extern int private_fd;
/* Whether a claim was made (answered yes or no). */
extern int claimed;
/* Whether the answer was no, or the MPI library is unknown: nothing more
 * is said. */
extern int silent;

/* Sends the frame of the n bytes at p; 0, or -1. */
int put_frame(int fd, const void *p, uint32_t n);
/* A frame, malloc'd (nul-terminated beyond its length), its length in *n;
 * NULL at an error, the peer's end or a frame longer than MAX_FRAME. */
char *get_frame(int fd, uint32_t *n);
/* Whether the private socket is still there; where the program closed it
 * (its number may be the program's own file now), it is forgotten, never
 * closed nor used again. */
int private_here(void);
/* Closes the private socket where it is still ours. */
void private_close(void);
/* Claims the report for this process, "why" being "mpi" or "exit"; 1
 * where pinscope-run said yes (the private socket is open then). */
int claim(const char *why);
/* Sends INSIDE marked end ("finalize" or "exit") with the MPI library's
 * kind (mpi), rank and size, and returns the RECORD (its length in *n),
 * NULL where the exchange failed; the private socket is closed then. */
char *exchange(const char *end, const char *mpi, int rank, int size, uint32_t *n);
/* Waits for DONE and closes the private socket. */
void wait_done(void);

/* In a forked child: a forked copy of the program reports nothing. */
void frames_forked(void);

#endif
