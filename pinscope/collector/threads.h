/* The threads of this process: a record of each, with its start chain,
 * its OpenMP number and the changes of its CPU set that lasted, and the
 * notes of those changes (told to pinscope-run's sampler as they come).
 *
 * The list keeps at most MAX_THREADS threads, live and ended together:
 * once it is full, a new thread takes the slot of one that ended (the
 * latest to end first, so that the first ones stay; one that changed its
 * set or had an OpenMP number after the others; one that started a team
 * never), and the threads left out are only counted (INSIDE's
 * "not_kept"). Memory stays flat however many threads come and go.
 * Every record is read and written under thr_lock. */
#ifndef PINSCOPE_COLLECTOR_THREADS_H
#define PINSCOPE_COLLECTOR_THREADS_H

#include "attributes.h"
#include "inside.h"

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_THREADS 4096

struct thr {
  pid_t tid;
  pthread_t self;
  int has_self, is_main, ended, dropped;
  unsigned long seq;  /* start order (the list's slots are taken again) */
  size_t slot;        /* its index in threads */
  int creating;       /* pthread_create is not yet done with it: its slot stays */
  int starts_team;    /* some thread's omp_team_by: its slot stays */
  size_t pos;         /* 1 + its place in INSIDE's list, while that is made */
  char *started_by; /* chain; NULL for main */
  unsigned char *start_cpus;
  int omp_thread, omp_level, omp_worker;
  const char *number_from;
  struct thr *omp_team_by; /* the thread that started the top-level team it was last in */
  struct changes changes;
  unsigned char *init_before; /* the set before the first call inside MPI_Init */
  char *init_chain;
  size_t init_chain_len;
};

/* Guards every record and the list; held across fork. */
extern pthread_mutex_t thr_lock;
/* The records by slot, MAX_THREADS of them once made; NULL where never used. */
extern struct thr **threads;
/* The slots of threads in use (thread_slots.used of them so far). */
extern struct slots thread_slots;
/* The main thread's record, NULL until thr_main made it. */
extern struct thr *main_thr;
/* Whether the outermost MPI_Init is running. */
extern int in_mpi_init;
/* The caller's record where we started its thread. */
extern TLS struct thr *my_thr;

/* The size in bytes of the CPU sets the kernel takes. */
size_t set_size(void);
/* The set of thread tid (0: the caller) into buf; 0, or -1 on failure. */
int tid_cpus(pid_t tid, unsigned char *buf);

/* A new record, in a slot never used or one given back; NULL when memory
 * ran out or the list is full of threads to keep (the thread is counted,
 * not kept). Under thr_lock. */
struct thr *thr_new(void);
/* Gives record t's slot back to the list once its thread ended (or never
 * started) and pthread_create is done with it; one that started a team
 * stays. Under thr_lock. */
void thr_retire(struct thr *t);
/* The main thread's record, made at the first need. Under thr_lock. */
struct thr *thr_main(void);
/* The live thread of id tid. Under thr_lock. */
struct thr *thr_by_tid(pid_t tid);
/* The live thread of handle th. Under thr_lock. */
struct thr *thr_by_self(pthread_t th);
/* The caller's own record. Under thr_lock. */
static inline struct thr *thr_me(void) { return my_thr ? my_thr : thr_by_tid(gettid()); }

/* The chain of library file names of the caller's stack, innermost first,
 * without our own frames and with a run of frames of one library as one
 * name; malloc'd, its length (with the closing empty name) in *len. */
char *chain_now(size_t *len);

/* No count told: inside MPI_Init, or no thread id yet. */
#define NOT_TOLD ((size_t)-1)

/* Tells the parent, just before a call that may change thread t's set,
 * that its count of changes that lasted may rise by one (so that no sample
 * of the new set comes before the word); the count told, or NOT_TOLD.
 * seq is t's when it was looked up: a record that holds another thread
 * since (its thread ended and its slot was taken again) is left alone,
 * here and below. */
size_t tell_coming_change(struct thr *t, unsigned long seq);
/* Tells the parent thread t's count as it is, after the call whose coming
 * was told as "told" but noted no change. */
void tell_no_change(struct thr *t, unsigned long seq, size_t told);
/* Notes a call that took thread t's set from before to after, and tells
 * the parent the thread's count of changes that lasted where it differs
 * from "told" (what tell_coming_change told, or NOT_TOLD). Inside
 * MPI_Init only the first set is kept, for the one change MPI_Init makes. */
void note_change(struct thr *t, unsigned long seq, const unsigned char *before,
                 const unsigned char *after, const char *call, size_t told);
/* The changes made inside MPI_Init, as one change each by lib; the
 * counts of changes that lasted it changed are told to the parent. */
void close_init_changes(const char *lib);

/* In a forked child, which keeps only the thread that forked: the list
 * starts again (every slot is taken again from the first) with that
 * thread as its main thread, whose record it returns (NULL when memory
 * ran out). */
struct thr *threads_forked(void);

#endif
