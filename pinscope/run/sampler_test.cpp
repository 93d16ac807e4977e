#include "sampler.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// A stat text as the kernel writes it: fields 3 to 52 after the name.
std::string stat_text(int tid, const std::string &name, char state, unsigned long long start, int cpu,
                      int threads = 1, long long utime = 14) {
  std::string text = std::to_string(tid) + " (" + name + ")";
  for (int n = 3; n <= 52; ++n) {
    if (n == 3)
      text += std::string(" ") + state;
    else if (n == 14)
      text += " " + std::to_string(utime);
    else if (n == 20)
      text += " " + std::to_string(threads);
    else if (n == 22)
      text += " " + std::to_string(start);
    else if (n == 39)
      text += " " + std::to_string(cpu);
    else
      text += " " + std::to_string(n);
  }
  return text + "\n";
}

// A process folder of the test's own: PROC/PID/task/TID/{stat,schedstat},
// rewritten in place (the sampler's kept descriptors see the new text),
// and PROC/PID/stat with the count of its threads.
struct fake_proc {
  std::string root;
  int pid = 4242;
  long long cpu_ms = 140;  // the process's CPU time (utime, in clock ticks)
  fake_proc() {
    char name[] = "/tmp/sampler.XXXXXX";
    root = mkdtemp(name);
    mkdir((root + "/4242").c_str(), 0755);
    mkdir((root + "/4242/task").c_str(), 0755);
    count();
  }
  // Rewrites the process's stat with the count of its task folder.
  void count() const {
    int n = 0;
    if (DIR *d = opendir((root + "/4242/task").c_str())) {
      while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    std::ofstream(root + "/4242/stat")
        << stat_text(4242, "app", 'S', 1000, 0, n, cpu_ms * sysconf(_SC_CLK_TCK) / 1000);
  }
  ~fake_proc() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string dir(int tid) const { return root + "/4242/task/" + std::to_string(tid); }
  void put(int tid, char state, int cpu, long long run_ms, long long wait_ms,
           unsigned long long start = 1000) const {
    mkdir(dir(tid).c_str(), 0755);
    std::ofstream(dir(tid) + "/stat") << stat_text(tid, "app (x)", state, start, cpu);
    std::ofstream(dir(tid) + "/schedstat")
        << run_ms * 1000000 << " " << wait_ms * 1000000 << " 17\n";
    count();
  }
  void end(int tid) const {
    std::system(("rm -rf '" + dir(tid) + "'").c_str());
    count();
  }
};

constexpr long long ms = 1000000;

const sampled_thread *find(const sampler &s, int tid, bool ended = false) {
  for (const sampled_thread &t : ended ? s.ended : s.live)
    if (t.tid == tid) return &t;
  return nullptr;
}

TEST(RunSampler, ReadsStateCpuStartAndSchedstat) {
  // A captured pair of a live thread (name with a blank and parentheses).
  const std::string stat =
      "81234 (a (b) c) R 81200 81200 3012 34816 81200 4194368 130 0 0 0 52 3 0 0 20 0 5 0 "
      "4418306 2203648000 3320 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 -1 6 0 0 0 0 0 "
      "0 0 0 0 0 0 0 0\n";
  const std::optional<thread_reading> r = parse_thread_texts(stat, "523041120 503117002 61\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, 'R');
  EXPECT_EQ(r->start, 4418306u);
  EXPECT_EQ(r->cpu, 6);
  EXPECT_EQ(r->run_ns, 523041120);
  EXPECT_EQ(r->wait_ns, 503117002);

  const struct {
    const char *stat, *schedstat;
  } broken[] = {
      {"81234 (app) R 1 2 3", "1 2 3\n"},  // stat cut short before field 22
      {"no name at all", "1 2 3\n"},
      {stat.c_str(), ""},                 // schedstat empty
      {stat.c_str(), "12\n"},             // only one field
      {stat.c_str(), "x y z\n"},
  };
  for (const auto &b : broken) EXPECT_FALSE(parse_thread_texts(b.stat, b.schedstat)) << b.stat << " / " << b.schedstat;
}

TEST(RunSampler, KeepsWhereEachThreadRanItsMovesAndDemand) {
  fake_proc p;
  p.put(4242, 'S', 0, 10, 0);
  p.put(4243, 'R', 3, 0, 0);
  sampler s = make_sampler(p.pid, 100, p.root);
  sample_pass(s, 1000 * ms, true);
  // 100 ms later: 4243 ran 50 and waited 50 (busy: it wanted the whole
  // CPU), the main thread ran 5.
  p.put(4242, 'S', 0, 15, 0);
  p.put(4243, 'R', 3, 50, 50);
  sample_pass(s, 1100 * ms, true);
  // Then it moved to CPU 5 and ran all of the interval.
  p.put(4243, 'R', 5, 150, 50);
  sample_pass(s, 1200 * ms, true);

  ASSERT_EQ(s.times.size(), 3u);
  const sampled_thread *busy = find(s, 4243), *idle = find(s, 4242);
  ASSERT_TRUE(busy && idle);
  EXPECT_EQ(busy->ran_on, (std::vector<int>{3, 5}));
  EXPECT_EQ(busy->moves, 1);
  EXPECT_EQ(busy->seen, 3);
  EXPECT_EQ(busy->cpu_ns, 150 * ms);
  EXPECT_EQ(busy->demand_ns, 200 * ms);
  EXPECT_EQ(busy->span_ns, 200 * ms);
  ASSERT_EQ(busy->busy.size(), 1u);
  EXPECT_EQ(busy->busy[0].from, 1);
  EXPECT_EQ(busy->busy[0].to, 2);
  // Never seen running: nothing in ran_on; 5% is not busy.
  EXPECT_TRUE(idle->ran_on.empty());
  EXPECT_TRUE(idle->busy.empty());
  EXPECT_EQ(idle->moves, 0);
  close_sampler(s);
}

TEST(RunSampler, PassesNotCountedRenewOnlyTheReadings) {
  fake_proc p;
  p.put(4242, 'R', 2, 0, 0);
  sampler s = make_sampler(p.pid, 100, p.root);
  sample_pass(s, 0, true);
  // MPI_Init walks the main thread over the CPUs: left out.
  p.put(4242, 'R', 7, 100, 0);
  sample_pass(s, 100 * ms, false);
  p.put(4242, 'R', 2, 110, 0);
  sample_pass(s, 200 * ms, true);
  const sampled_thread *t = find(s, 4242);
  ASSERT_TRUE(t);
  EXPECT_EQ(s.times.size(), 2u);
  EXPECT_EQ(s.passes, 3);
  EXPECT_EQ(t->ran_on, std::vector<int>{2});
  EXPECT_EQ(t->moves, 0);
  EXPECT_EQ(t->seen, 2);
  // Only the counted interval's 10 ms of 100.
  EXPECT_EQ(t->demand_ns, 10 * ms);
  EXPECT_EQ(t->span_ns, 100 * ms);
  EXPECT_TRUE(t->busy.empty());
  close_sampler(s);
}

// A thread's samples taken while a run of changes to its set was open are
// left out once the run is put back, and kept where it lasted.
TEST(RunSampler, RunsPutBackLeaveTheirSamplesOut) {
  // Events: 'p' a counted pass that finds thread 4243 running on CPU a
  // (10 ms more on a CPU each time), 'w' the collector's count going from a
  // to b, told as of now or of the time 't' noted last, 's' the report's
  // count a.
  struct event {
    char kind;
    int a, b;
  };
  struct {
    const char *what;
    std::vector<event> events;
    std::vector<int> ran_on;
    int moves, seen;
  } cases[] = {
      {"a walk put back", {{'p', 0, 0}, {'p', 0, 0}, {'w', 0, 1}, {'p', 1, 0}, {'p', 2, 0}, {'w', 1, 0}, {'p', 0, 0}},
       {0}, 0, 3},
      {"a change that lasted", {{'p', 0, 0}, {'w', 0, 1}, {'p', 1, 0}, {'p', 1, 0}, {'s', 1, 0}}, {0, 1}, 1, 3},
      {"a walk whose fall was never told, put back at the report",
       {{'p', 0, 0}, {'w', 0, 1}, {'p', 1, 0}, {'p', 2, 0}, {'s', 0, 0}}, {0}, 0, 1},
      {"a walk inside a binding that lasted",
       {{'p', 0, 0}, {'w', 0, 1}, {'p', 3, 0}, {'w', 1, 2}, {'w', 2, 5}, {'p', 4, 0}, {'p', 5, 0}, {'w', 5, 1},
        {'p', 3, 0}, {'s', 1, 0}},
       {0, 3}, 1, 3},
      {"a fall never told, then the next walk",
       {{'p', 0, 0}, {'w', 0, 1}, {'p', 1, 0}, {'w', 0, 1}, {'p', 2, 0}, {'w', 1, 0}, {'p', 0, 0}},
       {0}, 0, 2},
      {"runs open before the first word, put back",
       {{'p', 6, 0}, {'w', 1, 2}, {'p', 7, 0}, {'w', 2, 0}, {'p', 0, 0}}, {0}, 0, 1},
      {"a walk's ends told after the passes that followed them",
       {{'p', 0, 0}, {'t', 0, 0}, {'p', 1, 0}, {'w', 0, 1}, {'p', 2, 0}, {'t', 0, 0}, {'p', 0, 0}, {'w', 1, 0},
        {'p', 0, 0}},
       {0}, 0, 3},
      {"counts out of range pass over", {{'p', 0, 0}, {'w', -1, 1}, {'p', 1, 0}, {'w', 1, -1}, {'s', 0, 0}},
       {0, 1}, 1, 2},
  };
  for (const auto &c : cases) {
    fake_proc p;
    p.put(4242, 'S', 0, 1, 0);
    sampler s = make_sampler(p.pid, 100, p.root);
    long long at = 1000, run = 0, told = -1;
    for (const event &e : c.events) {
      if (e.kind == 'p') {
        run += 10;
        p.put(4243, 'R', e.a, run, 0);
        sample_pass(s, (at += 100) * ms, true);
      } else if (e.kind == 't') {
        told = monotonic_ns();
      } else if (e.kind == 'w') {
        sampler_walk(s, 4243, e.a, e.b, told >= 0 ? told : monotonic_ns());
        told = -1;
      } else {
        sampler_settle(s, 4243, e.a, monotonic_ns());
      }
    }
    const sampled_thread *t = find(s, 4243);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->ran_on, c.ran_on) << c.what;
    EXPECT_EQ(t->moves, c.moves) << c.what;
    EXPECT_EQ(t->seen, c.seen) << c.what;
    EXPECT_EQ(static_cast<int>(t->curve.size()), c.seen) << c.what;
    // The other thread of the process keeps every sample.
    EXPECT_EQ(find(s, 4242)->seen, static_cast<int>(s.times.size())) << c.what;
    close_sampler(s);
  }
}

TEST(RunSampler, EndedThreadsAreKeptAndReusedIdsAreNewThreads) {
  fake_proc p;
  p.put(4242, 'S', 0, 0, 0);
  p.put(4250, 'R', 1, 0, 0, 2000);
  p.put(4251, 'R', 4, 0, 0, 2000);
  sampler s = make_sampler(p.pid, 100, p.root);
  sample_pass(s, 0, true);
  p.put(4250, 'R', 1, 90, 0, 2000);
  p.put(4251, 'R', 4, 90, 0, 2000);
  sample_pass(s, 100 * ms, true);
  // 4250 ends; 4251's id now belongs to a thread started later.
  p.end(4250);
  p.put(4251, 'S', 6, 1, 0, 2500);
  sample_pass(s, 200 * ms, true);

  ASSERT_EQ(s.ended.size(), 2u);
  for (int tid : {4250, 4251}) {
    const sampled_thread *t = find(s, tid, true);
    ASSERT_TRUE(t) << tid;
    EXPECT_TRUE(t->ended);
    EXPECT_EQ(t->seen, 2) << tid;
    EXPECT_EQ(t->cpu_ns, 90 * ms) << tid;
    EXPECT_EQ(t->stat_fd, -1) << tid;
  }
  const sampled_thread *again = find(s, 4251);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->start, 2500u);
  EXPECT_EQ(again->seen, 1);
  EXPECT_EQ(again->first, 2);
  EXPECT_TRUE(again->ran_on.empty());

  // A process whose folder is gone leaves what was seen as it was.
  std::system(("rm -rf '" + p.root + "/4242'").c_str());
  sample_pass(s, 300 * ms, true);
  EXPECT_EQ(s.times.size(), 3u);
  EXPECT_EQ(s.live.size(), 2u);
  close_sampler(s);
}

// Under churn the threads kept stay within the cap, live and ended
// together: an ended one that changed its set stays before plain ones,
// which go from the latest to end; the rest are counted. Their files are
// closed, and the collector's word of threads never seen is not kept.
TEST(RunSampler, ChurnKeepsWithinTheCap) {
  fake_proc p;
  p.put(4242, 'S', 0, 0, 0);
  for (std::size_t kept : {3u, 4u}) {
    sampler s = make_sampler(p.pid, 100, p.root);
    s.kept = kept;
    const int churned = 40;
    for (int k = 0; k <= churned; ++k) {
      // Thread 5000+k lives through pass k alone; 5001 changed its set.
      if (k > 0) p.end(5000 + k - 1);
      if (k < churned) p.put(5000 + k, 'R', 1, k, 0, 3000 + k);
      if (k == 2) sampler_walk(s, 5001, 0, 1, k * 100 * ms);
      // A thread that came and went between passes, told of all the same.
      sampler_walk(s, 7000 + k, 0, 1, k * 100 * ms);
      sample_pass(s, k * 100 * ms + ms, true);
      ASSERT_LE(s.live.size() + s.ended.size(), kept) << "pass " << k;
      EXPECT_LE(s.walks.size(), 2u) << "pass " << k;
    }
    std::vector<int> ended;
    for (const sampled_thread &t : s.ended) {
      ended.push_back(t.tid);
      EXPECT_EQ(t.stat_fd, -1);
      EXPECT_EQ(t.schedstat_fd, -1);
    }
    // The last one ended as none started: room for it.
    const std::vector<int> want = kept == 3 ? std::vector<int>{5001, 5039} : std::vector<int>{5000, 5001, 5039};
    EXPECT_EQ(ended, want) << "kept " << kept;
    EXPECT_EQ(s.ended_beyond, churned - static_cast<int>(want.size())) << "kept " << kept;
    EXPECT_EQ(sampler_json(s)["threads"].size(), want.size() + 1);
    close_sampler(s);
  }
}

TEST(RunSampler, PeriodStretchesWhereAPassCostsMoreThanFourTenthsOfAPercent) {
  const struct {
    int every_ms;
    long long pass_ns;
    int used_ms;
  } cases[] = {
      {100, 350000, 100},     // 0.35 ms a pass at 64 threads: within
      {100, 400000, 100},     // exactly 0.4%
      {100, 500000, 125},     // 0.5% a pass leaves no room for the snapshots
      {100, 6400000, 1600},   // 6.4 ms a pass at 1024 threads
      {10, 41000, 11},        // rounded up to whole milliseconds
      {100, 200000000, 10000},
  };
  for (const auto &c : cases)
    EXPECT_EQ(stretched_period(c.every_ms, c.pass_ns), c.used_ms) << c.every_ms << " " << c.pass_ns;
  // The account tells the period used and the one asked for apart.
  sampler s = make_sampler(4242, 10, "/nonexistent");
  s.used_ms = 27;
  const nlohmann::json account = sampler_json(s);
  EXPECT_EQ(account["every_ms"], 27);
  EXPECT_EQ(account["asked_ms"], 10);
  close_sampler(s);
}

// Idle threads are read on every idle_every-th pass, spread by tid; a
// thread whose time moved is read on every pass again. Each idle thread's
// CPU in the fake files changes at every pass, its times never: the CPU
// the sampler holds tells which passes read it.
// The word of a thread gone before it was seen is dropped at a pass that
// lists the task folder, and kept through the passes that do not.
TEST(RunSampler, WordOfAThreadNeverSeenWaitsForAListing) {
  fake_proc p;
  p.put(4242, 'S', 0, 0, 0);
  p.put(4243, 'R', 1, 10, 0);
  sampler s = make_sampler(p.pid, 100, p.root);
  sample_pass(s, 100 * ms, true);  // the first pass lists
  s.idle_every = 4;
  sampler_walk(s, 4243, 0, 1, monotonic_ns());
  sampler_walk(s, 4250, 0, 1, monotonic_ns());  // came and went unseen
  for (int pass = 2; pass <= 3; ++pass) {
    p.put(4243, 'R', 1, 10 * pass, 0);
    sample_pass(s, pass * 100 * ms, true);  // the count of threads as known: no listing
    EXPECT_EQ(s.walks.count(4250), 1u) << "pass " << pass;
  }
  sample_pass(s, 400 * ms, true);  // the idle threads' pass lists
  EXPECT_EQ(s.walks.count(4250), 0u);
  EXPECT_EQ(s.walks.count(4243), 1u);
  close_sampler(s);
}

TEST(RunSampler, IdleThreadsAreReadOnEveryKthPass) {
  fake_proc p;
  constexpr int k = 4;
  p.put(4242, 'R', 0, 0, 0);  // busy throughout
  for (int tid = 4243; tid <= 4246; ++tid) p.put(tid, 'S', 1, 5, 1);
  sampler s = make_sampler(p.pid, 100, p.root);
  s.idle_every = k;
  long long busy_ms = 0;
  for (int pass = 1; pass <= 12; ++pass) {
    busy_ms += 100;
    p.put(4242, 'R', 0, busy_ms, 0);
    // Thread 4245 wakes at pass 7 and stays busy.
    for (int tid = 4243; tid <= 4246; ++tid)
      p.put(tid, tid == 4245 && pass >= 7 ? 'R' : 'S', pass, tid == 4245 && pass >= 7 ? 5 + 100 * (pass - 6) : 5, 1);
    sample_pass(s, pass * 100 * ms, true);
    for (int tid = 4243; tid <= 4246; ++tid) {
      const sampled_thread *t = find(s, tid);
      ASSERT_TRUE(t) << tid;
      // Passes 1 and 2 read every thread (idle only after two readings);
      // 4245 is found awake at its first due pass from 7 on, then read
      // at every pass.
      const bool woke = tid == 4245 && pass >= 7 && pass >= 7 + (((k - (7 + tid) % k) % k));
      const bool read = pass <= 2 || (pass + tid) % k == 0 || woke;
      if (read) {
        EXPECT_EQ(t->last.cpu, pass) << "tid " << tid << " pass " << pass << " was not read";
      } else {
        EXPECT_NE(t->last.cpu, pass) << "tid " << tid << " pass " << pass << " was read";
      }
    }
  }
  // The last pass (the report's) reads every thread.
  s.idle_every = 1;
  p.put(4242, 'R', 0, busy_ms + 100, 0);
  p.put(4245, 'R', 13, 5 + 100 * 7, 1);
  sample_pass(s, 13 * 100 * ms, true);
  EXPECT_EQ(find(s, 4242)->seen, 13);
  // A thread not read counts as read idle at its next reading: every pass
  // is a sample of it, with no time on a CPU, and never in ran_on.
  const sampled_thread *idle = find(s, 4243), *woke = find(s, 4245);
  EXPECT_EQ(idle->seen, 13);
  EXPECT_EQ(idle->last.cpu, 12);
  EXPECT_EQ(idle->demand_ns, 0);
  EXPECT_EQ(idle->span_ns, 12 * 100 * ms);
  EXPECT_TRUE(idle->ran_on.empty());
  EXPECT_TRUE(idle->busy.empty());
  // 4245 woke at pass 7 and was first read at its next due pass: its whole
  // time is in its demand, its busy samples run from the pass that read it
  // (the samples before it count it idle).
  EXPECT_EQ(woke->seen, 13);
  EXPECT_EQ(woke->demand_ns, 700 * ms);
  ASSERT_EQ(woke->busy.size(), 1u);
  const int first_read = 7 + (k - (7 + 4245) % k) % k;
  EXPECT_EQ(woke->busy[0].from, first_read - 1);
  EXPECT_EQ(woke->busy[0].to, 12);
  EXPECT_FALSE(woke->idle);
  EXPECT_TRUE(idle->idle);
  close_sampler(s);
}

// The idle threads' schedule and the period from the passes' cost: idle
// threads are read that much less often that the busy ones keep the period
// asked; it stretches only where the busy threads' reads alone near the
// budget (0.4% of a CPU at the period asked), or the idle ones beyond the
// cap of one reading every 10 s.
TEST(RunSampler, PlanReadsIdleThreadsLessOftenBeforeStretching) {
  constexpr long long us = 1000;
  const struct {
    const char *what;
    int every_ms;
    pass_costs costs;  // fixed, listing, each read
    int busy, idle;
    int period_ms, idle_every;
  } cases[] = {
      {"4 busy, no idle", 100, {20 * us, 10 * us, 3 * us}, 4, 0, 100, 1},
      {"4 busy, 50 idle: all fit", 100, {20 * us, 100 * us, 3 * us}, 4, 50, 100, 1},
      {"4 busy, 1000 idle", 100, {20 * us, 2000 * us, 3 * us}, 4, 1000, 100, 14},
      {"4 busy, 2000 idle", 100, {20 * us, 4000 * us, 3 * us}, 4, 2000, 100, 28},
      {"4 busy, 40000 idle: beyond the cap", 100, {20 * us, 80000 * us, 3 * us}, 4, 40000, 508, 100},
      {"200 busy over the budget, 1000 idle", 100, {0, 1000 * us, 3 * us}, 200, 1000, 170, 50},
      {"200 busy, no idle: stretched by them alone", 100, {0, 0, 3 * us}, 200, 0, 150, 1},
      {"10 ms: 1000 idle", 10, {20 * us, 2000 * us, 3 * us}, 4, 1000, 10, 625},
      {"10 s: idle read every pass", 10000, {20 * us, 2000 * us, 3 * us}, 4, 1000, 10000, 1},
  };
  for (const auto &c : cases) {
    const sampling_plan plan = plan_sampling(c.every_ms, c.costs, c.busy, c.idle);
    EXPECT_EQ(plan.period_ms, c.period_ms) << c.what;
    EXPECT_EQ(plan.idle_every, c.idle_every) << c.what;
  }
  // No cost known yet: the period asked.
  sampler s = make_sampler(4242, 50, "/nonexistent");
  EXPECT_EQ(plan_of(s).period_ms, 50);
  EXPECT_EQ(plan_of(s).idle_every, 1);
}

// An idle thread that wakes is read at the next pass where the process's
// CPU time has grown by more than two clock ticks beyond what the threads
// read did: then every idle thread is read.
TEST(RunSampler, APassReadsEveryIdleThreadWhereTheProcessDidMoreThanItsThreadsRead) {
  fake_proc p;
  p.put(4242, 'R', 0, 0, 0);
  for (int tid = 4243; tid <= 4246; ++tid) p.put(tid, 'S', 1, 5, 0);
  sampler s = make_sampler(p.pid, 100, p.root);
  s.idle_every = 1000;  // no idle thread is due on these passes
  long long busy_ms = 0;
  auto pass = [&](int n, long long woke_ms) {
    busy_ms += 100;
    p.cpu_ms = 140 + busy_ms + woke_ms;
    p.put(4242, 'R', 0, busy_ms, 0);
    for (int tid = 4243; tid <= 4246; ++tid)
      p.put(tid, tid == 4245 && woke_ms > 0 ? 'R' : 'S', n, tid == 4245 ? 5 + woke_ms : 5, 0);
    sample_pass(s, n * 100 * ms, true);
  };
  for (int n = 1; n <= 3; ++n) pass(n, 0);
  ASSERT_TRUE(find(s, 4243) && find(s, 4243)->idle);
  // 4245 did 10 ms, within the ticks' rounding: no pass reads it.
  pass(4, 10);
  EXPECT_EQ(find(s, 4245)->last.cpu, 2);  // idle from its second reading
  // Then 90 ms more: this pass reads every idle thread.
  pass(5, 100);
  for (int tid = 4243; tid <= 4246; ++tid) EXPECT_EQ(find(s, tid)->last.cpu, 5) << tid;
  EXPECT_FALSE(find(s, 4245)->idle);
  EXPECT_EQ(find(s, 4245)->cpu_ns, 105 * ms);
  // The others idle again: not read at the next pass.
  pass(6, 100);
  EXPECT_EQ(find(s, 4243)->last.cpu, 5);
  close_sampler(s);
}

namespace {

// Lowers this process's soft descriptor limit to its lowest free
// descriptor and `more` above; restores it when it goes.
struct descriptor_limit {
  rlimit saved{};
  explicit descriptor_limit(int more) {
    getrlimit(RLIMIT_NOFILE, &saved);
    const int lowest = dup(0);
    close(lowest);
    rlimit l = saved;
    l.rlim_cur = static_cast<rlim_t>(lowest + more);
    setrlimit(RLIMIT_NOFILE, &l);
  }
  ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

}  // namespace

// Beyond the ceiling of kept descriptors, or where none is left, a thread's
// files are opened at each reading: with one descriptor free every thread
// is still read. Where not even that one is free (something holds it), a
// new thread is counted as not sampled until it is read.
TEST(RunSampler, ThreadsBeyondTheDescriptorsAreReadByTheirPaths) {
  fake_proc p;
  for (int tid = 4242; tid <= 4249; ++tid) p.put(tid, 'R', tid % 4, 10, 0);
  sampler s = make_sampler(p.pid, 100, p.root);
  const int lowest = dup(0);
  close(lowest);
  s.fd_ceiling = lowest + 5;  // the process's stat and two threads' pairs kept
  sample_pass(s, 100 * ms, true);
  ASSERT_EQ(s.live.size(), 8u);
  int kept = 0;
  for (const sampled_thread &t : s.live) kept += !t.by_path && t.stat_fd >= 0;
  EXPECT_EQ(kept, 2);
  {
    descriptor_limit one(1);
    for (int tid = 4250; tid <= 4252; ++tid) p.put(tid, 'R', 1, 20, 0);
    for (int tid = 4242; tid <= 4249; ++tid) p.put(tid, 'R', tid % 4, 60, 0);
    sample_pass(s, 200 * ms, true);
  }
  EXPECT_EQ(s.live.size(), 11u);
  EXPECT_TRUE(s.unsampled.empty());
  for (const sampled_thread &t : s.live) {
    EXPECT_EQ(t.seen, t.tid <= 4249 ? 2 : 1) << t.tid;
    if (t.tid <= 4249) {
      EXPECT_EQ(t.demand_ns, 50 * ms) << t.tid;
    }
  }
  // The kept status file takes the last descriptor: the new threads are not read.
  std::ofstream(p.root + "/4242/status") << "RssAnon:\t100 kB\n";
  {
    descriptor_limit one(1);
    for (int tid = 4253; tid <= 4254; ++tid) p.put(tid, 'R', 1, 20, 0);
    sample_pass(s, 300 * ms, true);
  }
  EXPECT_EQ(s.unsampled, (std::set<int>{4253, 4254}));
  nlohmann::json account = sampler_json(s);
  EXPECT_EQ(account["unsampled_threads"], 2);
  EXPECT_EQ(account["all_threads"], 13);
  // With descriptors again they are read, and no longer counted.
  sample_pass(s, 400 * ms, true);
  EXPECT_TRUE(s.unsampled.empty());
  EXPECT_EQ(s.live.size(), 13u);
  account = sampler_json(s);
  EXPECT_EQ(account["unsampled_threads"], 0);
  EXPECT_EQ(account["all_threads"], 13);
  close_sampler(s);
}

TEST(RunSampler, PeakDemandIsTheBusiestTenth) {
  // A run of 10 s: idle, then busy from 4 s to 6 s (a fifth of the run).
  sampled_thread t;
  long long done = 0;
  for (int i = 0; i <= 100; ++i) {
    const long long at = i * 100 * ms;
    if (i > 40 && i <= 60) done += 100 * ms;
    t.curve.emplace_back(at, done);
  }
  t.demand_ns = done;
  t.span_ns = 10000 * ms;
  EXPECT_NEAR(peak_demand(t, 10000 * ms), 1.0, 1e-9);
  // A thread that lived in the busy phase alone.
  sampled_thread short_lived;
  short_lived.curve = {{4000 * ms, 0}, {5000 * ms, 1000 * ms}};
  short_lived.demand_ns = short_lived.span_ns = 1000 * ms;
  EXPECT_NEAR(peak_demand(short_lived, 10000 * ms), 1.0, 1e-9);
  // Never measured.
  EXPECT_EQ(peak_demand(sampled_thread{}, 10000 * ms), 0.0);
}

TEST(RunSampler, CurvesAreThinnedNotCut) {
  fake_proc p;
  p.put(4242, 'R', 0, 0, 0);
  sampler s = make_sampler(p.pid, 10, p.root);
  const int passes = static_cast<int>(max_curve) * 2 + 5;
  for (int i = 0; i < passes; ++i) {
    p.put(4242, 'R', 0, i * 10, 0);
    sample_pass(s, i * 10 * ms, true);
  }
  const sampled_thread *t = find(s, 4242);
  ASSERT_TRUE(t);
  EXPECT_LE(t->curve.size(), max_curve);
  EXPECT_EQ(t->curve.front().first, 0);
  EXPECT_EQ(t->curve.back().first, (passes - 1) * 10 * ms);
  close_sampler(s);
}

TEST(RunSampler, ALiveBusyThreadOfThisProcess) {
  std::atomic<bool> stop{false};
  std::atomic<int> tid{0};
  std::thread spinner([&] {
    tid = static_cast<int>(gettid());
    while (!stop) {
    }
  });
  while (tid == 0) std::this_thread::yield();
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  sampler s = make_sampler(getpid(), 10);
  for (int i = 0; i < 30; ++i) {
    sample_pass(s, monotonic_ns(), true);
    usleep(10000);
  }
  stop = true;
  spinner.join();
  const sampled_thread *t = find(s, tid);
  ASSERT_TRUE(t) << "the spinning thread was not sampled";
  EXPECT_GT(t->cpu_ns, 0);
  // It wants a whole CPU whether or not it gets one.
  EXPECT_GT(static_cast<double>(t->demand_ns) / t->span_ns, 0.5);
  for (int cpu : t->ran_on) EXPECT_TRUE(CPU_ISSET(cpu, &allowed)) << cpu;
  close_sampler(s);
}

}  // namespace
