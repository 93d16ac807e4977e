// Tests of the collector's pure pieces: JSON writing, naming libraries,
// collapsing changes.
#include "inside.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A CPU set of 16 bytes holding the given CPUs.
std::vector<unsigned char> cpus(const std::vector<int> &list) {
  std::vector<unsigned char> set(16, 0);
  for (int c : list) set[c / 8] |= 1u << (c % 8);
  return set;
}

// A chain as inside.h takes it from its names.
std::string chain(std::initializer_list<const char *> names) {
  std::string c;
  for (const char *n : names) c += std::string(n) + '\0';
  return c + '\0';
}

std::string text_of(void (*write)(struct text *, const void *), const void *arg) {
  struct text t = {};
  write(&t, arg);
  std::string s = t.p ? t.p : "";
  text_free(&t);
  return s;
}

TEST(CollectorJson, StringsAreEscaped) {
  const char *cases[][2] = {
      {"plain.so.1", "\"plain.so.1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\u0009here\\u000anl\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"", "\"\""},
  };
  for (auto &c : cases)
    EXPECT_EQ(text_of([](struct text *t, const void *s) { text_json_string(t, (const char *)s); }, c[0]),
              c[1]) << c[0];
}

TEST(CollectorJson, CpuSetsAndChains) {
  struct text t = {};
  auto set = cpus({0, 3, 64, 127});
  text_json_cpus(&t, set.data(), set.size());
  text_puts(&t, " ");
  text_json_cpus(&t, nullptr, 16);
  text_puts(&t, " ");
  auto none = cpus({});
  text_json_cpus(&t, none.data(), none.size());
  text_puts(&t, " ");
  std::string c = chain({"libc.so.6", "prog"});
  text_json_chain(&t, c.c_str());
  text_puts(&t, " ");
  text_json_chain(&t, nullptr);
  EXPECT_STREQ(t.p, "[0,3,64,127] null [] [\"libc.so.6\",\"prog\"] []");
  text_free(&t);
}

TEST(CollectorJson, GrowsPastItsFirstSize) {
  struct text t = {};
  std::string want;
  for (int i = 0; i < 1000; ++i) {
    text_int(&t, i);
    want += std::to_string(i);
  }
  EXPECT_EQ(std::string(t.p, t.n), want);
  EXPECT_FALSE(t.failed);
  text_free(&t);
}

TEST(CollectorNames, Libraries) {
  struct {
    const char *name;
    int plumbing, openmp, mpi;
  } cases[] = {
      {"libc.so.6", 1, 0, 0},           {"libpthread.so.0", 1, 0, 0},
      {"ld-linux-x86-64.so.2", 1, 0, 0}, {"libstdc++.so.6", 1, 0, 0},
      {"libhwloc.so.15", 1, 0, 0},      {"libnuma.so.1", 1, 0, 0},
      {"libgomp.so.1", 0, 1, 0},        {"libomp.so.5", 0, 1, 0},
      {"libiomp5.so", 0, 1, 0},         {"libmpi.so.40", 0, 0, 1},
      {"libmpich.so.12", 0, 0, 1},      {"libopen-pal.so.40", 0, 0, 1},
      {"libpmix.so.2", 0, 0, 1},        {"libucp.so.0", 0, 0, 1},
      {"libfabric.so.1", 0, 0, 1},      {"libpsm2.so.2", 0, 0, 1},
      {"libopenblas.so.0", 0, 0, 0},    {"app", 0, 0, 0},
      {"libcrypto.so.3", 0, 0, 0},      {"libmath.so", 0, 0, 0},
      {"libasan.so.8", 1, 0, 0},        {"libclang_rt.tsan-x86_64.so", 1, 0, 0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(lib_is_plumbing(c.name), c.plumbing) << c.name;
    EXPECT_EQ(lib_is_openmp(c.name), c.openmp) << c.name;
    EXPECT_EQ(lib_is_mpi(c.name), c.mpi) << c.name;
  }
  EXPECT_STREQ(lib_basename("/usr/lib/x86_64-linux-gnu/libgomp.so.1"), "libgomp.so.1");
  EXPECT_STREQ(lib_basename("prog"), "prog");
}

TEST(CollectorNames, CallerAndKind) {
  struct {
    std::string chain;
    const char *caller;
    int is_main, numbered;
    const char *kind;
  } cases[] = {
      // std::thread: the start lies in libstdc++, its caller is the program.
      {chain({"libc.so.6", "libstdc++.so.6", "app", "libc.so.6"}), "app", 0, 0, "other"},
      {chain({"libc.so.6", "libgomp.so.1", "app"}), "libgomp.so.1", 0, 0, "openmp"},
      {chain({"libc.so.6", "libgomp.so.1", "app"}), "libgomp.so.1", 0, 1, "openmp"},
      // A PMIx progress thread started through libevent.
      {chain({"libc.so.6", "libevent_core-2.1.so.7", "libpmix.so.2", "libmpi.so.40", "app"}),
       "libevent_core-2.1.so.7", 0, 0, "mpi"},
      // hwloc on behalf of the MPI library.
      {chain({"libhwloc.so.15", "libmpich.so.12", "app"}), "libmpich.so.12", 0, 0, "mpi"},
      {chain({"libc.so.6", "libopenblas.so.0", "app"}), "libopenblas.so.0", 0, 0, "other"},
      {chain({"libc.so.6"}), "", 0, 0, "other"},
  };
  for (auto &c : cases) {
    EXPECT_STREQ(chain_caller(c.chain.c_str()), c.caller);
    EXPECT_STREQ(thread_kind(c.is_main, c.numbered, c.chain.c_str()), c.kind) << c.caller;
  }
  EXPECT_STREQ(thread_kind(1, 0, nullptr), "main");
  EXPECT_STREQ(thread_kind(1, 1, nullptr), "openmp");
}

// The list's changes as "call:by:cpus" words.
std::string listing(const struct changes &list) {
  std::string s;
  for (struct change *c = list.first; c; c = c->next) {
    struct text t = {};
    text_json_cpus(&t, c->after, 16);
    s += std::string(s.empty() ? "" : " ") + c->call + ":" + c->by + ":" + t.p;
    text_free(&t);
  }
  return s;
}

void add(struct changes &list, std::vector<unsigned char> before, std::vector<unsigned char> after,
         const char *by, const char *call) {
  std::string c = chain({by});
  ASSERT_EQ(changes_add(&list, before.data(), after.data(), 16, by, c.data(), c.size(), call), 0);
}

TEST(CollectorChanges, NetChangesOnly) {
  struct changes list = {};
  add(list, cpus({0, 1}), cpus({0, 1}), "app", "sched_setaffinity");
  EXPECT_EQ(listing(list), "");
  add(list, cpus({0, 1}), cpus({1}), "libxsmm.so.1", "pthread_setaffinity_np");
  add(list, cpus({1}), cpus({0}), "app", "sched_setaffinity");
  EXPECT_EQ(listing(list), "pthread_setaffinity_np:libxsmm.so.1:[1] sched_setaffinity:app:[0]");
  changes_free(&list);
  EXPECT_EQ(list.first, nullptr);
}

TEST(CollectorChanges, RuntimeStartFoldsIntoOne) {
  // libomp walks the main thread over every CPU, then binds it.
  struct changes list = {};
  add(list, cpus({0, 1, 2, 3}), cpus({0}), "libomp.so.5", "syscall");
  add(list, cpus({0}), cpus({1}), "libomp.so.5", "syscall");
  add(list, cpus({1}), cpus({0, 1}), "libomp.so.5", "syscall");
  EXPECT_EQ(listing(list), "omp start:libomp.so.5:[0,1]");
  // A single call of the runtime keeps its own name.
  struct changes one = {};
  add(one, cpus({0, 1}), cpus({1}), "libgomp.so.1", "pthread_setaffinity_np");
  EXPECT_EQ(listing(one), "pthread_setaffinity_np:libgomp.so.1:[1]");
  changes_free(&one);
  // Another caller between ends the fold.
  add(list, cpus({0, 1}), cpus({3}), "app", "sched_setaffinity");
  add(list, cpus({3}), cpus({2}), "libomp.so.5", "syscall");
  EXPECT_EQ(listing(list), "omp start:libomp.so.5:[0,1] sched_setaffinity:app:[3] syscall:libomp.so.5:[2]");
  changes_free(&list);
}

TEST(CollectorChanges, RuntimeWalkBackToTheStartIsNoChange) {
  struct changes list = {};
  add(list, cpus({0}), cpus({1}), "app", "sched_setaffinity");
  add(list, cpus({1}), cpus({2}), "libomp.so.5", "syscall");
  add(list, cpus({2}), cpus({3}), "libomp.so.5", "syscall");
  add(list, cpus({3}), cpus({1}), "libomp.so.5", "syscall");
  EXPECT_EQ(listing(list), "sched_setaffinity:app:[1]");
  ASSERT_NE(list.last, nullptr);
  EXPECT_EQ(list.last->next, nullptr);
  // The list goes on from its new last change.
  add(list, cpus({1}), cpus({2}), "app", "sched_setaffinity");
  EXPECT_EQ(listing(list), "sched_setaffinity:app:[1] sched_setaffinity:app:[2]");
  EXPECT_EQ(list.n, 2u);
  changes_free(&list);
  EXPECT_EQ(list.n, 0u);
}

// A run of changes that puts back a set the thread had before it is no
// change: only what lasted stays, whoever made the run.
TEST(CollectorChanges, RunsPutBackFoldAway) {
  struct step {
    std::vector<int> before, after;
    const char *by;
  };
  struct {
    const char *what;
    std::vector<step> steps;
    const char *left;
  } cases[] = {
      {"a probe steps the thread over each CPU and restores its set",
       {{{0, 1, 2}, {0}, "libprobe.so"}, {{0}, {1}, "libprobe.so"}, {{1}, {2}, "libprobe.so"},
        {{2}, {3}, "libprobe.so"}, {{3}, {0, 1, 2}, "libprobe.so"}},
       ""},
      {"a probe's walk after the runtime bound the thread",
       {{{0, 1, 2, 3}, {1}, "libgomp.so.1"}, {{1}, {0}, "libprobe.so"}, {{0}, {2}, "libprobe.so"},
        {{2}, {1}, "libprobe.so"}},
       "pthread_setaffinity_np:libgomp.so.1:[1]"},
      {"another library puts back the start set",
       {{{0, 1, 2, 3}, {0}, "libpin.so"}, {{0}, {0, 1, 2, 3}, "app"}},
       ""},
      {"a run back to a set between keeps the changes before it",
       {{{0, 1, 2, 3}, {0}, "libpin.so"}, {{0}, {1}, "libprobe.so"}, {{1}, {2}, "libprobe.so"},
        {{2}, {0}, "libprobe.so"}},
       "pthread_setaffinity_np:libpin.so:[0]"},
      {"a walk that ends elsewhere lasts",
       {{{0, 1, 2}, {0}, "libprobe.so"}, {{0}, {1}, "libprobe.so"}},
       "pthread_setaffinity_np:libprobe.so:[0] pthread_setaffinity_np:libprobe.so:[1]"},
      {"one CPU at a time, each put back",
       {{{0, 1}, {0}, "libprobe.so"}, {{0}, {0, 1}, "libprobe.so"}, {{0, 1}, {1}, "libprobe.so"},
        {{1}, {0, 1}, "libprobe.so"}},
       ""},
  };
  for (const auto &c : cases) {
    struct changes list = {};
    for (const step &s : c.steps) add(list, cpus(s.before), cpus(s.after), s.by, "pthread_setaffinity_np");
    EXPECT_EQ(listing(list), c.left) << c.what;
    std::size_t n = 0;
    for (struct change *ch = list.first; ch; ch = ch->next) {
      ++n;
      if (!ch->next) {
        EXPECT_EQ(list.last, ch) << c.what;
      }
    }
    EXPECT_EQ(list.n, n) << c.what;
    if (n == 0) {
      EXPECT_EQ(list.last, nullptr) << c.what;
    }
    changes_free(&list);
  }
}

}  // namespace

// The list of threads under churn: each new thread takes a slot, and once
// all are in use the latest ended one's; one that changed its set stays
// while plain ones can go, and the slots in use never pass the cap.
TEST(CollectorSlots, ChurnKeepsTheFirstAndThoseThatChanged) {
  struct slots s = {};
  s.cap = 4;
  std::vector<int> holder(4, -1);  // the thread each slot holds
  auto start = [&](int thread) {
    const long i = slots_take(&s);
    if (i >= 0) holder[static_cast<std::size_t>(i)] = thread;
    return i;
  };
  ASSERT_EQ(start(0), 0);  // the main thread, which never ends
  ASSERT_EQ(start(1), 1);
  slots_give(&s, 1, SLOT_CHANGED);  // thread 1 changed its set, then ended
  for (int thread = 2; thread < 100000; ++thread) {
    const long i = start(thread);
    ASSERT_GE(i, 0) << "thread " << thread;
    slots_give(&s, static_cast<std::size_t>(i), SLOT_PLAIN);
  }
  EXPECT_EQ(s.used, 4u);
  // Threads 2 and 3 are the first plain ones; the last slot went round.
  EXPECT_EQ(holder, (std::vector<int>{0, 1, 2, 99999}));
  EXPECT_EQ(s.not_kept, 100000 - 4);
  slots_free(&s);
  EXPECT_EQ(s.cap, 4u);
  EXPECT_EQ(s.used, 0u);
}

// Which slot a new thread takes once all are in use: a dropped one first
// (not counted: it was never listed), then the latest plain one, then the
// latest one that changed its set; none while every thread is to stay,
// and that new thread is counted.
TEST(CollectorSlots, WhichSlotGoesAndWhatIsCounted) {
  struct slots s = {};
  s.cap = 5;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(slots_take(&s), i);
  slots_give(&s, 1, SLOT_CHANGED);
  slots_give(&s, 2, SLOT_PLAIN);
  slots_give(&s, 3, SLOT_CHANGED);
  slots_give(&s, 4, SLOT_DROPPED);
  slots_give(&s, 0, SLOT_PLAIN);
  struct {
    long slot;
    long not_kept;
  } want[] = {{4, 0}, {0, 1}, {2, 2}, {3, 3}, {1, 4}, {-1, 5}, {-1, 6}};
  for (const auto &w : want) {
    EXPECT_EQ(slots_take(&s), w.slot);
    EXPECT_EQ(s.not_kept, w.not_kept) << "after taking slot " << w.slot;
  }
  // A slot never handed out cannot be given back.
  slots_give(&s, 7, SLOT_PLAIN);
  EXPECT_EQ(slots_take(&s), -1);
  slots_free(&s);
}
