#include "sampler.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// A stat text as the kernel writes it: fields 3 to 52 after the name.
std::string stat_text(int tid, const std::string &name, char state, unsigned long long start, int cpu) {
  std::string text = std::to_string(tid) + " (" + name + ")";
  for (int n = 3; n <= 52; ++n) {
    if (n == 3)
      text += std::string(" ") + state;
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
// rewritten in place (the sampler's kept descriptors see the new text).
struct fake_proc {
  std::string root;
  int pid = 4242;
  fake_proc() {
    char name[] = "/tmp/sampler.XXXXXX";
    root = mkdtemp(name);
    mkdir((root + "/4242").c_str(), 0755);
    mkdir((root + "/4242/task").c_str(), 0755);
  }
  ~fake_proc() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string dir(int tid) const { return root + "/4242/task/" + std::to_string(tid); }
  void put(int tid, char state, int cpu, long long run_ms, long long wait_ms,
           unsigned long long start = 1000) const {
    mkdir(dir(tid).c_str(), 0755);
    std::ofstream(dir(tid) + "/stat") << stat_text(tid, "app (x)", state, start, cpu);
    std::ofstream(dir(tid) + "/schedstat")
        << run_ms * 1000000 << " " << wait_ms * 1000000 << " 17\n";
  }
  void end(int tid) const { std::system(("rm -rf '" + dir(tid) + "'").c_str()); }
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
