/* The pieces of the INSIDE document the collector sends pinscope-run
 * (frames.c puts them together): a growing text buffer with JSON writing,
 * the naming of libraries and the kinds of threads, the lists of CPU set
 * changes that lasted, and the slots of the list of threads. Plain C,
 * glibc only; nothing here calls an interposed function. */
#ifndef PINSCOPE_COLLECTOR_INSIDE_H
#define PINSCOPE_COLLECTOR_INSIDE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A text that grows with malloc; "failed" is set once memory ran out and
 * the text is then incomplete. A zeroed text is an empty one. */
struct text {
  char *p;
  size_t n, cap;
  int failed;
};

/* Appends the n bytes at s. */
void text_put(struct text *t, const char *s, size_t n);
/* Appends the nul-terminated s. */
void text_puts(struct text *t, const char *s);
/* Appends the decimal v. */
void text_int(struct text *t, long v);
/* Appends s as a JSON string, quoted, with control characters, quote and
 * backslash escaped; bytes of 0x80 and up are copied (the names are UTF-8). */
void text_json_string(struct text *t, const char *s);
/* Appends the CPUs of the set of size bytes at set (as cpu_set_t bits) as
 * a JSON array of ascending numbers; set NULL appends null. */
void text_json_cpus(struct text *t, const unsigned char *set, size_t size);
/* Appends a chain of names (each nul-terminated, one after another, the
 * whole ending in an empty name) as a JSON array of strings. */
void text_json_chain(struct text *t, const char *chain);
/* Frees the text's memory and empties it. */
void text_free(struct text *t);

/* The file name of path: what follows its last '/'. */
const char *lib_basename(const char *path);
/* Whether the library of file name "name" is plumbing a caller works
 * through rather than the caller itself: glibc's libraries and loader,
 * libstdc++, libhwloc and libnuma, and the sanitizers' runtimes (which
 * stand between every call and libc). */
int lib_is_plumbing(const char *name);
/* Whether the library is an OpenMP runtime (libgomp, libomp, libiomp5). */
int lib_is_openmp(const char *name);
/* Whether the library is an MPI library or one it brings along: libmpi*,
 * libopen-pal, libopen-rte, libpmix, libmpich, UCX's, libfabric, PSM's. */
int lib_is_mpi(const char *name);
/* The first name of a chain (as text_json_chain takes it) that is not
 * plumbing; "" when every one is. */
const char *chain_caller(const char *chain);
/* Whether a chain holds an MPI library's name. */
int chain_has_mpi(const char *chain);

/* A thread's kind as the report names it: "openmp" for one started by an
 * OpenMP runtime or any thread that has an OpenMP number, "main" for the
 * main thread without one, "mpi" for one whose start chain holds an MPI
 * library, else "other". started_by is the start chain (NULL for main). */
const char *thread_kind(int is_main, int has_omp_number, const char *started_by);

/* Whether the two sets of size bytes are equal. */
int cpus_equal(const unsigned char *a, const unsigned char *b, size_t size);
/* Whether every bit of the set of size bytes is set (an attribute without
 * a set of its own reads so: no binding). */
int cpus_all(const unsigned char *set, size_t size);

/* One change of a thread's CPU set: the set before and after (size bytes
 * each, malloc'd), who made it ("by": a library's file name), the caller
 * chain and the call's name. */
struct change {
  struct change *next;
  unsigned char *before, *after;
  char *by, *chain, *call;
  size_t chain_len;
};

/* A thread's changes that lasted, in time order, and how many there are. */
struct changes {
  struct change *first, *last;
  size_t n;
};

/* Adds the net change "before to after" made by "by" through "call" with
 * its chain (chain_len bytes, as text_json_chain takes it) to the list,
 * and returns 0, or -1 when memory ran out. A change to an equal set is
 * not added. A change that puts back a set some change of the list began
 * from folds the run of changes from that one on away (a library that
 * probes the machine steps a thread over its CPUs and then restores the
 * set it had: no change lasted), so the list never holds a set twice. A
 * change by an OpenMP runtime right after another one by the same runtime
 * folds into it (a runtime's start walks a thread over many sets; the net
 * effect is one change, called "omp start"). */
int changes_add(struct changes *list, const unsigned char *before, const unsigned char *after,
                size_t size, const char *by, const char *chain, size_t chain_len,
                const char *call);
/* Frees every change of the list and empties it. */
void changes_free(struct changes *list);

/* The slots of a list of at most cap entries that keeps entries that
 * ended up to its cap: a slot is taken for each new entry, and once all
 * cap are in use, the slot of an entry that ended is taken again, the
 * latest to end first (the first ones stay), one that ended plain before
 * one that changed its CPU set; beyond that the list only counts. A
 * zeroed struct with cap set is an empty list. */
struct slots {
  size_t cap;              /* the most slots in use */
  size_t used;             /* slots handed out so far, 0..cap */
  size_t *free_;           /* by kind (below), the slots to take again, latest on top */
  size_t nfree[3];
  long not_kept;           /* entries left out: ended ones whose slot was taken, and new ones
                              that found no slot */
  int failed;              /* memory ran out: no slot is taken again */
};

/* What an entry that ended leaves: a slot to take at once (an entry
 * dropped, never to be listed), one whose entry may go, or one whose
 * entry changed its set and goes after those. An entry that is to stay
 * whatever comes is never given back. */
enum { SLOT_DROPPED, SLOT_PLAIN, SLOT_CHANGED };

/* The slot for a new entry: the next one never used while there is one,
 * else one given back (dropped first, then plain, then changed; the
 * latest given back of its kind), whose old entry the caller empties
 * (counted in not_kept unless it was dropped); -1 where every slot holds
 * an entry to keep (the new one is counted in not_kept). */
long slots_take(struct slots *s);
/* Gives back slot i, whose entry ended leaving "kind" (SLOT_*). */
void slots_give(struct slots *s, size_t i, int kind);
/* Frees the slots' memory and empties the list (cap stays). */
void slots_free(struct slots *s);

#ifdef __cplusplus
}
#endif
#endif
