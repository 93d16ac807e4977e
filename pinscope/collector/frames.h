/* The collector's side of its talk with pinscope-run: the claim, the
 * frames on the private socket and the INSIDE document.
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
