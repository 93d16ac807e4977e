/* The pieces of the INSIDE document (see inside.h). */
#include "inside.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The other writers append through here, so the failed check and the terminator live in one place.
   n leaves out the terminating nul, and cap stays at least n + 1 once there is memory. */
void text_put(struct text *t, const char *s, size_t n) {
  if (t->failed) return;
  /* On a zeroed text this holds even for n = 0, so appending nothing still yields a valid empty
     string. A first append of 300 bytes needs 301, so cap goes from 256 to 512. */
  if (t->n + n + 1 > t->cap) {
    size_t cap = t->cap ? t->cap : 256;
    while (cap < t->n + n + 1) cap *= 2;
    /* The result goes into its own variable: on failure the old block is still t->p's, for
       text_free to release. */
    char *p = realloc(t->p, cap);
    if (!p) {
      t->failed = 1;
      return;
    }
    t->p = p;
    t->cap = cap;
  }
  memcpy(t->p + t->n, s, n);
  t->n += n;
  t->p[t->n] = '\0';
}

void text_puts(struct text *t, const char *s) { text_put(t, s, strlen(s)); }

void text_int(struct text *t, long v) {
  char b[24];
  int n = snprintf(b, sizeof b, "%ld", v);
  text_put(t, b, (size_t)n);
}

void text_json_string(struct text *t, const char *s) {
  text_put(t, "\"", 1);
  /* Read as unsigned, since a UTF-8 byte in a signed char would be negative and pass the test for
     control characters. */
  for (const unsigned char *c = (const unsigned char *)s; *c; ++c) {
    if (*c == '"' || *c == '\\') {
      char e[2] = {'\\', (char)*c};
      text_put(t, e, 2);
    } else if (*c < 0x20) {
      char e[8];
      snprintf(e, sizeof e, "\\u%04x", *c);
      text_put(t, e, 6);
    } else {
      text_put(t, (const char *)c, 1);
    }
  }
  text_put(t, "\"", 1);
}

void text_json_cpus(struct text *t, const unsigned char *set, size_t size) {
  if (!set) {
    text_puts(t, "null");
    return;
  }
  text_put(t, "[", 1);
  int first = 1;
  /* CPU i is bit i % 8 of byte i / 8: CPU 11 is bit 3 of byte 1. */
  for (size_t i = 0; i < size * 8; ++i)
    if (set[i / 8] & (1u << (i % 8))) {
      if (!first) text_put(t, ",", 1);
      text_int(t, (long)i);
      first = 0;
    }
  text_put(t, "]", 1);
}

void text_json_chain(struct text *t, const char *chain) {
  text_put(t, "[", 1);
  /* Each step passes a name and its nul; the empty name ends the walk, and a NULL chain gives []. */
  for (const char *c = chain; c && *c; c += strlen(c) + 1) {
    if (c != chain) text_put(t, ",", 1);
    text_json_string(t, c);
  }
  text_put(t, "]", 1);
}

void text_free(struct text *t) {
  free(t->p);
  memset(t, 0, sizeof *t);
}

const char *lib_basename(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

/* Whether name begins with one of the nul-terminated prefixes of list. */
static int has_prefix(const char *name, const char *const *list) {
  for (; *list; ++list)
    if (strncmp(name, *list, strlen(*list)) == 0) return 1;
  return 0;
}

/* The prefixes reach to ".so" or a dash where a shorter one would catch strangers: "libm.so" does
   not match libmath.so. */
int lib_is_plumbing(const char *name) {
  static const char *const glibc[] = {
      "libc.so", "libc-", "libpthread.so", "libpthread-", "libdl.so", "libdl-",
      "ld-linux", "ld64.so", "librt.so", "libm.so", "libstdc++.so",
      "libhwloc.so", "libnuma.so",
      /* Sanitizer runtimes stand between every caller and libc. */
      "libasan.so", "libtsan.so", "liblsan.so", "libubsan.so", "libhwasan.so", "libclang_rt.",
      NULL};
  return has_prefix(name, glibc);
}

int lib_is_openmp(const char *name) {
  static const char *const runtimes[] = {"libgomp.so", "libgomp-", "libomp.so", "libomp5.so",
                                         "libiomp5.so", NULL};
  return has_prefix(name, runtimes);
}

int lib_is_mpi(const char *name) {
  static const char *const mpi[] = {"libmpi", "libopen-pal", "libopen-rte", "libpmix",
                                    "libmpich", "libucx", "libucp", "libuct", "libucs",
                                    "libucm", "libfabric", "libpsm", "libprrte", NULL};
  return has_prefix(name, mpi);
}

/* The result points into chain and lives as long as it does; it is not to be freed. */
const char *chain_caller(const char *chain) {
  for (const char *c = chain; c && *c; c += strlen(c) + 1)
    if (!lib_is_plumbing(c)) return c;
  return "";
}

int chain_has_mpi(const char *chain) {
  for (const char *c = chain; c && *c; c += strlen(c) + 1)
    if (lib_is_mpi(c)) return 1;
  return 0;
}

const char *thread_kind(int is_main, int has_omp_number, const char *started_by) {
  if (has_omp_number) return "openmp";
  if (is_main) return "main";
  /* Only the first name past the plumbing decides here, while MPI may stand anywhere in the chain:
     libevent_core before libpmix still gives "mpi". */
  if (lib_is_openmp(chain_caller(started_by))) return "openmp";
  if (chain_has_mpi(started_by)) return "mpi";
  return "other";
}

int cpus_equal(const unsigned char *a, const unsigned char *b, size_t size) {
  return memcmp(a, b, size) == 0;
}

int cpus_all(const unsigned char *set, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (set[i] != 0xff) return 0;
  return 1;
}

/* Also takes a half-built change, as free ignores NULL. */
static void change_free(struct change *c) {
  free(c->before);
  free(c->after);
  free(c->by);
  free(c->chain);
  free(c->call);
  free(c);
}

/* A malloc'd copy of the n bytes at s. */
static void *copy(const void *s, size_t n) {
  /* malloc(0) may return NULL, which callers would take for memory run out. */
  void *p = malloc(n ? n : 1);
  if (p && n) memcpy(p, s, n);
  return p;
}

/* Removes c and every change after it from the list. */
static void changes_cut(struct changes *list, struct change *c) {
  /* p is the link that leads to a change, so cutting the first one needs no special case. last and
     n are rebuilt on the way. c must be on the list, as nothing else ends the walk. */
  struct change **p = &list->first;
  list->last = NULL;
  list->n = 0;
  while (*p != c) {
    list->last = *p;
    ++list->n;
    p = &(*p)->next;
  }
  *p = NULL;
  while (c) {
    struct change *next = c->next;
    change_free(c);
    c = next;
  }
}

int changes_add(struct changes *list, const unsigned char *before, const unsigned char *after,
                size_t size, const char *by, const char *chain, size_t chain_len,
                const char *call) {
  /* Runs before the fold below, so a runtime's walk back to its start vanishes instead of becoming
     a change between equal sets. With {0} to {1} and {1} to {2} listed, a change to {1} cuts the
     second and leaves the first. */
  for (struct change *c = list->first; c; c = c->next)
    if (cpus_equal(c->before, after, size)) {
      changes_cut(list, c);
      return 0;
    }
  struct change *last = list->last;
  if (last && lib_is_openmp(by) && strcmp(last->by, by) == 0) {
    /* Fold into the runtime's change before: it now ends at "after". */
    char *start = copy("omp start", sizeof "omp start");
    /* Nothing of last has been touched yet, so a failure leaves the list as it was. */
    if (!start) return -1;
    memcpy(last->after, after, size);
    free(last->call);
    last->call = start;
    return 0;
  }
  if (cpus_equal(before, after, size)) return 0;
  /* Zeroed, so next already ends the list and change_free can take the change if a copy below
     fails. */
  struct change *c = calloc(1, sizeof *c);
  if (!c) return -1;
  c->before = copy(before, size);
  c->after = copy(after, size);
  c->by = copy(by, strlen(by) + 1);
  c->chain = copy(chain, chain_len);
  c->chain_len = chain_len;
  c->call = copy(call, strlen(call) + 1);
  if (!c->before || !c->after || !c->by || !c->chain || !c->call) {
    change_free(c);
    return -1;
  }
  if (list->last)
    list->last->next = c;
  else
    list->first = c;
  list->last = c;
  ++list->n;
  return 0;
}

void changes_free(struct changes *list) {
  for (struct change *c = list->first, *next; c; c = next) {
    next = c->next;
    change_free(c);
  }
  list->first = list->last = NULL;
  list->n = 0;
}

long slots_take(struct slots *s) {
  if (s->used < s->cap) return (long)s->used++;
  /* free_ is NULL until a slot is first given back. The loop relies on the enum's order: dropped,
     plain, changed. */
  for (int kind = SLOT_DROPPED; s->free_ && kind <= SLOT_CHANGED; ++kind)
    if (s->nfree[kind]) {
      if (kind != SLOT_DROPPED) ++s->not_kept;
      /* free_ holds three stacks of cap entries, one per kind. With cap 5, plain slots 2 and then
         0 lie at indexes 5 and 6, so 0 is taken first. */
      return (long)s->free_[(size_t)kind * s->cap + --s->nfree[kind]];
    }
  ++s->not_kept;
  return -1;
}

void slots_give(struct slots *s, size_t i, int kind) {
  /* The test against used also covers cap 0, where used stays 0 and nothing is allocated. */
  if (kind < SLOT_DROPPED || kind > SLOT_CHANGED || i >= s->used || s->failed) return;
  if (!s->free_) {
    s->free_ = malloc(3 * s->cap * sizeof *s->free_);
    if (!s->free_) {
      /* Slots not yet used are still handed out after this; then slots_take returns -1 and counts. */
      s->failed = 1;
      return;
    }
  }
  /* A slot is given back once for each time it was taken: never more
   * than cap of one kind. */
  if (s->nfree[kind] < s->cap) s->free_[(size_t)kind * s->cap + s->nfree[kind]++] = i;
}

void slots_free(struct slots *s) {
  free(s->free_);
  const size_t cap = s->cap;
  memset(s, 0, sizeof *s);
  s->cap = cap;
}
